#pragma once
// AfFolderHandle: a folder of an Azure Files share. It creates folders, sets
// their times and attributes and deletes them, alone or with everything
// below them; it has no contents to read or write, and opening or closing it
// sends nothing. Every operation that sends makes a connection of its own.
//
// A tree is deleted folder by folder, depth first: the file deletes of one
// folder go out together, a subfolder is deleted whole at its place in the
// listing while those are in flight, and the folder goes after all of its
// contents. A delete refused with 409 is tried once more after ReadOnly is
// cleared.
//
// Threads: as VavoHandle; every operation blocks its caller.

#include <cstdint>
#include <memory>
#include <string>

#include "cloud/cloud_folder_handle.h"
#include "cloud_azure/af_file_requests.h"
#include "cloud_azure/af_request.h"

namespace zuza {

class AfFolderHandle final : public CloudFolderHandle {
 public:
  explicit AfFolderHandle(std::string path);

  bool Open(OpenMode mode, const OpenOptions& options) override;
  void Close() override;
  bool IsOpen() override;
  // Not recursive: the service refuses a folder that is not empty.
  bool Delete(bool recursive, int32_t* err) override;
  // A folder that exists already counts as made; its parent must exist.
  bool Create(bool executable) override;
  // -1 keeps a time.
  bool SetTimes(int64_t mtime, int64_t ctime, int32_t* err) override;
  bool SetAttributes(uint32_t attributes, int32_t* err) override;

 private:
  enum class Cleared { kFailed, kNotSet, kCleared };

  bool SetProperties(int64_t mtime, int64_t ctime, uint32_t attributes, int32_t* err);
  Cleared ClearReadOnly(AfConnection& connection, const std::string& key, AfEntryKind kind, int32_t* err);
  // The delete's response, after ReadOnly was cleared and the delete sent
  // again on a 409; null when clearing failed (the error is recorded).
  std::shared_ptr<AfDeleteFileRequest> AfterConflict(AfConnection& connection, std::shared_ptr<AfDeleteFileRequest> sent,
                                                     AfEntryKind kind, int32_t* err);
  bool DeleteTree(AfConnection& connection, const std::string& key, int32_t* err);

  bool open_ = false;
};

}  // namespace zuza
