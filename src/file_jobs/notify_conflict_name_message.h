#pragma once
// NotifyConflictNameMessage: tells the folder's owner that an entry got a
// conflict name, once the jobs queued before it have finished. It carries
// the path on disk under which the entry is now stored; the owner hears of
// the entry found there only while it is still kept under a name other than
// its own.

#include <string>
#include <utility>

#include "file_jobs/base_entry_message.h"

namespace zuza {

class NotifyConflictNameMessage final : public BaseEntryMessage {
 public:
  // An absolute path below the folder root.
  explicit NotifyConflictNameMessage(std::string path) : path_(std::move(path)) {}

  const char* GetTypeName() const override { return "NotifyConflictNameMessage"; }
  void Process(FilesControllerAccess* controller) override;

  const std::string& GetConflictPath() const { return path_; }

 private:
  std::string path_;
};

}  // namespace zuza
