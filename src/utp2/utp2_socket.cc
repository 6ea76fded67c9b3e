#include "utp2/utp2_socket.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <optional>
#include <string>

#include "utp/utp_log_line.h"
#include "utp/utp_socket_hash.h"
#include "utp2/utp2_context.h"

namespace zuza {

namespace {

constexpr uint16_t kMtuFloor = 576;
constexpr uint64_t kMtuSearchIntervalMs = 1800000;
constexpr uint64_t kLateSendLoopUs = 10000;
constexpr uint64_t kBurstUs = 1000;
constexpr double kMaxBurst = 200;
constexpr uint32_t kMaxTimeouts = 3;

std::unique_ptr<BaseCongestion> MakeCongestion(Utp2Context* context) {
  std::unique_ptr<BaseCongestion> congestion;
  if (context->options.congestion == 1) {
    congestion = std::make_unique<ConstCongestion>();
  } else {
    // Any other kind than the constant one is the cubic controller.
    congestion = std::make_unique<CubicCongestion>([context] { return context->Microseconds(); });
  }
  const Utp2Options& options = context->options;
  congestion->SetMaxRate(options.max_rate);
  congestion->SetInitialRate(options.initial_rate);
  congestion->SetRttCorrection(options.rtt_correction);
  congestion->SetMinRate(options.min_rate);
  congestion->SetMaxLoss(options.max_loss);
  return congestion;
}

uint16_t MtuFrom(uint64_t value) {
  return static_cast<uint16_t>(std::clamp<uint64_t>(value, kMtuFloor, UINT16_MAX));
}

}  // namespace

UTP2Socket::UTP2Socket(Utp2Context* owner)
    : context(owner),
      received(kUtp2BitmapBits),
      congestion(MakeCongestion(owner)),
      opt_sndbuf(owner->options.sndbuf),
      opt_rcvbuf(owner->options.rcvbuf) {}

uint64_t UTP2Socket::Call(Utp2CallbackArguments arguments) {
  arguments.socket = this;
  return context->Call(arguments);
}

void UTP2Socket::FireStateChange(Utp2StateEvent event) {
  Call({.id = Utp2CallbackId::UTP2_ON_STATE_CHANGE, .state = event});
}

void UTP2Socket::FireError(Utp2Error error) { Call({.id = Utp2CallbackId::UTP2_ON_ERROR, .error = error}); }

void UTP2Socket::Report(UtpTrafficKind kind, bool send, size_t bytes) {
  if (!context->Registered(Utp2CallbackId::UTP2_ON_OVERHEAD_STATISTICS)) return;
  size_t overhead = Call({.id = Utp2CallbackId::UTP2_GET_UDP_OVERHEAD});
  Call({.id = Utp2CallbackId::UTP2_ON_OVERHEAD_STATISTICS,
        .send = send,
        .length = bytes + overhead,
        .traffic_kind = kind});
}

bool UTP2Socket::LogOn(Utp2LogLevel level) const {
  const Utp2Options& options = context->options;
  return level == Utp2LogLevel::normal ? options.log_normal
         : level == Utp2LogLevel::mtu  ? options.log_mtu
                                       : options.log_debug;
}

void UTP2Socket::Log(Utp2LogLevel level, std::string_view message) {
  if (!LogOn(level)) return;
  std::string line = FormatUtpLogLine(this, peer, conn_id_recv, message);
  Call({.buffer = std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(line.data()), line.size()),
        .id = Utp2CallbackId::UTP2_LOG});
}

void UTP2Socket::Logf(Utp2LogLevel level, const char* format, ...) {
  if (!LogOn(level)) return;
  char message[4096];
  va_list arguments;
  va_start(arguments, format);
  int length = std::vsnprintf(message, sizeof(message), format, arguments);
  va_end(arguments);
  if (length < 0) return;
  Log(level, std::string_view(message, std::min(static_cast<size_t>(length), sizeof(message) - 1)));
}

uint32_t UTP2Socket::PacketPayload() const {
  uint16_t mtu = mtu_current != 0 ? mtu_current : std::min(mtu_default, mtu_ceiling);
  return std::max<uint32_t>(mtu, kMtuFloor) - kUtp2HeaderSize;
}

void UTP2Socket::MtuReset() {
  mtu_ceiling = MtuFrom(Call({.id = Utp2CallbackId::UTP2_GET_MAX_UDP_MTU}));
  mtu_default = MtuFrom(Call({.id = Utp2CallbackId::UTP2_GET_UDP_MTU}));
  mtu_current = mtu_ceiling;
  mtu_floor = kMtuFloor;
  Logf(Utp2LogLevel::mtu, "MTU [RESET] floor:%d ceiling:%d current:%d", mtu_floor, mtu_ceiling, mtu_current);
  mtu_next_search = context->current_ms + kMtuSearchIntervalMs;
  congestion->SetPacketSize(PacketPayload());
}

Utp2SendStatus UTP2Socket::SendDatagram(std::span<const uint8_t> datagram, UtpTrafficKind kind) {
  Utp2SendStatus status = context->SendTo(datagram, peer);
  if (status != Utp2SendStatus::sent) return status;
  ++stats.nxmit;
  stats.nbytes_xmit += datagram.size();
  Report(kind, true, datagram.size());
  return status;
}

int UTP2Socket::Connect(const UtpAddress& address) {
  if (state != Utp2SocketState::UNINITIALIZED) {
    state = Utp2SocketState::RESET;
    return -1;
  }
  peer = address;
  named = true;
  const std::optional<uint16_t> id = DrawFreeConnectionId(*context, peer);
  if (!id) {
    state = Utp2SocketState::RESET;
    return -1;
  }
  conn_id_recv = *id;
  conn_id_send = static_cast<uint16_t>(*id + 1);
  context->RefreshMilliseconds();
  context->Hash(this);
  seq_nr = context->options.wrap_test_seq ? kUtp2TestInitialSeq : context->Random();
  last_first_sent = seq_nr - 1;
  MtuReset();
  Log(Utp2LogLevel::normal, "connecting");

  auto syn = std::make_unique<Utp2Packet>();
  syn->seq_nr = seq_nr++;
  syn->bytes = BuildUtp2Datagram(
      {.type = UtpPacketType::ST_SYN, .connection_id = static_cast<uint16_t>(conn_id_recv), .seq_nr = syn->seq_nr});
  state = Utp2SocketState::SYN_SENT;
  current_rto = kUtp2InitialTimeoutMs;
  rto_deadline = context->current_ms + kUtp2InitialTimeoutMs;
  uint64_t now_us = context->Microseconds();
  start_time = now_us;

  syn->time_sent = now_us;
  WriteUtp2AckNr(syn->bytes, ack_nr);
  Utp2SendStatus status = SendDatagram(syn->bytes, UtpTrafficKind::connect);
  if (status == Utp2SendStatus::sent) {
    syn->transmissions = 1;
    last_first_sent = syn->seq_nr;
    uint32_t seq = syn->seq_nr;
    in_flight.emplace(seq, std::move(syn));
    return 0;
  }
  ++stats.failed_sends;
  if (status == Utp2SendStatus::would_block) {
    send_queue.push_back(std::move(syn));
    return 0;
  }
  Logf(Utp2LogLevel::normal, "SYN failed %d", static_cast<int>(status));
  state = Utp2SocketState::RESET;
  FireError(Utp2Error::UTP2_ESENDFAILED);
  return -1;
}

void UTP2Socket::ArmTimer() {
  current_rto = rto;
  rto_deadline = context->current_ms + rto;
}

size_t UTP2Socket::WriteV(std::span<Utp2Iovec> elements) {
  elements = elements.first(std::min<size_t>(elements.size(), 1024));
  size_t total = 0;
  for (const Utp2Iovec& element : elements) total += element.length;
  if (state != Utp2SocketState::CONNECTED) return 0;
  context->RefreshMilliseconds();
  uint32_t payload = PacketPayload();
  size_t taken = 0;
  std::vector<uint8_t> chunk;
  size_t element = 0;
  while (taken < total) {
    if (static_cast<uint64_t>(send_queue.size()) * payload > opt_sndbuf) {
      state = Utp2SocketState::CONNECTED_FULL;
      return taken;
    }
    size_t size = std::min<size_t>(total - taken, payload);
    chunk.clear();
    while (chunk.size() < size) {
      Utp2Iovec& from = elements[element];
      size_t part = std::min(from.length, size - chunk.size());
      chunk.insert(chunk.end(), from.data, from.data + part);
      from.data += part;
      from.length -= part;
      if (from.length == 0) ++element;
    }
    QueuePacket(UtpPacketType::ST_DATA, chunk);
    taken += size;
  }
  return taken;
}

void UTP2Socket::QueuePacket(UtpPacketType type, std::span<const uint8_t> payload) {
  if (send_queue.empty() && in_flight.empty()) ArmTimer();
  uint32_t limit = PacketPayload();
  do {
    Utp2Packet* last = send_queue.empty() ? nullptr : send_queue.back().get();
    // Only data joins a packet not yet sent: never the SYN or the FIN.
    if (type == UtpPacketType::ST_DATA && last != nullptr && last->transmissions == 0 && last->payload < limit &&
        last->bytes[0] >> 4 == static_cast<uint8_t>(UtpPacketType::ST_DATA)) {
      size_t part = std::min<size_t>(limit - last->payload, payload.size());
      last->bytes.insert(last->bytes.end(), payload.begin(), payload.begin() + part);
      last->payload += static_cast<uint32_t>(part);
      payload = payload.subspan(part);
      continue;
    }
    size_t part = std::min<size_t>(limit, payload.size());
    auto packet = std::make_unique<Utp2Packet>();
    packet->seq_nr = seq_nr++;
    packet->payload = static_cast<uint32_t>(part);
    packet->bytes = BuildUtp2Datagram({.type = type,
                                       .connection_id = static_cast<uint16_t>(conn_id_send),
                                       .seq_nr = packet->seq_nr,
                                       .ack_nr = ack_nr});
    packet->bytes.insert(packet->bytes.end(), payload.begin(), payload.begin() + part);
    payload = payload.subspan(part);
    send_queue.push_back(std::move(packet));
  } while (!payload.empty());
}

bool UTP2Socket::SendPacket(Utp2Packet& packet) {
  packet.time_sent = context->Microseconds();
  WriteUtp2AckNr(packet.bytes, ack_nr);
  UtpTrafficKind kind = state == Utp2SocketState::SYN_SENT ? UtpTrafficKind::connect
                        : packet.transmissions == 0        ? UtpTrafficKind::payload
                                                           : UtpTrafficKind::retransmit;
  if (SendDatagram(packet.bytes, kind) != Utp2SendStatus::sent) {
    ++stats.failed_sends;
    return false;
  }
  if (packet.transmissions > 0) {
    ++stats.rexmit;
    packet.lost_at_send = packet.acked_at_send = packet.in_flight_at_send = 0;
  } else {
    last_first_sent = packet.seq_nr;
    packet.lost_at_send = stats.lost;
    packet.acked_at_send = stats.acked;
    packet.in_flight_at_send = static_cast<uint32_t>(in_flight.size());
  }
  ++packet.transmissions;
  return true;
}

size_t UTP2Socket::SendLoop() {
  uint64_t now = context->Microseconds();
  ++stats.send_loops;
  if (now - last_send_loop > kLateSendLoopUs) ++stats.late_send_loops;
  last_send_loop = now;
  uint32_t payload = PacketPayload();
  size_t sent = 0;
  for (auto it = send_queue.begin(); it != send_queue.end();) {
    Utp2Packet& packet = **it;
    if (overflow && packet.transmissions == 0) {
      ++it;
      continue;
    }
    if (in_flight.size() > congestion->GetWindow()) break;
    if (now - burst_start >= kBurstUs) {
      double budget = static_cast<double>(now - burst_start) / congestion->GetSendInterval();
      burst_budget = static_cast<uint32_t>(budget < 1 ? 1 : budget > kMaxBurst ? kMaxBurst : budget);
      burst_used = 0;
      burst_start = now;
    }
    if (burst_used >= burst_budget) break;
    ++burst_used;
    // A small newest packet waits for more bytes while others are in flight.
    if (packet.seq_nr == seq_nr - 1 && packet.payload < payload && packet.transmissions == 0 &&
        send_queue.size() < 2 && !in_flight.empty()) {
      break;
    }
    if (!SendPacket(packet)) break;
    ++sent;
    uint32_t seq = packet.seq_nr;
    in_flight[seq] = std::move(*it);
    it = send_queue.erase(it);
  }
  return sent;
}

void UTP2Socket::CheckWritable() {
  if (state != Utp2SocketState::CONNECTED_FULL) return;
  if (static_cast<double>(send_queue.size()) * PacketPayload() < 0.7 * opt_sndbuf) {
    state = Utp2SocketState::CONNECTED;
    FireStateChange(Utp2StateEvent::UTP2_STATE_WRITABLE);
  }
}

bool UTP2Socket::HasWork() const {
  switch (state) {
    case Utp2SocketState::UNINITIALIZED:
    case Utp2SocketState::RESET:
      // Sends nothing more until its owner closes it.
      return false;
    case Utp2SocketState::CONNECTED_FULL:
    case Utp2SocketState::DESTROY:
      // Room to announce, a socket to remove.
      return true;
    default:
      // A handshake or a close is timed through its packets: an accepted
      // socket that waits for the peer's first data has nothing armed.
      return !send_queue.empty() || !in_flight.empty() || rto_deadline != 0 || pending_acks != 0;
  }
}

bool UTP2Socket::AckDue() const {
  if (pending_acks == 0) return false;
  uint64_t delay = std::clamp<uint64_t>(srtt, 10, 1000000);
  return context->Microseconds() - last_ack_time >= delay || pending_acks > 255 || held.size() <= 255;
}

void UTP2Socket::CheckTimeouts() {
  if (LogOn(Utp2LogLevel::normal) &&
      (stats.nxmit != logged_stats.nxmit || stats.nrecv != logged_stats.nrecv)) {
    Logf(Utp2LogLevel::normal, "sent:%u recv:%u lost:%u dups:%u ludr:%u fl:%u/%u ibdr:%u sq:%u if:%u ib:%u of:%u %s",
         stats.nxmit, stats.nrecv, stats.lost, stats.nduprecv, stats.failed_sends, stats.send_loops,
         stats.late_send_loops, stats.bitmap_drops, static_cast<unsigned>(send_queue.size()),
         static_cast<unsigned>(in_flight.size()), static_cast<unsigned>(held.size()), overflow ? 1u : 0u,
         congestion->Dump().c_str());
    logged_stats = stats;
  }
  switch (state) {
    case Utp2SocketState::SYN_SENT:
    case Utp2SocketState::SYN_RECV:
    case Utp2SocketState::CONNECTED:
    case Utp2SocketState::CONNECTED_FULL:
    case Utp2SocketState::FIN_SENT:
      break;
    default:
      return;
  }
  if (rto_deadline == 0 || context->current_ms < rto_deadline) return;
  uint64_t new_timeout = state == Utp2SocketState::SYN_SENT ? current_rto : current_rto * 2;
  if (state == Utp2SocketState::SYN_RECV) {
    state = Utp2SocketState::RESET;
    FireError(Utp2Error::UTP2_ETIMEDOUT);
    return;
  }
  if (timeouts >= kMaxTimeouts) {
    if (state == Utp2SocketState::FIN_SENT) {
      state = Utp2SocketState::DESTROY;
    } else {
      state = Utp2SocketState::RESET;
      FireError(Utp2Error::UTP2_ETIMEDOUT);
    }
    return;
  }
  for (auto& [seq, packet] : in_flight) {
    send_queue.push_front(std::move(packet));
    ++stats.lost;
  }
  in_flight.clear();
  ++timeouts;
  const Utp2Packet* front = send_queue.empty() ? nullptr : send_queue.front().get();
  Logf(Utp2LogLevel::normal, "timeout, resending %u/%u, seq=%u, len=%u", timeouts,
       static_cast<unsigned>(new_timeout), front != nullptr ? front->seq_nr : 0,
       front != nullptr ? static_cast<unsigned>(front->bytes.size()) : 0u);
  current_rto = new_timeout;
  rto_deadline = context->current_ms + new_timeout;
  congestion->SetTimedOut(true);
}

void UTP2Socket::Close() {
  Log(Utp2LogLevel::normal, "closing");
  if (state == Utp2SocketState::CONNECTED || state == Utp2SocketState::CONNECTED_FULL) {
    ack_nr = highest_received;
    for (const auto& [seq, payload] : held) SetReceivedBit(seq, false);
    held.clear();
    held_bytes = 0;
    state = Utp2SocketState::FIN_SENT;
    QueuePacket(UtpPacketType::ST_FIN, {});
    Log(Utp2LogLevel::normal, "sent FIN");
  } else {
    state = Utp2SocketState::DESTROY;
  }
}

}  // namespace zuza
