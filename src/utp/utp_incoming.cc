// A datagram that arrived for a socket: validation, acknowledgement of what
// was sent, in-order delivery and the reorder buffer.

#include <algorithm>

#include "utp/utp_context.h"
#include "utp/utp_socket.h"

namespace zuza {

namespace {

constexpr size_t kMaxResendCandidates = 128;
constexpr size_t kResendCandidatesTrim = 126;
constexpr int kMaxSelectiveResends = 4;
constexpr uint8_t kDuplicateAcksBeforeResend = 3;
// How long a zero window the peer advertised holds before a probe.
constexpr uint64_t kZeroWindowMs = 15000;

bool IsSet(std::span<const uint8_t> mask, int bit) { return (mask[bit / 8] >> (bit % 8) & 1) != 0; }

// Datagrams that must follow a resend, so that the peer's answers to them
// tell whether it arrived: with one, a loss of it or of its answer would
// leave nothing but the timeout.
constexpr uint16_t kProbeFollowers = 2;
// The timestamp-difference value that carries no sample.
constexpr uint32_t kNoDelaySample = 0x7FFFFFFF;

}  // namespace

bool UTPSocket::ResentAndLostAgain(const UtpOutgoingPacket* packet, std::optional<uint32_t> trigger_sent_us) const {
  if (packet == nullptr || packet->transmissions < 2 || !trigger_sent_us) return false;
  // The peer still lacks it after a datagram we sent later reached it: on
  // a path that keeps order, the resend was lost too.
  return static_cast<int32_t>(*trigger_sent_us - static_cast<uint32_t>(packet->time_sent)) > 0;
}

void UTPSocket::ProbeBehindResend(uint16_t oldest, uint64_t answer_us) {
  const UtpOutgoingPacket* hole = outbuf.Get(oldest);
  if (hole == nullptr || hole->transmissions < 2) return;
  // A resend made in answer to this very acknowledgement is followed by
  // whatever new data the owner writes now, unless the window is full.
  if (hole->time_sent >= answer_us && WindowHasRoom(PacketPayload())) return;
  uint16_t followers = 0;
  UtpOutgoingPacket* probe = nullptr;
  for (uint16_t seq = static_cast<uint16_t>(seq_nr - 1); seq != oldest; --seq) {
    UtpOutgoingPacket* packet = outbuf.Get(seq);
    if (packet == nullptr || packet->transmissions == 0 || packet->need_resend) continue;
    if (packet->time_sent <= hole->time_sent) {
      probe = packet;
      break;
    }
    if (++followers == kProbeFollowers) return;
  }
  if (probe == nullptr) return;
  ++stats.rexmit;
  SendPacket(*probe);
}

void UTPSocket::ProcessReset(size_t size) {
  bool was_syn_sent = state == UtpSocketState::SYN_SENT;
  state = state == UtpSocketState::DESTROY_DELAY || state == UtpSocketState::FIN_SENT ||
                  state == UtpSocketState::DESTROY
              ? UtpSocketState::DESTROY
              : UtpSocketState::RESET;
  Report(UtpTrafficKind::close, false, size);
  FireError(was_syn_sent ? UtpError::UTP_ECONNREFUSED : UtpError::UTP_ECONNRESET);
}

void UTPSocket::CountAcked(uint16_t seq, size_t* acked_bytes, std::optional<uint64_t>* min_rtt_us) {
  const UtpOutgoingPacket* packet = outbuf.Get(seq);
  if (packet == nullptr || packet->transmissions == 0) return;
  *acked_bytes += packet->payload;
  if (mtu_probe_size != 0 && seq == mtu_probe_seq) MtuProbeAcked();
  uint64_t now_us = context->Microseconds();
  uint64_t rtt_us = packet->time_sent < now_us ? now_us - packet->time_sent : 50000;
  *min_rtt_us = std::min(min_rtt_us->value_or(rtt_us), rtt_us);
}

bool UTPSocket::AckPacket(uint16_t seq) {
  UtpOutgoingPacket* packet = outbuf.Get(seq);
  if (packet == nullptr) return true;
  if (packet->transmissions == 0) return false;
  if (packet->transmissions == 1) UpdateRoundTrip(*packet);
  retransmit_timeout = rto;
  rto_timeout = context->current_ms + retransmit_timeout;
  if (!packet->need_resend) cur_window -= packet->payload;
  retransmit_count = 0;
  outbuf.Take(seq);
  return true;
}

size_t UTPSocket::ProcessIncoming(const UtpDatagram& datagram, bool syn_of_accept) {
  const UtpHeader& header = datagram.header;
  ++stats.nrecv;
  stats.nbytes_recv += datagram.size;
  context->CountRaw(context->stats.nraw_recv, datagram.size);
  uint64_t now = context->RefreshMilliseconds();

  if (!(syn_of_accept && state == UtpSocketState::SYN_RECV)) {
    uint16_t last_sent = static_cast<uint16_t>(seq_nr - 1);
    uint16_t slack = static_cast<uint16_t>(std::max(cur_window_packets + 3, 3));
    if (SeqBefore(last_sent, header.ack_nr) || SeqBefore(header.ack_nr, static_cast<uint16_t>(last_sent - slack))) {
      return 0;
    }
  }
  if (datagram.extension_bits) extensions = datagram.extension_bits;
  if (state == UtpSocketState::SYN_SENT) ack_nr = static_cast<uint16_t>(header.seq_nr - 1);
  last_got_packet = now;
  if (syn_of_accept) return 0;

  uint16_t d = static_cast<uint16_t>(header.seq_nr - ack_nr - 1);
  if (d >= kUtpReorderLimit) {
    if (d >= 0x10000 - kUtpReorderLimit && header.type != UtpPacketType::ST_STATE) ScheduleDeferredAck();
    return 0;
  }

  uint16_t oldest = static_cast<uint16_t>(seq_nr - cur_window_packets);
  uint16_t acks = static_cast<uint16_t>(header.ack_nr - static_cast<uint16_t>(oldest - 1));
  if (acks > cur_window_packets) acks = 0;

  if (cur_window_packets > 0 && header.ack_nr == static_cast<uint16_t>(oldest - 1)) {
    if (duplicate_ack < 255) ++duplicate_ack;
    if (duplicate_ack == kDuplicateAcksBeforeResend) MtuDuplicateAck(header.ack_nr);
  } else {
    duplicate_ack = 0;
  }

  size_t acked_bytes = 0;
  std::optional<uint64_t> min_rtt_us;
  for (uint16_t i = 0; i < acks; ++i) CountAcked(static_cast<uint16_t>(oldest + i), &acked_bytes, &min_rtt_us);
  std::span<const uint8_t> mask = datagram.selective_ack;
  for (int i = 0; i < static_cast<int>(mask.size()) * 8; ++i) {
    uint16_t v = static_cast<uint16_t>(header.ack_nr + 2 + i);
    if (cur_window_packets > 0 && IsSet(mask, i) && static_cast<uint16_t>(seq_nr - v - 1) < static_cast<uint16_t>(cur_window_packets - 1)) {
      CountAcked(v, &acked_bytes, &min_rtt_us);
    }
  }

  TakeDelaySamples(header, min_rtt_us, acked_bytes);

  max_window_user = header.window;
  if (max_window_user == 0) zerowindow_time = now + kZeroWindowMs;

  if (header.type == UtpPacketType::ST_DATA && state == UtpSocketState::SYN_RECV) {
    state = UtpSocketState::CONNECTED;
  } else if (header.type == UtpPacketType::ST_STATE && state == UtpSocketState::SYN_SENT) {
    state = UtpSocketState::CONNECTED;
    if (context->Registered(UtpCallbackId::UTP_ON_CONNECT)) {
      Call({.id = UtpCallbackId::UTP_ON_CONNECT});
    } else {
      FireStateChange(UtpStateEvent::UTP_STATE_CONNECT);
    }
  } else if (state == UtpSocketState::FIN_SENT && acks == cur_window_packets) {
    state = UtpSocketState::DESTROY;
  }

  if (SeqBefore(fast_resend_seq_nr, static_cast<uint16_t>(header.ack_nr + 1))) {
    fast_resend_seq_nr = static_cast<uint16_t>(header.ack_nr + 1);
  }

  for (uint16_t i = 0; i < acks && cur_window_packets > 0; ++i) {
    if (!AckPacket(static_cast<uint16_t>(seq_nr - cur_window_packets))) break;
    --cur_window_packets;
  }
  while (cur_window_packets > 0 && outbuf.Get(static_cast<uint16_t>(seq_nr - cur_window_packets)) == nullptr) {
    --cur_window_packets;
  }
  if (cur_window_packets == 1) {
    UtpOutgoingPacket* last = outbuf.Get(static_cast<uint16_t>(seq_nr - 1));
    if (last != nullptr && last->transmissions == 0) SendPacket(*last);
  }

  if (fast_timeout) {
    uint16_t front = static_cast<uint16_t>(seq_nr - cur_window_packets);
    if (front != fast_resend_seq_nr) {
      fast_timeout = false;
    } else if (UtpOutgoingPacket* packet = outbuf.Get(front); packet != nullptr && packet->transmissions > 0) {
      ++stats.fastrexmit;
      ++fast_resend_seq_nr;
      SendPacket(*packet);
    }
  }

  if (!mask.empty() && cur_window_packets > 0) {
    // The acknowledgement echoes, beside its own sending time, the delay of
    // the newest datagram that reached the peer: their difference is when
    // we sent that datagram (later by the time the peer held the
    // acknowledgement back), on our clock.
    std::optional<uint32_t> trigger_sent_us;
    if (header.timestamp != 0 && header.timestamp_difference != 0 && header.timestamp_difference != kNoDelaySample) {
      trigger_sent_us = header.timestamp - header.timestamp_difference;
    }
    ProcessSelectiveAck(header.ack_nr, mask, trigger_sent_us);
  }

  if (state == UtpSocketState::CONNECTED_FULL && WindowHasRoom(PacketPayload())) {
    state = UtpSocketState::CONNECTED;
    FireStateChange(UtpStateEvent::UTP_STATE_WRITABLE);
  }

  if (header.type == UtpPacketType::ST_STATE) return 0;
  if (state != UtpSocketState::CONNECTED && state != UtpSocketState::CONNECTED_FULL &&
      state != UtpSocketState::FIN_SENT) {
    return 0;
  }

  if (header.type == UtpPacketType::ST_FIN && !got_fin) {
    got_fin = true;
    eof_pkt = header.seq_nr;
  }

  if (d == 0) {
    if (!datagram.payload.empty() && state != UtpSocketState::FIN_SENT) {
      Call({.buffer = datagram.payload, .id = UtpCallbackId::UTP_ON_READ});
    }
    ++ack_nr;
    while (true) {
      if (got_fin && eof_pkt == ack_nr) {
        if (state != UtpSocketState::FIN_SENT) {
          state = UtpSocketState::GOT_FIN;
          rto_timeout = context->current_ms + std::min<uint64_t>(3 * uint64_t{rto}, 60);
          FireStateChange(UtpStateEvent::UTP_STATE_EOF);
        }
        SendAck();
        reorder_count = 0;
        break;
      }
      std::unique_ptr<std::vector<uint8_t>> held = inbuf.Take(static_cast<uint16_t>(ack_nr + 1));
      if (held == nullptr) break;
      if (!held->empty() && state != UtpSocketState::FIN_SENT) {
        Call({.buffer = *held, .id = UtpCallbackId::UTP_ON_READ});
      }
      ++ack_nr;
      if (reorder_count > 0) --reorder_count;
    }
    AcknowledgeArrival();
    return datagram.payload.size();
  }

  if (got_fin && header.seq_nr > eof_pkt) return 0;
  uint16_t seq = header.seq_nr;
  inbuf.Reserve(seq, d);
  if (inbuf.Get(seq) != nullptr) {
    // Answered all the same: the sender learns from the answer to a packet
    // it sent again whether what it resent before has arrived.
    ++stats.nduprecv;
    AcknowledgeArrival();
    return 0;
  }
  inbuf.Put(seq, std::make_unique<std::vector<uint8_t>>(datagram.payload.begin(), datagram.payload.end()));
  ++reorder_count;
  AcknowledgeArrival();
  return datagram.payload.size();
}

void UTPSocket::AcknowledgeArrival() {
  // While packets are missing every arrival is answered at once: the
  // sender's recovery waits on these answers, and with its window full
  // one lost answer for a whole batch would leave it nothing to go on
  // until its timeout.
  if (reorder_count > 0) {
    SendAck();
  } else {
    ScheduleDeferredAck();
  }
}

void UTPSocket::ProcessSelectiveAck(uint16_t ack, std::span<const uint8_t> mask,
                                    std::optional<uint32_t> trigger_sent_us) {
  uint16_t base = static_cast<uint16_t>(ack + 2);
  const uint64_t answer_us = context->Microseconds();
  std::vector<uint16_t> candidates;
  int count = 0;
  auto consider = [&](uint16_t v) {
    // A resend the peer still lacks after a later datagram reached it is
    // lost, however few packets beyond it arrived; a packet never resent
    // needs three of them.
    if (static_cast<uint16_t>(v - fast_resend_seq_nr) > kUtpReorderLimit) {
      if (!ResentAndLostAgain(outbuf.Get(v), trigger_sent_us)) return;
    } else if (count < kDuplicateAcksBeforeResend) {
      return;
    }
    if (candidates.size() == kResendCandidatesTrim) {
      candidates.erase(candidates.begin(), candidates.begin() + kMaxResendCandidates / 2);
    }
    candidates.push_back(v);
  };
  for (int i = static_cast<int>(mask.size()) * 8 - 1; i >= -1; --i) {
    uint16_t v = static_cast<uint16_t>(base + i);
    if (static_cast<uint16_t>(seq_nr - v - 1) >= static_cast<uint16_t>(cur_window_packets - 1)) continue;
    bool set = i >= 0 && IsSet(mask, i);
    if (set) ++count;
    UtpOutgoingPacket* packet = outbuf.Get(v);
    if (packet == nullptr || packet->transmissions == 0) continue;
    if (set) {
      AckPacket(v);
    } else {
      consider(v);
    }
  }
  consider(static_cast<uint16_t>(base - 1));
  int sent = 0;
  while (!candidates.empty() && sent < kMaxSelectiveResends) {
    uint16_t v = candidates.back();
    candidates.pop_back();
    UtpOutgoingPacket* packet = outbuf.Get(v);
    if (packet == nullptr) continue;
    Logf(UtpLogLevel::normal, "Packet %u lost. Resending", v);
    ++stats.rexmit;
    SendPacket(*packet);
    // A packet resent again lies behind the number; it stays.
    if (!SeqBefore(static_cast<uint16_t>(v + 1), fast_resend_seq_nr)) fast_resend_seq_nr = static_cast<uint16_t>(v + 1);
    ++sent;
  }
  if (sent > 0) DecayWindow();
  ProbeBehindResend(static_cast<uint16_t>(base - 1), answer_us);
  duplicate_ack = static_cast<uint8_t>(std::min(count, 255));
}

}  // namespace zuza
