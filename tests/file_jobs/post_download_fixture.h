#pragma once
// The files controller's post-download jobs on real files of an initialised
// folder with real databases, the real core thread, job queue and disk
// workers: a peer's file being downloaded, a local file a peer changed, the
// downloaded data, and what the folder's archive and log hold afterwards.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "archive/trash_folder_fixture.h"
#include "entries/pv_info.h"
#include "entries/vavo_file_entry.h"
#include "file_jobs/fake_finished_download.h"
#include "file_jobs/torrent_kind.h"
#include "files_controller/local_changes_fixture.h"
#include "files_controller/storage_traits_bridge.h"
#include "files_controller/vavo_files_controller.h"
#include "identity/unmanaged_folder_key.h"
#include "identity/vavo_secret.h"
#include "settings/setting_ids.h"
#include "settings/settings_values.h"
#include "settings/transfer_settings.h"
#include "support/capture_log.h"
#include "support/file_checks.h"

namespace zuza {

inline constexpr int64_t kPeerMtime = 1600000000;

inline void WriteWhole(const std::string& path, const std::string& contents) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << contents;
}

inline int64_t ModificationTimeOf(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return -1;
  return st.st_mtime;
}

// Whether one captured line holds both texts.
inline bool LoggedTogether(const CaptureLog& log, const std::string& first, const std::string& second) {
  for (const std::string& line : log.Lines()) {
    if (line.find(first) != std::string::npos && line.find(second) != std::string::npos) return true;
  }
  return false;
}

// The names of the files below the folder's archive.
inline std::vector<std::string> ArchivedNames(const std::string& root) {
  std::vector<std::string> names;
  const std::filesystem::path archive = root + "/.vavo/Archive";
  std::error_code ignored;
  for (auto it = std::filesystem::recursive_directory_iterator(archive, ignored);
       it != std::filesystem::recursive_directory_iterator(); ++it) {
    if (it->is_regular_file()) names.push_back(std::filesystem::relative(it->path(), archive).string());
  }
  return names;
}

class PostDownloadJobTest : public LocalChangesTest {
 protected:
  // A folder at root_ again (the one there released and its root emptied),
  // with the key and settings, run by a controller of the type.
  template <typename Controller = VavoFilesController>
  void RestartFolder(std::shared_ptr<FolderKey> key, const std::function<void(TransferSettings&)>& configure) {
    WaitUntilControllerIdle(*folder_);
    OnCore([&] { folder_->SetListener(nullptr); });
    Release(folder_);
    std::filesystem::remove_all(root_);
    root_ = dir_.MakeDirs("folder");
    folder_ = NewControllerOf<Controller>(configure);
    InitNewFolder(*folder_, root_, std::move(key));
    OnCore([&] { folder_->SetListener(&listener_); });
  }

  // A file of a peer that this device does not hold yet, marked as being
  // downloaded.
  VavoFileEntry* AddRemote(const std::string& path, const std::string& contents) {
    VavoFileEntry* added = nullptr;
    OnCore([&] {
      VavoFileEntry entry = VavoFileEntry::ConstructForPathWithContent(
          *folder_->GetFolderKey(), PathVector(path), root_, std::vector<uint8_t>(20, 9), 1,
          static_cast<int64_t>(contents.size()), EntryType::kFile);
      entry.state = EntryState::kCreated;
      entry.mtime = kPeerMtime;
      added = folder_->InsertEntry(entry);
      ASSERT_NE(added, nullptr);
      added->SetDirectTransfer(true);
    });
    return added;
  }

  // The indexed entry of a local file takes a peer's newer contents; its
  // record still names what is on disk.
  void BecomeRemote(VavoFileEntry* entry, const std::string& contents) {
    OnCore([&] {
      entry->mtime = kPeerMtime;
      entry->size = static_cast<int64_t>(contents.size());
      entry->have_pieces = 0;
    });
  }

  // The entry's download file, holding the contents.
  std::string WriteDownload(VavoFileEntry* entry, const std::string& contents) {
    std::string path;
    OnCore([&] { path = entry->GetTempDownloadPath('/', folder_->GetPrefsFolderName()); });
    WriteWhole(path, contents);
    return path;
  }

  // The torrent of the entry reports its file finished; waits until the
  // job is done and gone.
  void Finish(VavoFileEntry* entry, FakeFinishedDownload& download, TorrentKind kind = TorrentKind::kTorrentFile) {
    OnCore([&] { folder_->OnTorrentFinished(entry, &download, kind); });
    WaitUntilControllerIdle(*folder_);
  }

  bool HeardPrefix(const std::string& prefix) {
    for (const std::string& call : Heard())
      if (call.rfind(prefix, 0) == 0) return true;
    return false;
  }

  VavoFileEntry Copy(const std::string& path) { return TreeEntryCopy(*folder_, path); }
};

}  // namespace zuza
