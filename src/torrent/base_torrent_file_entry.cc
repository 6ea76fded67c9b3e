// A torrent's copy of its entry and the folder tree: storing the copy a peer
// sent into the tree, and building an entry from a peer's dictionary.

#include <memory>

#include "base/log.h"
#include "codec/benc_dict.h"
#include "core/core_sequence.h"
#include "entries/entry_signature.h"
#include "entries/vavo_file_entry.h"
#include "file_jobs/files_availability.h"
#include "file_jobs/files_controller_listener.h"
#include "file_jobs/torrent_controller_interface.h"
#include "files_controller/vavo_files_controller.h"
#include "core/run_context.h"
#include "identity/folder_key.h"
#include "peers/vavo_peer.h"
#include "torrent/base_torrent_file.h"

namespace zuza {

bool BaseTorrentFile::InsertFileEntryFromPeer(const std::shared_ptr<VavoPeer>& peer, uint32_t have) {
  ZUZA_DCHECK_CORE_LOCKED();
  VavoFileEntry* tree_entry = entry_ref.Resolve();
  const bool existed = tree_entry != nullptr;
  if (tree_entry) {
    tree_entry->CopyFrom(entry);
    entry_ref.Reset(tree_entry);
    // A torrent without metadata (a direct transfer of a small file) or of
    // a file without a content hash has nothing to store.
    if (!tree_entry->file_hash.IsEmpty() && !metadata.empty()) controller->StoreEntryMetadata(*tree_entry, metadata);
    controller->GetListener()->OnPeerFileEntryInserted(tree_entry);
    if (peer && tree_entry->owner == peer->GetPeerID()) {
      controller->GetPeerAvailability().SetPeerFile(*peer, *tree_entry, static_cast<int32_t>(have), std::nullopt,
                                                    0, &key->GetHashProvider());
      tree_entry->SetFlag(VavoFileEntry::kHasRemoteCopy, true);
      tree_entry->SetFlag(VavoFileEntry::kEverHadRemoteCopy, true);
    }
    controller->MarkChangedAndSave();
    Log("insert file entry from peer [%04X]: %O", peer ? static_cast<unsigned>(peer->GetPeerID().ShortId()) : 0u,
        tree_entry->GetAllFmt().get());
  }
  // The controller may delete this torrent here: nothing of it is touched
  // afterwards.
  if (const std::shared_ptr<RunContext>& context = controller->GetRunContext()) {
    if (std::shared_ptr<TorrentControllerInterface> torrents = context->torrent_controller())
      torrents->TryDelete(this);
  }
  return existed;
}

VavoFileEntry BaseTorrentFile::ConstructFileEntryFromDict(const BencodedDict& dict, bool* bad) {
  ZUZA_DCHECK_CORE_LOCKED();
  VavoFileEntry built = ConstructSignedEntryFromDict(dict, bad);
  // The kinds take the built entry as the torrent's new copy: it carries
  // over what this device knows of the item on disk.
  if (!*bad) controller->ApplyEntryMetadata(entry, &built);
  return built;
}

VavoFileEntry BaseTorrentFile::ConstructSignedEntryFromDict(const BencodedDict& dict, bool* bad) const {
  VavoFileEntry built = VavoFileEntry::ConstructFromPeerDict(*key, controller->GetRootPath(), dict,
                                                             controller->GetPosixAclMode(),
                                                             controller->GetPathSeparator());
  *bad = false;
  if (built.state == EntryState::kInvalid) {
    Log("unable to construct file entry from dict");
    *bad = true;
  } else if (!key->VerifyEntrySignature(SignedFileEntry(built))) {
    Log("unable to verify file entry signature");
    *bad = true;
  }
  return built;
}

}  // namespace zuza
