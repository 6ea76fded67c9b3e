#include "manager/entry.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "entries/vavo_file_entry.h"
#include "entries/vavo_node.h"
#include "file_jobs/files_availability.h"
#include "files_controller/vavo_files_controller.h"
#include "peers/vavo_peer.h"
#include "transfer/base_transfer.h"

namespace zuza {

namespace {

// The files controller's mode of backup folders: a file held here counts
// by how much of it a peer still lacks.
constexpr int32_t kBackupFolderMode = 4;

int32_t Percent(uint32_t part, uint32_t total) {
  if (total == 0) return 0;
  return static_cast<int32_t>(static_cast<float>(part) / static_cast<float>(total) * 100.0f);
}

// A peer with either of its message connections.
bool IsConnected(const VavoPeer& peer) {
  return peer.GetMessageConnection() != nullptr || peer.GetOtherMessageConnection() != nullptr;
}

// A peer without a place in the availability table has reported nothing:
// it can give no piece, and takes every piece this device holds.
uint32_t PiecesPeerGives(const FilesAvailability& table, const VavoPeer& peer, const VavoFileEntry& file) {
  return peer.GetSlotIndex() < 0 ? 0 : table.GetPeerFileInfo(peer, file, false);
}
uint32_t PiecesPeerTakes(const FilesAvailability& table, const VavoPeer& peer, const VavoFileEntry& file) {
  return peer.GetSlotIndex() < 0 ? file.have_pieces : table.GetPeerPartialInfo(peer, file);
}

// Steps of a file that neither this device nor the entry's flag makes
// available: the connected peers' copies decide.
void ApplyPeerCopies(const BaseTransfer& folder, VavoFilesController& controller, const VavoFileEntry& file,
                     Entry& entry) {
  const FilesAvailability& table = controller.GetPeerAvailability();
  if (controller.GetFolderMode() != kBackupFolderMode) {
    for (const std::shared_ptr<VavoPeer>& peer : folder.GetPeers()) {
      if (IsConnected(*peer) && PiecesPeerGives(table, *peer, file) != 0) {
        entry.available = true;
        return;
      }
    }
    return;
  }
  int32_t best = 0;
  for (const std::shared_ptr<VavoPeer>& peer : folder.GetPeers()) {
    if (!entry.has_remote_copy && entry.present && file.total_pieces != 0) {
      const uint32_t lacking = PiecesPeerTakes(table, *peer, file);
      best = std::max(best, static_cast<int32_t>(100.0f * (1.0f - static_cast<float>(lacking) /
                                                                      static_cast<float>(file.total_pieces))));
    }
    if (IsConnected(*peer) && !entry.available && PiecesPeerGives(table, *peer, file) != 0) {
      entry.available = true;
      if (entry.has_remote_copy) return;
    }
  }
  if (!entry.has_remote_copy && entry.present) entry.progress = best;
}

int CompareBytes(const std::string& a, const std::string& b) {
  return std::strcmp(a.c_str(), b.c_str());
}

}  // namespace

std::optional<Entry> BuildEntry(const BaseTransfer& folder, VavoNode* node) {
  const VavoFileEntry* file = node ? node->GetData() : nullptr;
  if (!file) return std::nullopt;
  const std::shared_ptr<VavoFilesController>& controller = folder.GetFilesController();

  Entry entry;
  entry.node = node;
  entry.folder_id = folder.GetId();
  entry.path = node->GetPath('/');
  entry.disk_path = file->GetDiskPath();
  entry.type = static_cast<int32_t>(file->type);
  entry.selected = file->IsSelectedForDownload();
  entry.present = file->IsPresentLocally(true);
  entry.size = static_cast<uint64_t>(file->size);
  entry.mtime = file->mtime;
  entry.ever_had_remote_copy = file->HasFlag(VavoFileEntry::kEverHadRemoteCopy);
  entry.select_children = file->IsSelectChildrenInherited();
  const VavoFileEntry* parent = file->GetParent();
  entry.parent_unselected = !parent || !parent->IsSelectChildrenInherited();
  entry.progress = Percent(file->HasContent() ? file->have_pieces : 0, file->total_pieces);
  if (!controller || !controller->IsSelectiveVavo()) {
    entry.select_children = true;
    entry.parent_unselected = false;
  }
  if (file->type != EntryType::kFile) {
    entry.available = true;
    entry.has_remote_copy = true;
    return entry;
  }
  entry.has_remote_copy = file->HasFlag(VavoFileEntry::kHasRemoteCopy);
  entry.available = entry.present;
  if (entry.has_remote_copy && entry.available) return entry;
  if (controller) ApplyPeerCopies(folder, *controller, *file, entry);
  return entry;
}

bool EntriesDiffer(const Entry& a, const Entry& b) {
  return a.progress != b.progress || a.selected != b.selected || a.present != b.present || a.mtime != b.mtime ||
         a.available != b.available || a.has_remote_copy != b.has_remote_copy ||
         a.select_children != b.select_children || a.parent_unselected != b.parent_unselected;
}

std::function<bool(const Entry&, const Entry&)> MakeEntryComparator(const EntrySortOptions& options) {
  return [options](const Entry& a, const Entry& b) {
    constexpr int32_t kFolder = static_cast<int32_t>(EntryType::kFolder);
    const bool a_folder = a.type == kFolder;
    const bool b_folder = b.type == kFolder;
    if (a_folder != b_folder) return a_folder;
    if (a_folder) return CompareBytes(a.path, b.path) < 0;
    if (options.present_first && a.present != b.present) return a.present;
    if (options.kind == static_cast<int32_t>(EntrySortKind::kPath)) return CompareBytes(a.path, b.path) < 0;
    if (options.kind == static_cast<int32_t>(EntrySortKind::kSize)) {
      if (a.size != b.size) return options.descending ? a.size > b.size : a.size < b.size;
    } else if (a.mtime != b.mtime) {
      return options.descending ? a.mtime > b.mtime : a.mtime < b.mtime;
    }
    return CompareBytes(a.path, b.path) < 0;
  };
}

}  // namespace zuza
