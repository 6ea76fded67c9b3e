#include "utp/utp_context.h"

#include <netinet/in.h>

#include <algorithm>
#include <memory>
#include <utility>

#include "utp/default_callbacks.h"
#include "utp/utp_socket.h"

namespace zuza {

UtpContext::UtpContext() {
  using enum UtpCallbackId;
  SetDefaultCallbacks<UtpCallbackArguments>(
      callbacks, {UTP_GET_UDP_MTU, UTP_GET_UDP_OVERHEAD, UTP_GET_MILLISECONDS, UTP_GET_MICROSECONDS, UTP_GET_RANDOM});
}

UtpContext::~UtpContext() {
  for (const std::unique_ptr<UTPSocket>& socket : sockets) {
    socket->FireStateChange(UtpStateEvent::UTP_STATE_DESTROYING);
  }
  last_socket = nullptr;
  ack_sockets.clear();
}

uint64_t UtpContext::Call(UtpCallbackArguments arguments) {
  const UtpCallback& callback = callbacks[static_cast<size_t>(arguments.id)];
  if (!callback) return 0;
  arguments.context = this;
  return callback(arguments);
}

uint64_t UtpContext::RefreshMilliseconds() {
  current_ms = Call({.id = UtpCallbackId::UTP_GET_MILLISECONDS});
  return current_ms;
}

uint64_t UtpContext::Microseconds() { return Call({.id = UtpCallbackId::UTP_GET_MICROSECONDS}); }

uint32_t UtpContext::Random() { return static_cast<uint32_t>(Call({.id = UtpCallbackId::UTP_GET_RANDOM})); }

UTPSocket* UtpContext::NewSocket() {
  sockets.push_back(std::make_unique<UTPSocket>(this));
  return sockets.back().get();
}

void UtpContext::Hash(UTPSocket* socket) {
  hash.Add({socket->peer, socket->conn_id_recv}, socket);
  socket->in_hash = true;
}

void UtpContext::Destroy(UTPSocket* socket) {
  socket->FireStateChange(UtpStateEvent::UTP_STATE_DESTROYING);
  if (last_socket == socket) last_socket = nullptr;
  if (socket->in_hash) hash.Delete({socket->peer, socket->conn_id_recv});
  RemoveDeferredAck(socket);
  auto it = std::find_if(sockets.begin(), sockets.end(),
                         [socket](const std::unique_ptr<UTPSocket>& held) { return held.get() == socket; });
  std::swap(*it, sockets.back());
  sockets.pop_back();
}

void UtpContext::AddDeferredAck(UTPSocket* socket) {
  if (socket->ida != -1) return;
  socket->ida = static_cast<int32_t>(ack_sockets.size());
  ack_sockets.push_back(socket);
}

void UtpContext::RemoveDeferredAck(UTPSocket* socket) {
  if (socket->ida == -1) return;
  size_t index = static_cast<size_t>(socket->ida);
  ack_sockets[index] = ack_sockets.back();
  ack_sockets[index]->ida = static_cast<int32_t>(index);
  ack_sockets.pop_back();
  socket->ida = -1;
}

UTPSocket* UtpContext::FindSocket(const UtpAddress& address, uint32_t id) const {
  return hash.Find({address, id});
}

UTPSocket* UtpContext::FindByResetRule(const UtpAddress& address, uint32_t id) const {
  return hash.FindForReset(address, id);
}

void UtpContext::CountRaw(std::array<uint32_t, 5>& buckets, size_t length) {
  size_t bucket = length <= 23 ? 0 : length <= 373 ? 1 : length <= 723 ? 2 : length <= 1400 ? 3 : 4;
  ++buckets[bucket];
}

void UtpContext::AnswerStray(const UtpDatagram& datagram, const UtpAddress& address, std::span<const uint8_t>) {
  const UtpHeader& header = datagram.header;
  for (UtpResetInfo& info : rst_info) {
    if (info.connid == header.connection_id && info.address == address && info.ack_nr == header.seq_nr) {
      info.timestamp = current_ms;
      return;
    }
  }
  if (rst_info.size() > kUtpMaxResetInfo) return;
  rst_info.push_back({address, header.connection_id, header.seq_nr, current_ms});
  std::array<uint8_t, kUtpHeaderSize> reset;
  WriteUtpHeader(reset, {.type = UtpPacketType::ST_RESET,
                         .connection_id = header.connection_id,
                         .seq_nr = static_cast<uint16_t>(Random()),
                         .ack_nr = header.seq_nr});
  CountRaw(stats.nraw_send, reset.size());
  sockaddr_storage storage;
  socklen_t length = address.ToSockaddr(&storage);
  Call({.buffer = reset,
        .id = UtpCallbackId::UTP_SENDTO,
        .address = reinterpret_cast<const sockaddr*>(&storage),
        .address_length = length});
}

void UtpContext::Accept(const UtpDatagram& datagram, const UtpAddress& address, std::span<const uint8_t> bytes,
                        const std::optional<UtpAddress>& local) {
  if (!Registered(UtpCallbackId::UTP_ON_ACCEPT) || hash.size() > kUtpMaxSockets) return;
  sockaddr_storage storage;
  socklen_t length = address.ToSockaddr(&storage);
  const sockaddr* peer = reinterpret_cast<const sockaddr*>(&storage);
  if (Call({.id = UtpCallbackId::UTP_ON_FIREWALL, .address = peer, .address_length = length}) != 0) return;
  uint16_t c = datagram.header.connection_id;
  UTPSocket* socket = NewSocket();
  socket->Initialize(c, static_cast<uint16_t>(c + 1), c, address);
  if (local) socket->local = *local;
  socket->ack_nr = datagram.header.seq_nr;
  socket->seq_nr = static_cast<uint16_t>(Random());
  socket->fast_resend_seq_nr = socket->seq_nr;
  socket->state = UtpSocketState::SYN_RECV;
  socket->ProcessIncoming(datagram, true);
  socket->SendAck();
  socket->Call({.id = UtpCallbackId::UTP_ON_ACCEPT, .address = peer, .address_length = length});
  socket->Report(UtpTrafficKind::header, false, bytes.size());
  socket->Report(UtpTrafficKind::ack, true, kUtpHeaderSize);
}

}  // namespace zuza
