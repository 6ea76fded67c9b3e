#pragma once
// FixSuffixOnStreamJob: applies a downloaded named stream. Where the folder
// syncs extended attributes and the file system has them (and the stream is
// not kept in the streams storage already), the data becomes the extended
// attribute of the owning file; otherwise, or when that copy fails, it is
// kept as a file of the folder's streams storage ("Streams" in the
// preferences folder), and the entry records that it lives there.
//
// Threads: as PostDownloadJob. The one write into the tree from Perform, the
// owning file's rmtime after a native copy, is made under the core lock.

#include <string>

#include "entries/vavo_file_entry.h"
#include "file_jobs/post_download_job.h"

namespace zuza {

class FixSuffixOnStreamJob final : public PostDownloadJob {
 public:
  // stream_entry: the tree's stream entry; its parent, the owning file, is
  // copied now.
  FixSuffixOnStreamJob(FilesControllerAccess& controller, VavoFileEntry* stream_entry);

  const char* GetTypeName() const override { return "FixSuffixOnStreamJob"; }
  bool Perform(FilesControllerAccess* controller) override;
  void Complete(FilesControllerAccess* controller) override;

  // Object stores: the transfer's storage handle, when one is open, synced
  // and closed. Always true.
  bool FlushStorage(FilesControllerAccess* controller);

  // The owning file, as the tree held it when the job was made.
  VavoFileEntry file_copy;
  // The stream ended up as a file in the streams storage.
  bool stored_in_storage = false;

 private:
  // The copy into the extended attribute, unless the owning file changed on
  // disk (then the download is deleted and done false). Whether the data
  // is in the attribute.
  bool ApplyNatively(FilesControllerAccess* controller, const std::string& temp_path, bool* done);
  // The download moved (or copied) into the streams storage; false when it
  // could not be.
  bool StoreInStorage(FilesControllerAccess* controller, const std::string& temp_path);
  // Deletes the download through a handle, logging a failure.
  void DeleteDownload(FilesControllerAccess* controller, const std::string& temp_path);
};

}  // namespace zuza
