#include "utp2/utp2_context.h"

#include <sys/socket.h>

#include <algorithm>
#include <memory>
#include <utility>

#include "utp/default_callbacks.h"
#include "utp2/utp2_socket.h"

namespace zuza {

Utp2Context::Utp2Context() {
  using enum Utp2CallbackId;
  SetDefaultCallbacks<Utp2CallbackArguments>(
      callbacks,
      {UTP2_GET_UDP_MTU, UTP2_GET_UDP_OVERHEAD, UTP2_GET_MILLISECONDS, UTP2_GET_MICROSECONDS, UTP2_GET_RANDOM});
  callbacks[static_cast<size_t>(UTP2_GET_MAX_UDP_MTU)] =
      [](const Utp2CallbackArguments& arguments) -> uint64_t { return CallbackPeerIsIPv6(arguments) ? 1232 : 1472; };
}

Utp2Context::~Utp2Context() {
  while (!sockets.empty()) Destroy(sockets.back().get());
}

uint64_t Utp2Context::Call(Utp2CallbackArguments arguments) {
  const Utp2Callback& callback = callbacks[static_cast<size_t>(arguments.id)];
  if (!callback) return 0;
  arguments.context = this;
  return callback(arguments);
}

uint64_t Utp2Context::RefreshMilliseconds() {
  current_ms = Call({.id = Utp2CallbackId::UTP2_GET_MILLISECONDS});
  return current_ms;
}

uint64_t Utp2Context::Microseconds() { return Call({.id = Utp2CallbackId::UTP2_GET_MICROSECONDS}); }

uint32_t Utp2Context::Random() { return static_cast<uint32_t>(Call({.id = Utp2CallbackId::UTP2_GET_RANDOM})); }

Utp2SendStatus Utp2Context::SendTo(std::span<const uint8_t> datagram, const UtpAddress& to) {
  sockaddr_storage storage;
  socklen_t length = to.ToSockaddr(&storage);
  uint8_t status = static_cast<uint8_t>(Utp2SendStatus::sent);
  uint64_t sent = Call({.buffer = datagram,
                        .id = Utp2CallbackId::UTP2_SENDTO,
                        .address = reinterpret_cast<const sockaddr*>(&storage),
                        .address_length = length,
                        .send_status = &status});
  if (status == static_cast<uint8_t>(Utp2SendStatus::would_block)) return Utp2SendStatus::would_block;
  // Bytes sent; 0 or a negative count is a failure.
  if (status != static_cast<uint8_t>(Utp2SendStatus::sent) || static_cast<int64_t>(sent) <= 0) {
    return Utp2SendStatus::failed;
  }
  return Utp2SendStatus::sent;
}

UTP2Socket* Utp2Context::NewSocket() {
  sockets.push_back(std::make_unique<UTP2Socket>(this));
  return sockets.back().get();
}

void Utp2Context::Hash(UTP2Socket* socket) {
  hash.Add({socket->peer, socket->conn_id_recv}, socket);
  socket->in_hash = true;
}

void Utp2Context::Destroy(UTP2Socket* socket) {
  socket->Logf(Utp2LogLevel::normal, "~UTP2Socket sent:%u/%llu recv:%u/%llu lost:%u", socket->stats.nxmit,
               static_cast<unsigned long long>(socket->stats.nbytes_xmit), socket->stats.nrecv,
               static_cast<unsigned long long>(socket->stats.nbytes_recv), socket->stats.lost);
  socket->FireStateChange(Utp2StateEvent::UTP2_STATE_DESTROYING);
  if (last_socket == socket) last_socket = nullptr;
  if (socket->in_hash && !hash.Delete({socket->peer, socket->conn_id_recv})) {
    socket->Log(Utp2LogLevel::debug, "missed socket in hash table");
  }
  auto it = std::find_if(sockets.begin(), sockets.end(),
                         [socket](const std::unique_ptr<UTP2Socket>& held) { return held.get() == socket; });
  std::swap(*it, sockets.back());
  sockets.pop_back();
}

UTP2Socket* Utp2Context::FindSocket(const UtpAddress& address, uint32_t id) const { return hash.Find({address, id}); }

bool Utp2Context::TakeStrayResetToken() {
  constexpr uint64_t kFull = kUtp2StrayResetBurst * 1000;
  const uint64_t now = current_ms;
  if (stray_reset_refilled_ms && now > *stray_reset_refilled_ms) {
    // Past the time that fills the bucket from empty, it is full.
    const uint64_t elapsed = std::min<uint64_t>(now - *stray_reset_refilled_ms, kFull / kUtp2StrayResetsPerSecond + 1);
    stray_reset_tokens = std::min(kFull, stray_reset_tokens + elapsed * kUtp2StrayResetsPerSecond);
  }
  if (!stray_reset_refilled_ms || now > *stray_reset_refilled_ms) stray_reset_refilled_ms = now;
  if (stray_reset_tokens < 1000) return false;
  stray_reset_tokens -= 1000;
  return true;
}

void Utp2Context::AnswerStray(const Utp2Header& header, const UtpAddress& address) {
  if (!TakeStrayResetToken()) return;
  SendTo(BuildUtp2Datagram({.type = UtpPacketType::ST_RESET,
                            .connection_id = header.connection_id,
                            .seq_nr = Random(),
                            .ack_nr = header.seq_nr}),
         address);
}

void Utp2Context::Accept(const Utp2Header& header, const UtpAddress& address, size_t size) {
  if (!Registered(Utp2CallbackId::UTP2_ON_ACCEPT)) {
    AnswerStray(header, address);
    return;
  }
  if (sockets.size() > kUtp2MaxSockets) return;
  sockaddr_storage storage;
  socklen_t length = address.ToSockaddr(&storage);
  const sockaddr* peer = reinterpret_cast<const sockaddr*>(&storage);
  if (Call({.id = Utp2CallbackId::UTP2_ON_FIREWALL, .address = peer, .address_length = length}) != 0) return;
  uint16_t c = header.connection_id;
  UTP2Socket* socket = NewSocket();
  ++socket->stats.nrecv;
  socket->stats.nbytes_recv += size;
  socket->peer = address;
  socket->named = true;
  socket->conn_id_send = c;
  socket->conn_id_recv = static_cast<uint16_t>(c + 1);
  Hash(socket);
  socket->seq_nr = options.wrap_test_seq ? kUtp2TestInitialSeq : Random();
  socket->last_first_sent = socket->seq_nr - 1;
  socket->MtuReset();
  socket->state = Utp2SocketState::SYN_RECV;
  socket->ack_nr = socket->highest_received = header.seq_nr;
  socket->Logf(Utp2LogLevel::normal, "got SYN, completing handshake nr=%u", header.seq_nr);
  socket->start_time = Microseconds();
  socket->send_ack();
  socket->Call({.id = Utp2CallbackId::UTP2_ON_ACCEPT, .address = peer, .address_length = length});
  // The acknowledgement was reported as it left.
  socket->Report(UtpTrafficKind::header, false, size);
}

}  // namespace zuza
