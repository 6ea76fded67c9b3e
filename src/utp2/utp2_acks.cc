// Acknowledgements both ways: the plain and the missing-list forms a
// receiver sends, and the sender's processing of them (freeing what
// arrived, putting lost packets back at the front of the send queue, round
// trip and controller samples).
#include <algorithm>
#include <vector>

#include "utp2/utp2_context.h"
#include "utp2/utp2_socket.h"

namespace zuza {

void UTP2Socket::send_ack() {
  SendDatagram(BuildUtp2Datagram({.type = UtpPacketType::ST_STATE,
                                  .connection_id = static_cast<uint16_t>(conn_id_send),
                                  .seq_nr = seq_nr,
                                  .ack_nr = ack_nr}),
               UtpTrafficKind::ack);
  Logf(Utp2LogLevel::debug, "%s: ack: %u seq: %u", "send_ack", ack_nr, seq_nr);
}

void UTP2Socket::send_ack2() {
  uint32_t span = Utp2SeqBefore(ack_nr, highest_received) ? std::min(highest_received - ack_nr, kUtp2MaxMissingSpan) : 0;
  uint32_t upper_bound = ack_nr + span;
  std::vector<uint16_t> entries;
  for (uint32_t offset = 1; offset <= span; ++offset) {
    if (ReceivedBit(ack_nr + offset)) continue;
    entries.push_back(static_cast<uint16_t>(offset));
    if (entries.size() == kUtp2MaxMissingEntries) {
      upper_bound = ack_nr + offset;
      break;
    }
  }
  SendDatagram(BuildUtp2MissingList({.type = UtpPacketType::ST_STATE,
                                     .connection_id = static_cast<uint16_t>(conn_id_send),
                                     .seq_nr = seq_nr,
                                     .ack_nr = ack_nr},
                                    upper_bound, entries),
               UtpTrafficKind::ack);
  Logf(Utp2LogLevel::debug, "%s(): unordered_seq_nr %u, ack_nr %u, ack window %u, offset_len %u, inbuf %u",
       "send_ack2", highest_received, ack_nr, upper_bound - ack_nr, static_cast<unsigned>(entries.size()),
       static_cast<unsigned>(held.size()));
  last_ack_time = context->Microseconds();
  pending_acks = 0;
}

bool UTP2Socket::AcknowledgesUnsent(uint32_t ack) const { return Utp2SeqBefore(last_first_sent, ack); }

int64_t UTP2Socket::process_ack(uint32_t ack, const std::unordered_set<uint32_t>& missing) {
  uint64_t now = context->Microseconds();
  bool acknowledged = false;
  // The sample: the packet sent once whose acknowledgement took longest.
  int64_t delay = -1;
  Utp2Packet sample;
  for (auto it = in_flight.begin(); it != in_flight.end() && !Utp2SeqBefore(ack, it->first);) {
    if (missing.contains(it->first)) {
      ++it;
      continue;
    }
    const Utp2Packet& packet = *it->second;
    ++stats.acked;
    acknowledged = true;
    if (packet.transmissions == 1) {
      int64_t taken = static_cast<int64_t>(std::min<uint64_t>(now - packet.time_sent, INT64_MAX));
      if (taken > delay) {
        delay = taken;
        sample.seq_nr = packet.seq_nr;
        sample.lost_at_send = packet.lost_at_send;
        sample.acked_at_send = packet.acked_at_send;
        sample.in_flight_at_send = packet.in_flight_at_send;
      }
    }
    it = in_flight.erase(it);
  }
  for (auto it = send_queue.begin(); it != send_queue.end() && !Utp2SeqBefore(ack, (*it)->seq_nr);) {
    if (missing.contains((*it)->seq_nr)) {
      ++it;
      continue;
    }
    ++stats.acked;
    acknowledged = true;
    it = send_queue.erase(it);
  }
  if (send_queue.empty() && in_flight.empty()) {
    if (acknowledged) {
      rto_deadline = 0;
      if (state != Utp2SocketState::FIN_SENT) FireStateChange(Utp2StateEvent::UTP2_STATE_DRAINED);
    }
  } else {
    ArmTimer();
    timeouts = 0;
  }
  if (delay >= 0) {
    congestion->OnAckSample(last_first_sent + 1 - sample.seq_nr, stats.acked - sample.acked_at_send,
                            stats.lost - sample.lost_at_send, static_cast<uint64_t>(delay), sample.in_flight_at_send);
  }
  Logf(Utp2LogLevel::debug, "%s() pk_ack_nr=%u", "process_ack", ack);
  return delay;
}

bool UTP2Socket::IsLost(const Utp2Packet& packet) const {
  uint64_t since = context->Microseconds() - packet.time_sent;
  return packet.transmissions == 1 || (packet.transmissions == 2 && since > 2 * srtt) ||
         (packet.transmissions >= 3 && since > srtt);
}

void UTP2Socket::process_selective_ack(uint32_t ack, const Utp2MissingList& list) {
  if (!selective_ack_seen) {
    selective_ack_seen = true;
    last_selective_ack = ack;
  }
  uint32_t upper_bound = list.upper_bound;
  if (Utp2SeqBefore(upper_bound, last_selective_ack)) {
    Logf(Utp2LogLevel::debug,
         "%s() out of order selective ack (%u) - acks_ceil: %u, window: %u, last_selective_ack_nr: %u",
         "process_selective_ack", ack, upper_bound, upper_bound - ack, last_selective_ack);
    return;
  }
  congestion->SetTimedOut(false);
  last_selective_ack = upper_bound;
  overflow = list.count() > kUtp2MaxMissingEntries - 1 || upper_bound - ack == kUtp2MaxMissingSpan;
  congestion->SetOverflow(overflow);

  std::unordered_set<uint32_t> missing;
  for (size_t i = list.count(); i-- > 0;) {
    uint32_t seq = ack + list.entry(i);
    missing.insert(seq);
    auto it = in_flight.find(seq);
    if (it != in_flight.end() && IsLost(*it->second)) {
      send_queue.push_front(std::move(it->second));
      in_flight.erase(it);
      ++stats.lost;
    }
  }
  uint32_t acked_before = stats.acked;
  int64_t delay = process_ack(upper_bound, missing);
  if (delay > 0 && !overflow) {
    uint64_t sum = static_cast<uint64_t>(delay) + 7 * srtt;
    srtt = sum / 8;
    min_rtt = std::min(min_rtt, static_cast<uint64_t>(delay));
    rto = std::max<uint64_t>(1000, sum / 2000);
  }
  Logf(Utp2LogLevel::debug,
       "selack - ack=%u, acked=%u, upper_bound=%u, ack_window=%u, lost=%d, seq=%u, overflow=%d, rtt=%llu/%lluus, "
       "send_queue=%u, in_flight=%u, %s",
       ack, stats.acked - acked_before, upper_bound, upper_bound - ack, static_cast<int>(list.count()), seq_nr,
       overflow ? 1 : 0, static_cast<unsigned long long>(min_rtt), static_cast<unsigned long long>(srtt),
       static_cast<unsigned>(send_queue.size()), static_cast<unsigned>(in_flight.size()), congestion->Dump().c_str());
}

}  // namespace zuza
