// The end of an exchange over one of the transfer's message connections:
// what the merge learnt goes into the peer record (availability, hashes,
// sync error), the peer's state task is rescheduled by how far the sync
// got, and the connection and its merge go. Also the report of an entry
// whose signature failed, and the peer's time-difference warning.
//
// Core message thread, under the core lock. The connection is kept alive
// by a reference of its own for the whole call: closing it drops the
// record's and the concurrent merges' references.

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "base/bytevector.h"
#include "base/log.h"
#include "codec/benc_dict.h"
#include "core/core_sequence.h"
#include "core/core_state.h"
#include "core/scheduled_task.h"
#include "discovery/tunnelled_socket_opener.h"
#include "entries/vavo_file_entry.h"
#include "entries/vavo_file_entry_tree.h"
#include "files_controller/vavo_files_controller.h"
#include "identity/folder_key.h"
#include "peer_messaging/peer_message_connection.h"
#include "peer_messaging/vavo_folder_merge_controller.h"
#include "peers/vavo_peer.h"
#include "platform/clock_cache.h"
#include "settings/setting_ids.h"
#include "transfer/apply_availability_info.h"
#include "transfer/base_transfer.h"
#include "transfer/folder_state.h"

namespace zuza {

namespace {

// The flag bits an entry whose change the peer ignores gets.
constexpr uint32_t kIgnoredModificationFlags = 0x8004;

void ScheduleStateTask(VavoPeer& peer, const char* reason) {
  if (peer.GetStateTask()) peer.GetStateTask()->Schedule(reason);
}

}  // namespace

void BaseTransfer::FinishStateVavo(PeerMessageConnection* connection) {
  ZUZA_DCHECK_CORE_LOCKED();
  const std::shared_ptr<PeerMessageConnection> self = connection->shared_from_this();
  const std::shared_ptr<VavoPeer> peer = connection->peer();
  const unsigned short_id = peer ? peer->GetPeerID().ShortId() : 0;
  LogMaskedStrict(kLogCore, "SF[%O] [%04X]: State sync finished", &GetLogKey(), short_id);
  std::unique_ptr<VavoFolderMergeController> merge = connection->TakeMergeController();
  if (merge && peer && files_controller_) {
    bool availability_done = true;
    const ByteVector root = files_controller_->GetTree().GetTreeHash();
    // A "have_pieces" without a bitlist says this side already holds the
    // peer's availability: there is nothing to read, and the step is done.
    if (merge->have_pieces_received() && !merge->remote_bitlist().empty()) {
      if (merge->remote_hash() == root) {
        peer->SetLastAvailabilityTime(CachedNowSeconds.load());
        availability_done = ParsePeerAvailability(*peer, *merge);
      }
    }
    if (merge->received_count() != 0) peer->SetEntriesMergedRootHash(root);
    // The asking side compares the trees only once the access lists match
    // (a folder without a list has nothing to match), so equal trees mean
    // both were found equal; the answering side never compares them.
    if (merge->master() && peer->GetStateTask()) {
      if (merge->trees_equal() && availability_done)
        update_peers_stat_task_.Schedule("FinishStateVavo");
      else
        ScheduleStateTask(*peer, "FinishStateVavo - sync not completed");
    } else if (!merge->master() && availability_done) {
      update_peers_stat_task_.Schedule("FinishStateVavo");
    }
    const VAVO_ERROR code = merge->error_code();
    if (code == VAVO_ERROR::SE_MC_INVALID_ACL) {
      connection->Close();
      OnPeerLost(peer->GetPeerID());
      OnAccessRevoked();
    }
    const VAVO_ERROR previous = peer->GetLastError();
    peer->SetLastError(code, merge->error_message());
    if (code == VAVO_ERROR::SE_MC_EXCESSIVE_TIME_DIFF) {
      if (CoreState* core = GetCoreState()) core->RecheckTimeDifference();
    }
    if (code != previous) {
      LogMaskedStrict(kLogCore, "SF[%O] [%04X]: New sync peer error found (code:%d, msg:%s, oldCode:%d)",
                      &GetLogKey(), short_id, static_cast<int>(code), merge->error_message().c_str(),
                      static_cast<int>(previous));
      OnPeerError(peer);
      if (code == VAVO_ERROR::SE_MC_EXCESSIVE_TIME_DIFF || previous == VAVO_ERROR::SE_MC_EXCESSIVE_TIME_DIFF)
        UpdatePeerTimeDiffWarning(*peer);
    }
  } else if (!merge && peer) {
    ScheduleStateTask(*peer, "FinishStateVavo - failed (no MC)");
  }
  if (peer) {
    if (peer->GetMessageConnection().get() == connection) peer->SetMessageConnection(nullptr);
    peer->SetLastSyncTime(CachedNowSeconds.load());
  }
  merge.reset();
  connection->Close();
  if (files_controller_) files_controller_->OnStateVavoFinished();
  concurrent_merges_.OnMergeFinished(connection);
}

bool BaseTransfer::ParsePeerAvailability(VavoPeer& peer, const VavoFolderMergeController& merge) {
  VavoFileEntryTree& tree = files_controller_->GetTree();
  const ByteVector& bits = merge.remote_bitlist();
  AppliedAvailability applied =
      ApplyAvailabilityInfo(tree, files_controller_->GetPeerAvailability(), peer, merge.peer_version(), bits,
                            key_->GetHashProvider(), GetLogKey());
  ApplyAvailabilityRequests(peer, applied);
  if (!applied.hash) return false;
  peer.SetAvailabilityHash(std::move(*applied.hash));
  peer.SetMergedRootHash(tree.GetTreeHash());
  LogMaskedStrict(kLogCore, "SF[%O] [%04X]: Last pieces hash is %O", &GetLogKey(), peer.GetPeerID().ShortId(),
                  &peer.GetAvailabilityHash());
  connect_more_peers_task_.Schedule("FinishStateVavo - received availability info");
  return true;
}

void BaseTransfer::ApplyAvailabilityRequests(const VavoPeer& peer, const AppliedAvailability& applied) {
  ZUZA_DCHECK_CORE_LOCKED();
  // The files the peer would count as held without a content hash are
  // indexed in full here, one walk for the whole record.
  VavoFilesController::ForceIndexCounter counter;
  for (VavoFileEntry* entry : applied.empty_hash_allowed) {
    files_controller_->ForceIndexFile(entry, counter);
    if (counter.stop) break;
  }
  if (GetSettings()->Get<bool>(kIgnoreModifiedFiles) && !applied.modification_ignored.empty()) {
    for (VavoFileEntry* entry : applied.modification_ignored) {
      LogMaskedStrict(kLogCore, "SF[%O]: [%04X] Ignore modified file entry \"%s\"", &GetLogKey(),
                      peer.GetPeerID().ShortId(), entry->GetDiskPath().c_str());
      entry->SetFlag(kIgnoredModificationFlags, true);
    }
    OnLocalTreeChanged();
  }
}

void BaseTransfer::UpdatePeerTimeDiffWarning(const VavoPeer& peer) {
  if (peer.GetLastError() == VAVO_ERROR::SE_MC_EXCESSIVE_TIME_DIFF) {
    CoreState* core = GetCoreState();
    if (core && core->HasError(VAVO_ERROR::SE_MC_EXCESSIVE_TIME_DIFF, false)) return;
  }
  folder_state_->UpdatePeerTimeWarning(peer);
}

void BaseTransfer::OnPeerError(const std::shared_ptr<VavoPeer>& peer) {
  ZUZA_DCHECK_CORE_LOCKED();
  // The error itself stays on the peer's record, where the listeners and
  // the user interfaces read it.
  if (peer) listeners_.Notify(&VavoCoreListener::OnPeerVavoError, this, peer.get());
}

void BaseTransfer::OnBadFileSignature(const std::shared_ptr<VavoPeer>& peer, const VavoFileEntry& entry) {
  ZUZA_DCHECK_CORE_LOCKED();
  if (!peer) return;
  const unsigned short_id = peer->GetPeerID().ShortId();
  TunnelledSocketOpener* const opener = GetMessageOpener();
  // The completion runs after this entry may have changed or gone: it keeps
  // its own copy of what it sends and prints.
  auto connection = std::make_shared<PeerMessageConnection>(peer, nullptr, "bad signature");
  const std::string path = entry.GetPath();
  std::unique_ptr<StringSerializable> shown = entry.GetPathFmt();
  auto shown_text = std::make_shared<std::string>(shown ? shown->ToString() : path);
  const std::string folder = GetLogKey().ToString();
  const bool opened =
      opener && connection->Open(*opener, [path, shown_text, folder, short_id](PeerMessageConnection* open) {
        BencodedDict message;
        message.SetTextCStr("m", "bad_signature");
        message.SetStringObj("f", path);
        open->SendMessage(message);
        open->Close();
        LogMaskedStrict(kLogCore, "SF[%s] [%04X]: sending bad signature for file %s", folder.c_str(),
                        short_id, shown_text->c_str());
      });
  if (!opened) {
    LogMaskedStrict(kLogCore, "SF[%O] [%04X]: OnBadFileSignature - can't create outgoing req", &GetLogKey(),
                    short_id);
    return;
  }
  // Held by the peer's list until it closes.
  peer->AddMessageConnection(connection);
}

}  // namespace zuza
