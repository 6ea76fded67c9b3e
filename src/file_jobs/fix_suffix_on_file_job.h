#pragma once
// FixSuffixOnFileJob: puts a downloaded file in its place. The local file it
// replaces must still be the one the folder knows (else the local change
// wins and nothing moves); that file goes to the folder's archive, or, when
// too large for a backup, is kept aside under a temporary name until the new
// file is in place. The download then takes the final name by a rename that
// never replaces (a copy where the storage cannot rename), gets the entry's
// times and lists, and its leftovers are deleted.
//
// On object stores the data is already at its place in the transfer's open
// storage handle, which is flushed and closed instead.
//
// Threads: as PostDownloadJob; Perform runs on a disk worker and always
// answers true, its outcome in succeeded, error, target_existed and
// attr_error.

#include <cstdint>
#include <string>

#include "file_jobs/post_download_job.h"

namespace zuza {

class FixSuffixOnFileJob : public PostDownloadJob {
 public:
  FixSuffixOnFileJob(FilesControllerAccess& controller, VavoFileEntry* tree_entry);

  const char* GetTypeName() const override { return "FixSuffixOnFileJob"; }
  bool Perform(FilesControllerAccess* controller) override;
  void Complete(FilesControllerAccess* controller) override;

  // The move failed and a file was at the final path when Perform began.
  bool target_existed = false;
  // The fs_error_type bits of the attribute step; 0: written.
  uint8_t attr_error = 0;

 protected:
  // Writes the entry copy's attributes to the path; on failure logs and
  // reads result_info again. Whether they were written.
  bool ApplyAttributes(FilesControllerAccess* controller, const std::string& path);
  // Object stores: the transfer's storage handle synced and closed, then
  // the attributes. Always true.
  bool FlushStorage(FilesControllerAccess* controller, const std::string& final_path);
  // Moves the file at the final path out of the way: archived, or stored
  // aside in the archive when too large for a backup (then temporary_path
  // names it). False when it could not be moved; error is set.
  bool KeepReplacedVersion(FilesControllerAccess* controller, const std::string& final_path, int64_t size,
                           bool object_store, std::string* temporary_path);
  // Deletes the too-large old version stored aside once the new file is in
  // place.
  static void DeleteStoredAside(FilesControllerAccess* controller, const std::string& temporary_path);

 private:
  // The steps of Perform up to the point where the outcome is known.
  void PerformSteps(FilesControllerAccess* controller);
  // After a failed finish, where the storage needs the final path read
  // again (Azure Files).
  void RefreshTargetInfo(FilesControllerAccess* controller, const std::string& final_path, uint32_t flags);
};

}  // namespace zuza
