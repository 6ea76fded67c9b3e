#include "utp/utp_socket.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <optional>
#include <cstring>
#include <string>

#include "utp/utp.h"
#include "utp/utp_context.h"
#include "utp/utp_log_line.h"
#include "utp/utp_socket_hash.h"

namespace zuza {

namespace {

constexpr uint64_t kKeepAliveMs = 29000;
constexpr uint32_t kZeroWindowProbe = 1435;

bool IsGated(UtpCallbackId id) {
  switch (id) {
    case UtpCallbackId::UTP_ON_ACCEPT:
    case UtpCallbackId::UTP_ON_CONNECT:
    case UtpCallbackId::UTP_ON_ERROR:
    case UtpCallbackId::UTP_ON_READ:
    case UtpCallbackId::UTP_ON_OVERHEAD_STATISTICS:
    case UtpCallbackId::UTP_ON_STATE_CHANGE:
    case UtpCallbackId::UTP_GET_READ_BUFFER_SIZE:
    case UtpCallbackId::UTP_ON_DELAY_SAMPLE:
    case UtpCallbackId::UTP_LOG:
      return true;
    default:
      return false;
  }
}

// Copies n bytes out of the elements, advancing them past what was taken.
void TakeFromElements(std::span<UtpIovec> elements, uint8_t* out, size_t n) {
  for (UtpIovec& element : elements) {
    if (n == 0) return;
    size_t part = std::min(n, element.length);
    if (part == 0) continue;
    std::memcpy(out, element.data, part);
    element.data += part;
    element.length -= part;
    out += part;
    n -= part;
  }
}

uint16_t PacketSeq(const UtpOutgoingPacket& packet) {
  return static_cast<uint16_t>(packet.bytes[16] << 8 | packet.bytes[17]);
}

}  // namespace

UTPSocket::UTPSocket(UtpContext* owner)
    : context(owner),
      opt_sndbuf(owner->opt_sndbuf),
      opt_rcvbuf(owner->opt_rcvbuf),
      target_delay(owner->target_delay),
      ssthresh(owner->opt_sndbuf) {}

void UTPSocket::Initialize(uint32_t seed, uint32_t receive_id, uint32_t send_id, const UtpAddress& address) {
  conn_seed = seed;
  conn_id_recv = receive_id;
  conn_id_send = send_id;
  state = UtpSocketState::IDLE;
  peer = address;
  named = true;
  uint64_t now = context->RefreshMilliseconds();
  last_got_packet = now;
  last_sent_packet = now;
  last_measured_delay = now + 0x70000000;
  average_sample_time = now + 5000;
  last_rwin_decay = now - 100;
  our_hist.Clear(now);
  their_hist.Clear(now);
  rtt_hist.Clear(now);
  average_delay = 0;
  current_delay_sum = 0;
  current_delay_samples = 0;
  average_delay_base = 0;
  clock_drift = 0;
  clock_drift_raw = 0;
  MtuReset();
  mtu_last = mtu_ceiling;
  context->Hash(this);
  max_window = PacketPayload();
}

uint32_t UTPSocket::PacketPayload() const {
  uint32_t mtu = mtu_last != 0 ? mtu_last : mtu_ceiling;
  return mtu - static_cast<uint32_t>(kUtpHeaderSize);
}

bool UTPSocket::WindowHasRoom(uint32_t bytes) {
  uint32_t limit = std::min({max_window, max_window_user, opt_sndbuf});
  if (cur_window_packets < kUtpMaxSendPackets && uint64_t{cur_window} + bytes <= limit) return true;
  last_maxed_out_window = context->current_ms;
  return false;
}

uint32_t UTPSocket::ReceiveWindow() {
  uint64_t buffered = Call({.id = UtpCallbackId::UTP_GET_READ_BUFFER_SIZE});
  return buffered < opt_rcvbuf ? static_cast<uint32_t>(opt_rcvbuf - buffered) : 0;
}

uint64_t UTPSocket::Call(UtpCallbackArguments arguments) {
  if (!callbacks_enabled && IsGated(arguments.id)) return 0;
  arguments.socket = this;
  return context->Call(arguments);
}

void UTPSocket::FireStateChange(UtpStateEvent event) {
  Call({.id = UtpCallbackId::UTP_ON_STATE_CHANGE, .state = event});
}

void UTPSocket::FireError(UtpError error) { Call({.id = UtpCallbackId::UTP_ON_ERROR, .error = error}); }

void UTPSocket::Report(UtpTrafficKind kind, bool send, size_t bytes) {
  if (!callbacks_enabled || !context->Registered(UtpCallbackId::UTP_ON_OVERHEAD_STATISTICS)) return;
  uint64_t overhead = Call({.id = UtpCallbackId::UTP_GET_UDP_OVERHEAD});
  Call({.id = UtpCallbackId::UTP_ON_OVERHEAD_STATISTICS,
        .send = send,
        .length = static_cast<size_t>(bytes + overhead),
        .traffic_kind = kind});
}

void UTPSocket::Log(UtpLogLevel level, std::string_view message) {
  bool on = level == UtpLogLevel::normal ? context->log_normal
            : level == UtpLogLevel::mtu  ? context->log_mtu
                                         : context->log_debug;
  if (!on || !callbacks_enabled) return;
  std::string line = FormatUtpLogLine(this, peer, conn_id_recv, message);
  Call({.buffer = std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(line.data()), line.size()),
        .id = UtpCallbackId::UTP_LOG});
}

void UTPSocket::Logf(UtpLogLevel level, const char* format, ...) {
  bool on = level == UtpLogLevel::normal ? context->log_normal
            : level == UtpLogLevel::mtu  ? context->log_mtu
                                         : context->log_debug;
  if (!on || !callbacks_enabled) return;
  char message[4096];
  va_list arguments;
  va_start(arguments, format);
  int length = std::vsnprintf(message, sizeof(message), format, arguments);
  va_end(arguments);
  if (length < 0) return;
  Log(level, std::string_view(message, std::min(static_cast<size_t>(length), sizeof(message) - 1)));
}

void UTPSocket::ScheduleDeferredAck() { context->AddDeferredAck(this); }

void UTPSocket::SendDatagram(std::span<uint8_t> datagram, UtpTrafficKind kind, uint32_t flags) {
  StampUtpTimes(datagram, static_cast<uint32_t>(context->Microseconds()), reply_micro);
  last_sent_packet = context->current_ms;
  ++stats.nxmit;
  stats.nbytes_xmit += datagram.size();
  if (kind == UtpTrafficKind::payload) {
    Report(UtpTrafficKind::header, true, kUtpHeaderSize);
  } else {
    Report(kind, true, datagram.size());
  }
  context->CountRaw(context->stats.nraw_send, datagram.size());
  ++context->sent_during_pass;
  sockaddr_storage storage;
  socklen_t length = peer.ToSockaddr(&storage);
  context->Call({.buffer = datagram,
                 .flags = flags,
                 .id = UtpCallbackId::UTP_SENDTO,
                 .address = reinterpret_cast<const sockaddr*>(&storage),
                 .address_length = length});
  context->RemoveDeferredAck(this);
}

void UTPSocket::SendAck(bool keep_alive) {
  last_rcv_win = ReceiveWindow();
  std::array<uint8_t, kUtpHeaderSize + 6> datagram{};
  bool selective = reorder_count > 0 && state < UtpSocketState::GOT_FIN;
  WriteUtpHeader(std::span<uint8_t, kUtpHeaderSize>(datagram.data(), kUtpHeaderSize),
                 {.type = UtpPacketType::ST_STATE,
                  .extension = selective ? UtpExtension::selective_ack : UtpExtension::none,
                  .connection_id = static_cast<uint16_t>(conn_id_send),
                  .window = last_rcv_win,
                  .seq_nr = seq_nr,
                  .ack_nr = static_cast<uint16_t>(keep_alive ? ack_nr - 1 : ack_nr)});
  size_t length = kUtpHeaderSize;
  if (selective) {
    datagram[20] = 0;
    datagram[21] = 4;
    size_t bits = std::min<size_t>(inbuf.capacity(), 30);
    for (size_t i = 0; i < bits; ++i) {
      if (inbuf.Get(static_cast<uint16_t>(ack_nr + 2 + i)) != nullptr) datagram[22 + i / 8] |= 1 << (i % 8);
    }
    length += 6;
  }
  SendDatagram(std::span<uint8_t>(datagram.data(), length), UtpTrafficKind::ack);
}

void UTPSocket::SendPacket(UtpOutgoingPacket& packet) {
  if (packet.transmissions == 0 || packet.need_resend) cur_window += packet.payload;
  packet.need_resend = false;
  WriteUtpAckNr(packet.bytes, ack_nr);
  packet.time_sent = context->Microseconds();
  uint32_t flags = 0;
  MtuOnSend(packet, PacketSeq(packet), &flags);
  UtpTrafficKind kind = state == UtpSocketState::SYN_SENT ? UtpTrafficKind::connect
                        : packet.transmissions == 0       ? UtpTrafficKind::payload
                                                          : UtpTrafficKind::retransmit;
  ++packet.transmissions;
  SendDatagram(packet.bytes, kind, flags);
}

void UTPSocket::QueuePacket(UtpPacketType type, size_t bytes, std::span<UtpIovec> elements) {
  uint64_t now = context->current_ms;
  if (cur_window_packets == 0) {
    retransmit_timeout = rto;
    rto_timeout = now + retransmit_timeout;
  }
  uint32_t payload_size = PacketPayload();
  do {
    UtpOutgoingPacket* packet = cur_window_packets > 0 ? outbuf.Get(static_cast<uint16_t>(seq_nr - 1)) : nullptr;
    bool append = packet != nullptr && packet->transmissions == 0 && packet->payload < payload_size;
    size_t added;
    if (append) {
      added = std::min<size_t>(bytes, payload_size - packet->payload);
    } else {
      added = std::min<size_t>(bytes, payload_size);
      outbuf.Reserve(seq_nr, cur_window_packets);
      auto fresh = std::make_unique<UtpOutgoingPacket>();
      fresh->bytes.resize(kUtpHeaderSize);
      packet = fresh.get();
      outbuf.Put(seq_nr, std::move(fresh));
      WriteUtpHeader(std::span<uint8_t, kUtpHeaderSize>(packet->bytes.data(), kUtpHeaderSize), {.seq_nr = seq_nr});
      ++seq_nr;
      ++cur_window_packets;
    }
    size_t at = packet->bytes.size();
    packet->bytes.resize(at + added);
    TakeFromElements(elements, packet->bytes.data() + at, added);
    packet->payload += static_cast<uint32_t>(added);
    bytes -= added;
    last_rcv_win = ReceiveWindow();
    UtpHeader header{.type = type,
                     .connection_id = static_cast<uint16_t>(conn_id_send),
                     .window = last_rcv_win,
                     .seq_nr = PacketSeq(*packet),
                     .ack_nr = ack_nr};
    WriteUtpHeader(std::span<uint8_t, kUtpHeaderSize>(packet->bytes.data(), kUtpHeaderSize), header);
  } while (bytes > 0);
  Flush();
}

void UTPSocket::Flush() {
  for (uint16_t i = static_cast<uint16_t>(seq_nr - cur_window_packets); i != seq_nr; ++i) {
    UtpOutgoingPacket* packet = outbuf.Get(i);
    if (packet == nullptr || (packet->transmissions > 0 && !packet->need_resend)) continue;
    if (!WindowHasRoom(PacketPayload())) break;
    bool newest = i == static_cast<uint16_t>(seq_nr - 1);
    if (newest && cur_window_packets > 1 && packet->payload < PacketPayload()) continue;
    SendPacket(*packet);
  }
}

void UTPSocket::Close() {
  uint64_t now = context->RefreshMilliseconds();
  callbacks_enabled = false;
  switch (state) {
    case UtpSocketState::SYN_SENT:
      state = UtpSocketState::DESTROY_DELAY;
      rto_timeout = now + std::min<uint64_t>(2 * retransmit_timeout, 60);
      break;
    case UtpSocketState::CONNECTED:
    case UtpSocketState::CONNECTED_FULL:
      state = UtpSocketState::FIN_SENT;
      QueuePacket(UtpPacketType::ST_FIN, 0, {});
      break;
    case UtpSocketState::GOT_FIN:
      state = UtpSocketState::DESTROY_DELAY;
      break;
    default:
      state = UtpSocketState::DESTROY;
      break;
  }
}

void UTPSocket::CheckTimeouts() {
  if (state == UtpSocketState::DESTROY) return;
  Flush();
  uint64_t now = context->current_ms;
  switch (state) {
    case UtpSocketState::SYN_SENT:
    case UtpSocketState::SYN_RECV:
    case UtpSocketState::CONNECTED:
    case UtpSocketState::CONNECTED_FULL:
    case UtpSocketState::FIN_SENT: {
      if (max_window_user == 0 && now >= zerowindow_time) max_window_user = kZeroWindowProbe;
      if (rto_timeout > 0 && now >= rto_timeout) {
        bool lost_probe = cur_window_packets == 1 && mtu_probe_size != 0 &&
                          mtu_probe_seq == static_cast<uint16_t>(seq_nr - 1);
        uint64_t new_timeout;
        if (lost_probe) {
          MtuProbeTimeout();
          new_timeout = retransmit_timeout;
        } else {
          mtu_probe_seq = 0;
          mtu_probe_size = 0;
          Log(UtpLogLevel::mtu, "MTU [TIMEOUT]");
          new_timeout = state == UtpSocketState::SYN_SENT ? retransmit_timeout : retransmit_timeout * 2;
        }
        if (state == UtpSocketState::SYN_RECV ||
            (retransmit_count > 3 &&
             (state == UtpSocketState::SYN_SENT || state == UtpSocketState::CONNECTED ||
              state == UtpSocketState::CONNECTED_FULL || state == UtpSocketState::FIN_SENT))) {
          state = state == UtpSocketState::SYN_RECV || state == UtpSocketState::FIN_SENT ? UtpSocketState::DESTROY
                                                                                         : UtpSocketState::RESET;
          FireError(UtpError::UTP_ETIMEDOUT);
          return;
        }
        retransmit_timeout = new_timeout;
        rto_timeout = now + new_timeout;
        if (!lost_probe) {
          duplicate_ack = 0;
          uint32_t payload = PacketPayload();
          if (cur_window_packets == 0 && max_window > payload) {
            max_window = std::max(max_window * 2 / 3, payload);
          } else {
            max_window = payload;
            slow_start = true;
          }
        }
        for (uint16_t i = static_cast<uint16_t>(seq_nr - cur_window_packets); i != seq_nr; ++i) {
          UtpOutgoingPacket* packet = outbuf.Get(i);
          if (packet == nullptr || packet->transmissions == 0 || packet->need_resend) continue;
          packet->need_resend = true;
          cur_window -= packet->payload;
        }
        if (cur_window_packets > 0) {
          ++retransmit_count;
          uint16_t oldest = static_cast<uint16_t>(seq_nr - cur_window_packets);
          Logf(UtpLogLevel::normal, "Packet timeout. Resend. seq_nr:%u. timeout:%u max_window:%u cur_window_packets:%d",
               oldest, static_cast<unsigned>(retransmit_timeout), max_window, cur_window_packets);
          fast_timeout = true;
          timeout_seq_nr = seq_nr;
          if (UtpOutgoingPacket* packet = outbuf.Get(oldest)) SendPacket(*packet);
        }
      }
      if (state == UtpSocketState::CONNECTED_FULL && WindowHasRoom(PacketPayload())) {
        state = UtpSocketState::CONNECTED;
        FireStateChange(UtpStateEvent::UTP_STATE_WRITABLE);
      }
      if ((state == UtpSocketState::CONNECTED || state == UtpSocketState::CONNECTED_FULL) &&
          now - last_sent_packet >= kKeepAliveMs) {
        SendAck(true);
      }
      break;
    }
    case UtpSocketState::GOT_FIN:
    case UtpSocketState::DESTROY_DELAY:
      if (rto_timeout > 0 && now >= rto_timeout) {
        state = state == UtpSocketState::DESTROY_DELAY ? UtpSocketState::DESTROY : UtpSocketState::RESET;
        if (cur_window_packets > 0) FireError(UtpError::UTP_ECONNRESET);
      }
      break;
    default:
      break;
  }
}

bool UTPSocket::HasWork() const {
  switch (state) {
    case UtpSocketState::CONNECTED:
      // A timeout with nothing in flight only shrinks the window; it can
      // wait for the owner's next pass.
      return cur_window_packets > 0 || ida != -1 || max_window_user == 0;
    case UtpSocketState::UNINITIALIZED:
    case UtpSocketState::IDLE:
    case UtpSocketState::RESET:
      // Nothing to send or time until the owner acts.
      return false;
    default:
      // Handshakes, closes, a full window and a socket to destroy.
      return true;
  }
}

int UTP_Connect(UTPSocket* socket, const sockaddr* address, socklen_t length) {
  if (socket == nullptr) return -1;
  std::optional<UtpAddress> peer = UtpAddress::FromSockaddr(address, length);
  if (socket->state != UtpSocketState::UNINITIALIZED || !peer) {
    socket->state = UtpSocketState::DESTROY;
    return -1;
  }
  UtpContext* context = socket->context;
  const std::optional<uint16_t> free_id = DrawFreeConnectionId(*context, *peer);
  if (!free_id) {
    socket->state = UtpSocketState::DESTROY;
    return -1;
  }
  const uint16_t seed = *free_id;
  socket->Initialize(seed, seed, static_cast<uint16_t>(seed + 1), *peer);
  socket->state = UtpSocketState::SYN_SENT;
  socket->Logf(UtpLogLevel::normal,
               "UTP_Connect conn_seed:%u packet_size:%u (B) target_delay:%u (ms) delay_history:%u "
               "delay_base_history:%u (minutes)",
               seed, 1435u, static_cast<unsigned>(socket->target_delay / 1000), 3u, 13u);
  uint64_t now = context->current_ms;
  socket->retransmit_timeout = kUtpInitialTimeoutMs;
  socket->rto_timeout = now + kUtpInitialTimeoutMs;
  socket->last_rcv_win = socket->ReceiveWindow();
  socket->seq_nr = static_cast<uint16_t>(context->Random());
  // Resends chosen from a selective acknowledgement must lie within 1,024 of
  // this number: it starts at the first packet, as an accepted socket's does.
  socket->fast_resend_seq_nr = socket->seq_nr;
  auto packet = std::make_unique<UtpOutgoingPacket>();
  packet->bytes.resize(kUtpHeaderSize);
  WriteUtpHeader(std::span<uint8_t, kUtpHeaderSize>(packet->bytes.data(), kUtpHeaderSize),
                 {.type = UtpPacketType::ST_SYN,
                  .connection_id = static_cast<uint16_t>(socket->conn_id_recv),
                  .window = socket->last_rcv_win,
                  .seq_nr = socket->seq_nr});
  UtpOutgoingPacket* syn = packet.get();
  socket->outbuf.Reserve(socket->seq_nr, socket->cur_window_packets);
  socket->outbuf.Put(socket->seq_nr, std::move(packet));
  ++socket->seq_nr;
  ++socket->cur_window_packets;
  socket->SendPacket(*syn);
  return 0;
}

size_t UTP_WriteV(UTPSocket* socket, std::span<UtpIovec> elements) {
  if (socket == nullptr) return 0;
  elements = elements.first(std::min<size_t>(elements.size(), 1024));
  size_t bytes = 0;
  for (const UtpIovec& element : elements) bytes += element.length;
  size_t taken = 0;
  socket->context->RefreshMilliseconds();
  while (socket->state == UtpSocketState::CONNECTED && taken < bytes) {
    size_t chunk = std::min<size_t>(bytes - taken, socket->PacketPayload());
    if (!socket->WindowHasRoom(static_cast<uint32_t>(chunk))) break;
    socket->QueuePacket(UtpPacketType::ST_DATA, chunk, elements);
    taken += chunk;
  }
  if (socket->state == UtpSocketState::CONNECTED && !socket->WindowHasRoom(socket->PacketPayload())) {
    socket->state = UtpSocketState::CONNECTED_FULL;
  }
  return taken;
}

void UTP_ReadDrained(UTPSocket* socket) {
  if (socket == nullptr || socket->state == UtpSocketState::UNINITIALIZED) return;
  uint32_t window = socket->ReceiveWindow();
  if (window <= socket->last_rcv_win) return;
  if (socket->last_rcv_win == 0) {
    socket->SendAck();
  } else {
    socket->context->RefreshMilliseconds();
    socket->ScheduleDeferredAck();
  }
}

void UTP_Close(UTPSocket* socket) {
  if (socket != nullptr) socket->Close();
}

}  // namespace zuza
