#pragma once
// RecheckFilesForUsersJob: after the access list of a managed folder changed
// the rights of some users, finds every entry one of them wrote that the
// list no longer lets them write, and removes it from this device: its
// transfer stops, its file moves to the folder's archive, and the entry
// leaves the trees. An entry whose file could not be moved away keeps its
// place (a file left on disk with no entry would be indexed again as this
// device's own version), and the next change of the list tries again.
//
// Threads: Setup and Complete on the core thread, where the access list is
// read; Perform on the folder's disk worker moves files from the copies
// Setup took. The job holds the folder root, so no other queued job changes
// the tree meanwhile; the entries are still resolved again at completion,
// as dropping a folder drops what lies below it.

#include <set>
#include <vector>

#include "base/bytevector.h"
#include "entries/vavo_file_entry.h"
#include "entries/vavo_file_entry_ref.h"
#include "file_jobs/base_entry_job.h"
#include "identity/folder_acl.h"

namespace zuza {

class RecheckFilesForUsersJob final : public BaseEntryJob {
 public:
  // users: the 32-byte keys of the users whose rights changed.
  explicit RecheckFilesForUsersJob(const ACLUserIds& users) : users_(users) {}

  const char* GetTypeName() const override { return "RecheckFilesForUsersJob"; }
  JobState Setup(FilesControllerAccess* controller) override;
  bool Perform(FilesControllerAccess* controller) override;
  void Complete(FilesControllerAccess* controller) override;

 private:
  struct BadEntry {
    VavoFileEntryRef entry;
    // What the disk worker moves.
    VavoFileEntry entry_copy;
    // The file left its place: moved, deleted, or already gone.
    bool removed = false;
  };

  ACLUserIds users_;
  std::vector<BadEntry> bad_entries_;
};

}  // namespace zuza
