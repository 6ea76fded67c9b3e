#pragma once
// An initialised read-write folder on real files, with real databases, the
// real core thread, job queue and disk workers, and a recording owner, for
// the tests of what file-system events do to its tree. Files are added as
// the indexing leaves them: present, their record and identity those of the
// file on disk. The folder's key signs.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "entries/pv_info.h"
#include "entries/vavo_file_entry.h"
#include "file_jobs/recording_files_controller_listener.h"
#include "files/path_vector.h"
#include "files/vavo_file_info.h"
#include "files_controller/files_controller_db_fixture.h"
#include "files_controller/vavo_files_controller.h"
#include "identity/unmanaged_folder_key.h"
#include "identity/vavo_secret.h"

namespace zuza {

class LocalChangesTest : public FilesControllerDbTest {
 protected:
  void SetUp() override {
    FilesControllerDbTest::SetUp();
    root_ = dir_.MakeDirs("folder");
    folder_ = NewController();
    // A key that signs: this device's changes are its own versions.
    InitNewFolder(*folder_, root_, UnmanagedFolderKey::Create(*VavoSecret::GenerateWithPrefixG()));
    OnCore([&] { folder_->SetListener(&listener_); });
  }

  void TearDown() override {
    WaitUntilControllerIdle(*folder_);
    OnCore([&] { folder_->SetListener(nullptr); });
    FilesControllerDbTest::TearDown();
  }

  std::string Abs(const std::string& path) const { return root_ + "/" + path; }

  // The file (empty contents: a folder) on disk and its entry as indexed.
  VavoFileEntry* AddIndexed(const std::string& path, const std::string& contents) {
    const bool folder = contents.empty();
    const std::string absolute = folder ? dir_.MakeDirs("folder/" + path) : dir_.WriteFile("folder/" + path, contents);
    VavoFileEntry* added = nullptr;
    OnCore([&] { added = IndexOnCore(path, absolute, folder ? EntryType::kFolder : EntryType::kFile); });
    return added;
  }

  // The entry of a file this device wants but does not hold (nothing on
  // disk), carrying an identity of its own.
  VavoFileEntry* AddWanted(const std::string& path, const VavoFileInfo::FileID& id) {
    VavoFileEntry* added = nullptr;
    OnCore([&] {
      VavoFileEntry entry = VavoFileEntry::ConstructForPathWithContent(
          *folder_->GetFolderKey(), PathVector(path), root_, std::vector<uint8_t>(20, 7), 1, 5, EntryType::kFile);
      entry.state = EntryState::kCreated;
      added = folder_->InsertEntry(entry);
      ASSERT_NE(added, nullptr);
      folder_->AssignFileID(added, id);
    });
    return added;
  }

  // The tree's entry at the path (tree names); null for none. Test thread.
  VavoFileEntry* Entry(const std::string& path) {
    VavoFileEntry* entry = nullptr;
    OnCore([&] { entry = folder_->GetEntryByPath(path); });
    return entry;
  }

  EntryState StateOf(const std::string& path) {
    EntryState state = EntryState::kInvalid;
    OnCore([&] {
      if (const VavoFileEntry* entry = folder_->GetEntryByPath(path)) state = entry->state;
    });
    return state;
  }

  // The path's entry in the file-id index ("" for none).
  std::string IndexedPathOf(const VavoFileInfo::FileID& id) {
    std::string path;
    OnCore([&] {
      auto record = folder_->GetFileIdIndex().find(id);
      if (record != folder_->GetFileIdIndex().end()) path = record->second->GetPath();
    });
    return path;
  }

  // An event of the folder scanner for the path, handled to the end.
  bool Event(const std::string& path, uint8_t flags = 1) {
    bool taken = false;
    OnCore([&] { taken = folder_->ProcessFsEvent(Abs(path), flags); });
    WaitUntilControllerIdle(*folder_);
    return taken;
  }

  std::vector<std::string> Heard() {
    std::vector<std::string> calls;
    OnCore([&] { calls = listener_.calls; });
    return calls;
  }

  bool HeardCall(const std::string& call) {
    const std::vector<std::string> calls = Heard();
    return std::find(calls.begin(), calls.end(), call) != calls.end();
  }

  std::string root_;
  std::shared_ptr<VavoFilesController> folder_;
  RecordingFilesControllerListener listener_;

  // The entry of the item at absolute as the folder indexes it; core thread.
  VavoFileEntry* IndexOnCore(const std::string& path, const std::string& absolute, EntryType type) {
    const VavoFileInfo info = GetVavoFileInfo(absolute, 1);
    VavoFileEntry entry =
        type == EntryType::kFolder
            ? VavoFileEntry::ConstructForPath(*folder_->GetFolderKey(), PathVector(path), root_, type)
            : VavoFileEntry::ConstructForPathWithContent(*folder_->GetFolderKey(), PathVector(path), root_,
                                                         std::vector<uint8_t>(20, 1), 1, info.GetSize(), type);
    entry.state = EntryState::kCreated;
    entry.have_pieces = entry.total_pieces;
    entry.mtime = info.GetMTime();
    entry.SetFlag(VavoFileEntry::kExistsOnDisk, true);
    VavoFileEntry* added = folder_->InsertEntry(entry);
    EXPECT_NE(added, nullptr) << path;
    if (!added) return nullptr;
    added->SetPVInfo(VavoFileEntry::PVInfo::FromFileInfo(info, folder_->GetPosixAclMode()));
    folder_->AssignFileID(added, info.GetFileID());
    EXPECT_TRUE(added->IsPresentLocally(true)) << path;
    EXPECT_FALSE(folder_->IsEntryChangedOnDisk(added, info)) << path;
    return added;
  }
};

}  // namespace zuza
