#include "transfer/vostrel_cpu_vavo_folder.h"

#include "core/core_sequence.h"
#include "entries/vavo_file_entry.h"
#include "files_controller/vavo_files_controller.h"
#include "peers/vavo_peer.h"
#include "transfer/peer_stats.h"

namespace zuza {

std::string_view VostrelCpuVavoFolder::BusyText(Busy busy) {
  return busy == Busy::kIndexing ? "busy indexing folder" : "busy receiving data";
}

VostrelCpuVavoFolder::VostrelCpuVavoFolder(const RunContext& creator) : VavoFolder(creator) {
  SetFolderType(kFolderType);
}

const ByteVector& VostrelCpuVavoFolder::UpdateTreeHash() {
  if (const std::shared_ptr<VavoFilesController>& controller = GetFilesController())
    tree_hash_ = controller->GetTree().GetTreeHash();
  return tree_hash_;
}

VostrelCpuVavoFolder::TreeHashAnswer VostrelCpuVavoFolder::GetIndexedTreeHash() {
  // A folder without its controller has not indexed anything.
  const std::shared_ptr<VavoFilesController>& controller = GetFilesController();
  if (!controller || !controller->IsScanEverStarted() || controller->indexing_jobs > 0 ||
      controller->IsScanRequestPending() || controller->IsTrashScanRunning())
    return {ByteVector(), Busy::kIndexing};
  return {UpdateTreeHash(), std::nullopt};
}

VostrelCpuVavoFolder::TreeHashAnswer VostrelCpuVavoFolder::GetReceivedTreeHash() {
  ZUZA_DCHECK_CORE_LOCKED();
  if (!GetFilesController() || !IsIdle() || PeersHaveMissingData() || HasIncompleteFiles())
    return {ByteVector(), Busy::kReceiving};
  return {UpdateTreeHash(), std::nullopt};
}

bool VostrelCpuVavoFolder::PeersHaveMissingData() const {
  ZUZA_DCHECK_CORE_LOCKED();
  for (const std::shared_ptr<VavoPeer>& peer : GetPeers()) {
    const PeerStats* stats = FindPeerStats(peer->GetPeerID());
    if (stats && stats->download_potential != 0) return true;
  }
  return false;
}

bool VostrelCpuVavoFolder::HasIncompleteFiles() const {
  const std::shared_ptr<VavoFilesController>& controller = GetFilesController();
  if (!controller) return false;
  const VavoFileEntryTree& tree = controller->GetTree();
  for (auto it = tree.Begin(); it != tree.End(); it.Next()) {
    const VavoFileEntry* entry = it.Get()->GetData();
    if (entry && entry->IsAvailableFrom(*GetSettings())) return true;
  }
  return false;
}

std::vector<std::string> VostrelCpuVavoFolder::GetMissingFiles() const {
  std::vector<std::string> missing;
  const std::shared_ptr<VavoFilesController>& controller = GetFilesController();
  if (!controller) return missing;
  const VavoFileEntryTree& tree = controller->GetTree();
  for (auto it = tree.Begin(); it != tree.End(); it.Next()) {
    const VavoFileEntry* entry = it.Get()->GetData();
    if (!entry || (entry->type != EntryType::kFile && entry->type != EntryType::kStream)) continue;
    if (entry->size != 0 && entry->have_pieces < entry->total_pieces) missing.push_back(entry->GetRootRelativeDiskPath());
  }
  return missing;
}

}  // namespace zuza
