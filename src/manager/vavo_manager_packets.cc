// The manager's traffic gates: the discovery datagrams it takes over from the
// network thread, and the torrent lookup of incoming peer connections. Both
// answer nothing while a stop source is present.

#include <memory>

#include "codec/benc_entity.h"
#include "core/core_lock.h"
#include "core/core_sequence.h"
#include "core/message_thread.h"
#include "net/vavo_packet.h"
#include "discovery/vavo_packet_handler_list.h"
#include "manager/rori_dodcess_packet_thread_message.h"
#include "manager/vavo_manager.h"
#include "platform/clock_cache.h"
#include "core/usage_counters.h"
#include "transfer/base_transfer.h"

namespace zuza {

bool VavoManager::OnIncomingPacket(std::span<const uint8_t> bytes, const SockAddr& source,
                                   const SockAddr& destination) {
  if (!AreTransfersAllowed() || shutting_down_.load(std::memory_order_acquire)) return false;
  // A datagram shorter than a magic cannot become a packet later.
  if (IsVavoPacket(bytes) != VavoPacketCheck::kPacket) {
    GetUsageCounters().Add(UsageCounters::Counter::kDirect, bytes.size());
    return false;
  }
  // Refused once the core message thread is stopping.
  return PostThreadMessage(std::make_unique<RoriDodcessPacketThreadMessage>(bytes, source, destination,
                                                                          GetVavoPacketKind(bytes))) == 1;
}

void VavoManager::OnLanDatagram(std::span<const uint8_t> bytes, const SockAddr& source,
                                const SockAddr& destination) {
  if (VavoManager* manager = GetVavoManager()) manager->OnIncomingPacket(bytes, source, destination);
}

void VavoManager::ProcessPacket(std::span<const uint8_t> bytes, const SockAddr& source, const SockAddr& destination,
                                VavoPacketKind kind) {
  ZUZA_DCHECK_CORE_LOCKED();
  BencEntity packet;
  if (!ParseVavoPacket(bytes, packet)) return;
  DispatchVavoPacket(*packet.AsDict(), VavoPacketContext{source, destination, 0, kind});
}

std::shared_ptr<BaseTorrentFile> VavoManager::FindTorrentFile(std::span<const uint8_t> hash) {
  ZUZA_DCHECK_CORE_LOCKED();
  if (!AreTransfersAllowed()) return nullptr;
  for (const std::shared_ptr<BaseTransfer>& transfer : transfers_) {
    if (std::shared_ptr<BaseTorrentFile> torrent = transfer->FindTorrentFile(hash)) {
      last_data_activity_ = CachedNowSeconds.load(std::memory_order_relaxed);
      return torrent;
    }
  }
  return nullptr;
}

}  // namespace zuza
