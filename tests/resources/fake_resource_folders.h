#pragma once
// A fake of the folders and loaded torrents the system-resources monitor
// reads, for its tests and those of its readers.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "entries/vavo_file_entry.h"
#include "resources/resource_folders.h"
#include "support/folder_handle.h"

namespace zuza {

// A folder as the monitor reads it: its path, its files controller's drive
// (none without a controller), its archive switch, its entries, and the
// bytes a file of it waits for (0: none waits).
struct FakeResourceFolder {
  std::string path;
  std::optional<int64_t> drive_id;
  bool archive = false;
  std::map<std::string, VavoFileEntry, std::less<>> entries;
  uint64_t waiting_for = 0;
};

// A loaded torrent: its name, its folder's drive, and the reasons it was
// unloaded with.
struct FakeLoadedTorrent {
  std::string name;
  std::optional<int64_t> drive_id;
  std::vector<std::string> unload_reasons;
};

class FakeResourceFolders : public ResourceFolders {
 public:
  std::vector<BaseTransfer*> ListFolders() const override {
    std::vector<BaseTransfer*> handles;
    for (FakeResourceFolder* folder : folders) handles.push_back(FolderHandle(*folder));
    return handles;
  }
  std::string GetPath(const BaseTransfer& folder) const override { return Of(folder).path; }
  std::optional<int64_t> GetDriveId(const BaseTransfer& folder) const override { return Of(folder).drive_id; }
  bool IsArchiveEnabled(const BaseTransfer& folder) const override { return Of(folder).archive; }
  const VavoFileEntry* FindEntry(const BaseTransfer& folder, std::string_view path) const override {
    const FakeResourceFolder& fake = Of(folder);
    if (!fake.drive_id) return nullptr;
    auto found = fake.entries.find(path);
    return found == fake.entries.end() ? nullptr : &found->second;
  }
  // As a folder does: the waiting file asks for its bytes on the folder's
  // drive, and waits no more once they fit.
  void RecheckDiskSpace(BaseTransfer& folder, const SpaceCheck& check) override {
    FakeResourceFolder& fake = Of(folder);
    ++rechecks;
    if (fake.waiting_for != 0 && check(*fake.drive_id, fake.waiting_for)) fake.waiting_for = 0;
  }

  // As the torrent controller does: every torrent is offered, in order, and
  // the ones picked are unloaded with the reason.
  void UnloadTorrents(const TorrentPick& pick, std::string_view reason) override {
    for (FakeLoadedTorrent& torrent : torrents) {
      if (pick({.name = torrent.name, .drive_id = torrent.drive_id})) torrent.unload_reasons.emplace_back(reason);
    }
  }

  static FakeResourceFolder& Of(const BaseTransfer& folder) {
    return FolderRecord<FakeResourceFolder>(folder);
  }

  std::vector<FakeResourceFolder*> folders;
  std::vector<FakeLoadedTorrent> torrents;
  int rechecks = 0;
};

}  // namespace zuza
