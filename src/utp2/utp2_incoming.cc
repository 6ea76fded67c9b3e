// A socket's handling of the datagrams that reach it: the handshake, resets,
// acknowledgements and data in and out of order.
#include <algorithm>

#include "utp2/utp2_context.h"
#include "utp2/utp2_socket.h"

namespace zuza {

namespace {

constexpr uint64_t kMaxAcceptRttUs = 150000;

bool IsConnected(Utp2SocketState state) {
  return state == Utp2SocketState::CONNECTED || state == Utp2SocketState::CONNECTED_FULL;
}

}  // namespace

void UTP2Socket::ProcessReset(uint32_t reset_seq, size_t size) {
  // A socket already failed or closed keeps its state: one that became
  // RESET after its owner closed it would never be deleted.
  if (state == Utp2SocketState::RESET || state == Utp2SocketState::DESTROY) return;
  if (state == Utp2SocketState::FIN_SENT) {
    state = Utp2SocketState::DESTROY;
    return;
  }
  bool connecting = state == Utp2SocketState::SYN_SENT;
  state = Utp2SocketState::RESET;
  Logf(Utp2LogLevel::normal, "got RESET nr=%u", reset_seq);
  Report(UtpTrafficKind::close, false, size);
  FireError(connecting ? Utp2Error::UTP2_ECONNREFUSED : Utp2Error::UTP2_ECONNRESET);
}

void UTP2Socket::Deliver(std::span<const uint8_t> payload) {
  if (payload.empty()) return;
  Call({.buffer = payload, .id = Utp2CallbackId::UTP2_ON_READ});
}

void UTP2Socket::ProcessIncoming(const Utp2Header& header, std::span<const uint8_t> datagram) {
  ++stats.nrecv;
  stats.nbytes_recv += datagram.size();
  context->RefreshMilliseconds();
  uint64_t now_us = context->Microseconds();
  const UtpPacketType type = header.type;
  const uint32_t seq = header.seq_nr;

  // After the peer's FIN the socket may still have data of its own on the
  // way: it goes on taking acknowledgements of it, and nothing else.
  const bool closed_to_it = state == Utp2SocketState::RESET || state == Utp2SocketState::DESTROY ||
                            (state == Utp2SocketState::GOT_FIN && type != UtpPacketType::ST_STATE);
  if (closed_to_it) {
    Logf(Utp2LogLevel::debug, "Got incoming packet after socket was closed: pk_type=%d, socket=%d",
         static_cast<int>(type), static_cast<int>(state));
    return;
  }
  if (state == Utp2SocketState::SYN_RECV && type == UtpPacketType::ST_SYN) {
    if (Utp2SeqBefore(seq, ack_nr + 1)) {
      ++stats.nduprecv;
      Logf(Utp2LogLevel::debug, "Got old Packet/Ack %u/%u", seq, ack_nr);
      send_ack();
    } else {
      Logf(Utp2LogLevel::debug, "got SYN with different nr=%u while in SYN_RECV state", seq);
    }
    return;
  }
  if (AcknowledgesUnsent(header.ack_nr)) {
    Logf(Utp2LogLevel::debug, "got packet with invalid ack_nr=%u, last seq_nr=%u", header.ack_nr, last_first_sent);
    return;
  }
  std::optional<Utp2MissingList> missing;
  if ((header.flags & kUtp2MissingList) != 0) {
    Utp2MissingListParse parse = ParseUtp2MissingList(datagram);
    if (!parse.list) {
      unsigned size = static_cast<unsigned>(datagram.size());
      if (parse.error == Utp2MissingListError::shorter_than_header) {
        Logf(Utp2LogLevel::debug, "invalid size (%u) of selective ack (%u) (less than header)", size, 0u);
      } else {
        Logf(Utp2LogLevel::debug, "invalid size (%u) of selective ack (%u) (%u < %u)", size, unsigned{parse.count},
             size, static_cast<unsigned>(kUtp2MissingListHeaderSize + 2 * size_t{parse.count}));
      }
      return;
    }
    if (AcknowledgesUnsent(parse.list->upper_bound)) {
      Logf(Utp2LogLevel::debug, "got selective ack with invalid upper bound=%u, last seq_nr=%u",
           parse.list->upper_bound, last_first_sent);
      return;
    }
    ++stats.selective_acks;
    missing = parse.list;
  }

  if (state == Utp2SocketState::SYN_SENT) {
    if (type == UtpPacketType::ST_STATE && header.ack_nr == seq_nr - 1) {
      uint64_t rtt = now_us - start_time;
      ack_nr = highest_received = seq - 1;
      pending_acks = 0;
      state = Utp2SocketState::CONNECTED;
      min_rtt = srtt = rtt;
      Logf(Utp2LogLevel::normal, "outgoing handshake completed, initial rtt = %llu, nr=%u",
           static_cast<unsigned long long>(rtt), seq);
      if (context->Registered(Utp2CallbackId::UTP2_ON_CONNECT)) {
        Call({.id = Utp2CallbackId::UTP2_ON_CONNECT});
      } else {
        FireStateChange(Utp2StateEvent::UTP2_STATE_CONNECT);
      }
      process_ack(header.ack_nr, {});
    } else {
      Logf(Utp2LogLevel::debug, "got invalid SYN-ACK seq_nr=%u", seq);
    }
    return;
  }

  if (Utp2SeqBefore(seq, ack_nr + 1)) {
    ++stats.nduprecv;
    Logf(Utp2LogLevel::debug, "Got old Packet/Ack %u/%u", seq, ack_nr);
    if (IsConnected(state)) {
      ++pending_acks;
    } else {
      send_ack();
    }
    return;
  }

  if (state == Utp2SocketState::SYN_RECV) {
    if (type == UtpPacketType::ST_FIN) {
      if (seq == ack_nr + 1) {
        ack_nr = seq;
        send_ack();
        state = Utp2SocketState::GOT_FIN;
        FireStateChange(Utp2StateEvent::UTP2_STATE_EOF);
        Logf(Utp2LogLevel::normal, "got FIN nr=%u while in SYN_RECV state", seq);
      } else {
        Logf(Utp2LogLevel::normal, "got unordered FIN nr=%u while in SYN_RECV state", seq);
      }
      return;
    }
    if (type == UtpPacketType::ST_STATE) {
      Log(Utp2LogLevel::debug, "got unexpected ST_STATE while in SYN_RECV state");
      return;
    }
    state = Utp2SocketState::CONNECTED;
    uint64_t rtt = std::min(now_us - start_time, kMaxAcceptRttUs);
    min_rtt = srtt = rtt;
    Logf(Utp2LogLevel::normal, "incoming handshake completed, initial rtt = %llu, nr=%u",
         static_cast<unsigned long long>(rtt), seq);
    process_ack(header.ack_nr, {});
  } else if (type == UtpPacketType::ST_STATE && (header.flags & kUtp2EchoRequest) != 0) {
    SendDatagram(BuildUtp2Datagram({.type = UtpPacketType::ST_STATE,
                                    .flags = kUtp2EchoReply,
                                    .connection_id = static_cast<uint16_t>(conn_id_send),
                                    .seq_nr = seq_nr,
                                    .ack_nr = seq}),
                 UtpTrafficKind::ack);
    return;
  } else if (type == UtpPacketType::ST_STATE && missing) {
    process_selective_ack(header.ack_nr, *missing);
  } else {
    process_ack(header.ack_nr, {});
  }

  // Closing ends here only once the FIN and every byte before it have left
  // and been acknowledged.
  if (state == Utp2SocketState::FIN_SENT && in_flight.empty() && send_queue.empty()) {
    state = Utp2SocketState::DESTROY;
    return;
  }
  if (send_queue.size() == 1 && send_queue.front()->transmissions == 0 && SendPacket(*send_queue.front())) {
    uint32_t sent = send_queue.front()->seq_nr;
    in_flight[sent] = std::move(send_queue.front());
    send_queue.pop_front();
  }
  if (type == UtpPacketType::ST_STATE) return;

  if (type == UtpPacketType::ST_FIN && !got_fin) {
    got_fin = true;
    eof_pkt = seq;
    Logf(Utp2LogLevel::normal, "got FIN nr=%u", seq);
  }
  if (got_fin && Utp2SeqBefore(eof_pkt, seq)) return;

  ++pending_acks;
  if (state == Utp2SocketState::FIN_SENT) {
    ack_nr = highest_received = seq;
    return;
  }
  if (seq - ack_nr >= kUtp2ReceiveWindow) {
    ++stats.bitmap_drops;
    return;
  }
  if (ReceivedBit(seq)) {
    ++stats.nduprecv;
    Logf(Utp2LogLevel::debug, "Got dup packet/ack %u/%u", seq, ack_nr);
    return;
  }
  if (Utp2SeqBefore(highest_received, seq)) highest_received = seq;

  std::span<const uint8_t> payload = datagram.subspan(kUtp2HeaderSize);
  if (seq == ack_nr + 1) {
    ack_nr = seq;
    SetReceivedBit(seq, false);
    Deliver(payload);
    process_unordered_packets();
  } else if (held_bytes + payload.size() > kUtp2MaxHeldBytes) {
    ++stats.bitmap_drops;
  } else if (held.find(seq) == held.end()) {
    held.emplace(seq, std::vector<uint8_t>(payload.begin(), payload.end()));
    held_bytes += payload.size();
    SetReceivedBit(seq, true);
  }
}

void UTP2Socket::process_unordered_packets() {
  unsigned long count = 0;
  for (;;) {
    if (got_fin && eof_pkt == ack_nr) {
      // The owner may have closed the socket while reading: it stays closing.
      if (IsConnected(state)) {
        state = Utp2SocketState::GOT_FIN;
        FireStateChange(Utp2StateEvent::UTP2_STATE_EOF);
      }
      break;
    }
    auto it = held.find(ack_nr + 1);
    if (it == held.end()) break;
    std::vector<uint8_t> payload = std::move(it->second);
    held.erase(it);
    held_bytes -= payload.size();
    ++ack_nr;
    SetReceivedBit(ack_nr, false);
    ++count;
    Deliver(payload);
  }
  if (count > 0) Logf(Utp2LogLevel::debug, "%s() count=%lu, seq_nr=%u", "process_unordered_packets", count, ack_nr);
}

}  // namespace zuza
