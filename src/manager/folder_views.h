#pragma once
// FolderViews: the manager's folders as the observers below the folder
// engine read them: the system-resources monitor (ResourceFolders, which
// also reaches the loaded torrents of the folders), the
// event history (LoggedFolders), the global file storage (IndexedFolders)
// and the session statistics (StatFolder records). Those libraries hold
// folders only as the core notifications name them; this is where the
// folder transfers and their files controllers are read for them.
//
// Threads: those of the callers (the core message thread or the core lock,
// which guard the manager's list); a described folder is alive for the call.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "content_index/indexed_folders.h"
#include "history/logged_folders.h"
#include "resources/resource_folders.h"
#include "statistics/session_stat_controller.h"

namespace zuza {

class BaseTransfer;
class TorrentController;

class FolderViews final : public ResourceFolders, public LoggedFolders, public IndexedFolders {
 public:
  using TransferList = std::vector<std::shared_ptr<BaseTransfer>>;

  // transfers is the manager's list and torrents its torrent controller
  // (empty: no torrent is loaded); both outlive the views.
  FolderViews(const TransferList& transfers, const std::shared_ptr<TorrentController>& torrents)
      : transfers_(transfers), torrents_(torrents) {}
  FolderViews(const FolderViews&) = delete;
  FolderViews& operator=(const FolderViews&) = delete;

  // The transfer with the id, or null.
  BaseTransfer* FindById(uint64_t id) const;
  // Every folder and job in list order, as the statistics read them.
  std::vector<StatFolder> ListStatFolders() const;
  // The same with the usage statistics' snapshot figures.
  std::vector<StatFolder> ListSnapshotFolders() const;

  std::vector<BaseTransfer*> ListFolders() const override;
  std::string GetPath(const BaseTransfer& folder) const override;
  std::optional<int64_t> GetDriveId(const BaseTransfer& folder) const override;
  bool IsArchiveEnabled(const BaseTransfer& folder) const override;
  const VavoFileEntry* FindEntry(const BaseTransfer& folder, std::string_view path) const override;
  void RecheckDiskSpace(BaseTransfer& folder, const SpaceCheck& check) override;
  void UnloadTorrents(const TorrentPick& pick, std::string_view reason) override;

  LoggedFolders::Folder Describe(const BaseTransfer& folder) const override;

  IndexedFolders::Folder DescribeForIndex(const BaseTransfer& folder) const override;
  bool ReadCopy(uint64_t folder_id, const std::string& path, const ByteVector& hash, uint64_t block_size,
                GlobalStorageLookup::LookupCallback callback) override;

 private:
  // The figures of the usage statistics' snapshot.
  static void DescribeForUsageStatistics(const BaseTransfer& transfer, StatFolder& folder);

  const TransferList& transfers_;
  const std::shared_ptr<TorrentController>& torrents_;
};

}  // namespace zuza
