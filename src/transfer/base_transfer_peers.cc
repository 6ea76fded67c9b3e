// BaseTransfer's peer records: made and refreshed from the discovery's
// reports, reset when a device is lost, removed on request or by age, each
// with its state task; and the per-file connection events of the piece
// engine. Core message thread, under the core lock.

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "base/log.h"
#include "base/strfmt.h"
#include "base/transport.h"
#include "core/core_sequence.h"
#include "core/run_context.h"
#include "core/scheduled_task.h"
#include "core/vavo_core_listener.h"
#include "file_jobs/files_availability.h"
#include "file_jobs/peer_connection_change.h"
#include "platform/clock_cache.h"
#include "settings/setting_ids.h"
#include "transfer/base_transfer.h"
#include "transfer/folder_state.h"

namespace zuza {

namespace {

// Runs a state-task body for the record while the record lives. The
// transfer owns the task through the record and releases it before the
// record leaves the list or the transfer goes, so the pointer stays valid
// for every run.
class PeerStateTaskCallback : public ScheduledTaskCallbackBase {
 public:
  using Body = bool (BaseTransfer::*)(const std::shared_ptr<VavoPeer>&);
  PeerStateTaskCallback(BaseTransfer* transfer, Body body, std::weak_ptr<VavoPeer> peer)
      : transfer_(transfer), body_(body), peer_(std::move(peer)) {}

  bool Invoke() override {
    const std::shared_ptr<VavoPeer> peer = peer_.lock();
    return !peer || (transfer_->*body_)(peer);
  }

 private:
  BaseTransfer* transfer_;
  Body body_;
  std::weak_ptr<VavoPeer> peer_;
};

int64_t WallClockSeconds() {
  return CachedWallClockSeconds.load(std::memory_order_relaxed);
}

}  // namespace

void BaseTransfer::AddPeer(std::shared_ptr<VavoPeer> peer) {
  ZUZA_DCHECK_CORE_LOCKED();
  peers_.push_back(std::move(peer));
  SortPeers();
}

void BaseTransfer::SortPeers() {
  // Stable only so that runs repeat; nothing relies on the order of equal
  // priorities.
  std::stable_sort(peers_.begin(), peers_.end(),
                   [](const std::shared_ptr<VavoPeer>& a, const std::shared_ptr<VavoPeer>& b) {
                     return a->GetPriority() > b->GetPriority();
                   });
}

int32_t BaseTransfer::NextPeerIndex() const {
  int32_t next = 0;
  for (const std::shared_ptr<VavoPeer>& peer : peers_) next = std::max(next, peer->GetCreationTag() + 1);
  return next;
}

std::shared_ptr<VavoPeer> BaseTransfer::FindPeer(const PeerID& id) const {
  ZUZA_DCHECK_CORE_LOCKED();
  for (const std::shared_ptr<VavoPeer>& peer : peers_) {
    if (peer->GetPeerID() == id) return peer;
  }
  return nullptr;
}

void BaseTransfer::CreateStateTask(const std::shared_ptr<VavoPeer>& peer) {
  const PeerID own = GetLocalPeerId();
  const bool peer_greater = std::lexicographical_compare(own.bytes().begin(), own.bytes().end(),
                                                         peer->GetPeerID().bytes().begin(),
                                                         peer->GetPeerID().bytes().end());
  const PeerStateTaskCallback::Body body =
      peer_greater ? &BaseTransfer::SendStateNotifyToPeer : &BaseTransfer::VavoStateWithPeer;
  peer->SetStateTask(std::make_shared<ScheduledTask>(
      [settings = GetSettings()] { return settings->Get<int32_t>(kStateNotifyInterval); },
      std::make_unique<PeerStateTaskCallback>(this, body, peer), peer_greater ? "StateNotify" : "VavoState"));
}

void BaseTransfer::OnPeerFound(const PeerID& peer_id, const SockAddr& address, TRANSPORT transport,
                               uint32_t version, const ByteVector& certificate_name, bool encrypted_peer) {
  ZUZA_DCHECK_CORE_LOCKED();
  // The build takes the low 16 bits: printing one byte of it would show
  // another version than the peer's.
  const std::string version_text = FormatString("%u.%u.%u", version >> 24, (version >> 16) & 0xFF, version & 0xFFFF);
  LogMaskedStrict(kLogCore, "SF[%O] [%04X]: Found peer %H %A transport:%s version: %s", &GetLogKey(),
                  static_cast<unsigned>(peer_id.ShortId()), peer_id.bytes().data(), &address,
                  GetTransportName(transport), version_text.c_str());
  bool changed = false;
  std::shared_ptr<VavoPeer> peer = FindPeer(peer_id);
  if (peer) {
    if (!peer->GetCurrentAddress().Equals(address)) {
      // Availability learnt at another address may describe another copy.
      peer->SetLastAvailabilityTime(0);
      changed = true;
    }
    const int32_t priority = peer->GetPriority();
    peer->UpdateFound(address, transport, version, certificate_name, encrypted_peer);
    if (peer->GetPriority() != priority) SortPeers();
  } else {
    const int32_t index = NextPeerIndex();
    peer = std::make_shared<VavoPeer>(GetSettings(), peer_id, index, this, run_context_->main_settings());
    // The record's index is its place in the availability table: what the
    // peer holds of each file is kept there from now on.
    peer->SetSlotIndex(index);
    peer->UpdateFound(address, transport, version, certificate_name, encrypted_peer);
    peers_.push_back(peer);
    SortPeers();
    peers_seen_ = true;
    // The status tells a folder that never met a peer from one that has none
    // now by this mark, which the folder's record keeps.
    counters_.ever_connected = true;
    changed = true;
  }
  peer->TouchSeen();
  UpdateConnectedPeerCount();
  if (!peer->GetStateTask()) CreateStateTask(peer);
  if (folder_state_->GetErrorForScope(ErrorScope::kAccess) == VAVO_ERROR::SE_FS_ACCESS_REVOKED) OnAccessRevoked();
  if (!changed) return;
  listeners_.Notify(&VavoCoreListener::OnPeerConnected, this, peer.get());
  // The access check above may have disconnected every record (and with
  // them the tasks' reason to run), never released a task.
  if (peer->GetStateTask()) peer->GetStateTask()->Schedule("OnPeerFound");
}

void BaseTransfer::OnPeerLost(const PeerID& peer_id) {
  ZUZA_DCHECK_CORE_LOCKED();
  LogMaskedStrict(kLogCore, "SF[%O] [%04X]: peer lost", &GetLogKey(),
                  static_cast<unsigned>(peer_id.ShortId()));
  const std::shared_ptr<VavoPeer> peer = FindPeer(peer_id);
  if (!peer) return;
  listeners_.Notify(&VavoCoreListener::OnPeerDisconnected, this, peer.get());
  peer->Reset();
  // Without an address the record ages from now, not from when the device
  // was found: a device lost after weeks online is not dropped at once.
  peer->SetIdleSince(WallClockSeconds());
  update_peers_stat_task_.Schedule("OnPeerLost");
  UpdateConnectedPeerCount();
}

void BaseTransfer::ForgetPeer(VavoPeer& peer) {
  ZUZA_DCHECK_CORE_LOCKED();
  if (files_controller_) files_controller_->GetPeerAvailability().RemovePeer(peer);
  peer.SetStateTask(nullptr);
}

void BaseTransfer::RemovePeer(const PeerID& id) {
  ZUZA_DCHECK_CORE_LOCKED();
  const auto it = std::find_if(peers_.begin(), peers_.end(),
                               [&](const std::shared_ptr<VavoPeer>& peer) { return peer->GetPeerID() == id; });
  if (it == peers_.end()) return;
  LogMaskedStrict(kLogCore, "SF[%O] [%04X]: Peer removed", &GetLogKey(), static_cast<unsigned>(id.ShortId()));
  ForgetPeer(**it);
  peers_.erase(it);
}

void BaseTransfer::ExpirePeers() {
  ZUZA_DCHECK_CORE_LOCKED();
  const int64_t max_idle =
      int64_t{run_context_->main_settings()->peer_expiration_days.load(std::memory_order_relaxed)} * 86400;
  const int64_t now = WallClockSeconds();
  std::erase_if(peers_, [&](const std::shared_ptr<VavoPeer>& peer) {
    if (peer->GetCurrentAddress().port != 0 || now - peer->GetIdleSince() <= max_idle) return false;
    LogMaskedStrict(kLogCore, "SF[%O] [%04X]: expired", &GetLogKey(),
                    static_cast<unsigned>(peer->GetPeerID().ShortId()));
    ForgetPeer(*peer);
    return true;
  });
}

void BaseTransfer::UpdateConnectedPeerCount() {
  const uint32_t before = counters_.connected_peers;
  uint32_t connected = 0;
  for (const std::shared_ptr<VavoPeer>& peer : peers_) connected += peer->GetCurrentAddress().port != 0 ? 1 : 0;
  counters_.connected_peers = connected;
  // The peer records keep no synced mark, so the synced count stays 0.
  counters_.synced_peers = 0;
  if ((before == 0) != (connected == 0)) listeners_.Notify(&VavoCoreListener::OnTransferStatusChanged, this);
}

void BaseTransfer::OnPeerConnectionChanged(VavoFileEntryRef entry, const PeerID& peer_id,
                                           const PeerConnectionChange& change) {
  ZUZA_DCHECK_CORE_LOCKED();
  const std::shared_ptr<VavoPeer> peer = FindPeer(peer_id);
  if (!peer) return;
  peer->GetSpeedMeter().Update();
  // A connection that ended with block requests still out counts as a
  // broken one.
  if (change.socket_error) ++counters_.disconnects;
  VavoFileEntry* const resolved = entry.Resolve();
  if (change.disconnected) {
    peer->RemoveFromDownloading(static_cast<int32_t>(change.download_index));
    if (!ConnectFilesToPeer(peer)) connect_more_peers_task_.Schedule("OnPeerConnectionChanged");
    if (resolved && change.failed) {
      peer->NoteFailedDownload(*resolved, change.reason.c_str());
      expire_failed_downloads_task_.Schedule("Download failed");
    }
    return;
  }
  if (resolved) {
    peer->AddToDownloading(*resolved);
  } else {
    LogMaskedStrict(kLogCore, "SF[%O]: Failed to add file entry for peer [%04X]", &GetLogKey(),
                    static_cast<unsigned>(peer_id.ShortId()));
  }
}

}  // namespace zuza
