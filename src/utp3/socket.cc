#include "utp3/socket.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <optional>
#include <stdexcept>
#include <utility>

#include "arena/arena_block.h"
#include "arena/span_ownership.h"
#include "utp3/context.h"

namespace zuza {

namespace Utp3 {

namespace {

constexpr uint64_t kServiceBlockSize = 1048576;

// The reset header the receive path puts before a peer's Reset among the
// incoming acknowledgements, so that the send queue drops what it holds.
constexpr std::array<uint8_t, kPacketHeaderSize> kResetHeader = {static_cast<uint8_t>(PktType::Reset)};

// One more reference to the datagram in buffer's block; none for a buffer
// outside an arena block, which cannot be shared.
std::optional<Arena::Ptr> Share(const Arena::Ptr& buffer, std::span<uint8_t> datagram) {
  if (!buffer.block()) return std::nullopt;
  buffer.block()->AddUses(1);
  return Arena::Ptr(datagram.data(), buffer.block(), SpanOwnership::kNotOwned);
}

uint16_t LengthField(uint64_t value) {
  return static_cast<uint16_t>(std::min<uint64_t>(value, std::numeric_limits<uint16_t>::max()));
}

// A control packet (Syn, SynAck, Fin) numbered from next, written into span.
OutgoingPacket BuildControl(SequenceNumber& next, Arena::Ptr span, PktType type, uint16_t connection_id,
                            uint16_t length, uint32_t a) {
  PacketHeader header;
  header.set_type(type);
  header.set_connection_id(connection_id);
  header.set_sequence_number(next);
  header.set_length(length);
  header.set_a(a);
  std::memcpy(span.data(), header.bytes().data(), kPacketHeaderSize);
  OutgoingPacket packet;
  packet.buffer = std::move(span);
  packet.sequence = next++;
  packet.flags = OutgoingPacket::KindFlags(type);
  return packet;
}

// The datagram a queued packet sends, from its kind index and header.
std::span<const uint8_t> PacketDatagram(const OutgoingPacket& packet) {
  const uint8_t* bytes = packet.buffer.data();
  const PacketHeader header(std::span<const uint8_t, kPacketHeaderSize>(bytes, kPacketHeaderSize));
  size_t length = kPacketHeaderSize;
  switch (packet.kind_index()) {
    case OutgoingPacket::KindFlags(PktType::Data) >> 3:
      length += header.length();
      break;
    case OutgoingPacket::KindFlags(PktType::Syn) >> 3:
    case OutgoingPacket::KindFlags(PktType::SynAck) >> 3:
      length += header.extension_length();
      break;
    case OutgoingPacket::KindFlags(PktType::Ack) >> 3:
    case OutgoingPacket::KindFlags(PktType::SackBitmap) >> 3:
    case OutgoingPacket::KindFlags(PktType::SackRuns) >> 3:
    case OutgoingPacket::KindFlags(PktType::SackBloom) >> 3:
    case OutgoingPacket::KindFlags(PktType::SackRunsLast) >> 3:
      length += header.extension_length() + header.length();
      break;
    default:
      break;
  }
  return {bytes, length};
}

void StoreMax(std::atomic<uint64_t>& counter, uint64_t value) {
  uint64_t current = counter.load(std::memory_order_relaxed);
  while (current < value && !counter.compare_exchange_weak(current, value, std::memory_order_relaxed)) {
  }
}

const SocketConfig& CheckedConfig(const SocketConfig& config) {
  if (config.max_send_threads > Socket::kMaxSendThreads)
    throw std::runtime_error("that many threads not supported");
  return config;
}

}  // namespace

void DummyEventHandler::OnData(std::span<RecvChunk> chunks) {
  for (RecvChunk& chunk : chunks) chunk.buffer.Reset();
}

Socket::Socket(const SocketConfig& config, const ContextConfig& context_config, const SockAddr& remote,
               uint16_t connection_id, Context& context)
    : config_(CheckedConfig(config)),
      rate_(rtt_, config_),
      service_spans_(SpanAlloc::InitFixed("SocketServicePkts", kServiceBlockSize)),
      timer_(rtt_),
      send_queue_(config_, context_config, rtt_, rate_),
      acks_(config_),
      recv_queue_(config_),
      service_queue_(config_.initial_recv_buf_pkts, config_.max_recv_buf_pkts),
      incoming_acks_(config_.initial_recv_buf_pkts, config_.max_recv_buf_pkts),
      bitmap_(config_),
      connection_id_(connection_id),
      remote_(remote),
      packet_size_(config_.max_payload_size) {
  state_ = GetSocketState(SocketStateIndex::Disconnected);
  context_ = &context;
  SetEventHandler(nullptr);
  for (size_t i = 0; i < config_.max_send_threads; ++i)
    rings_.push_back(
        std::make_unique<SendBatchRing>(i, config_, context_config, remote_, i == 0 ? &acks_ : nullptr));
}

Socket::~Socket() {
  // No service thread reaches the socket any more: the list's last
  // publication without it has been taken by all of them.
  service_queue_.Clear();
  incoming_acks_.ring().Clear();
  send_queue_.ReleaseAll(0);
  rings_.clear();
  acks_.Clear();
}

void Socket::Connect(const SockAddr& remote) {
  SetState(state_->Connect(remote, *this), context_->Now());
}

uint64_t Socket::Write(UserData data) {
  uint64_t accepted = 0;
  const int64_t now_us = context_->Now();
  SetState(state_->Write(*this, data, accepted, now_us), now_us);
  return accepted;
}

void Socket::Listen() {
  listening_.store(true, std::memory_order_relaxed);
  state_ = GetSocketState(SocketStateIndex::Listen);
}

void Socket::Close() {
  SetState(state_->Close(*this), context_->Now());
}

void Socket::ForceClose() {
  SetState(GetSocketState(SocketStateIndex::Disconnected), context_->Now());
  event_handler()->OnError(kErrorContextRemoved, "Socket context removed");
  // The socket leaves its context even when its owner is gone.
  if (std::shared_ptr<Socket> self = weak_from_this().lock()) context_->ScheduleRemoval(self);
}

void Socket::SetEventHandler(std::shared_ptr<ISocketEventHandler> handler) {
  handler_ = handler ? std::move(handler) : std::make_shared<DummyEventHandler>();
}

ByteCounts Socket::GetByteCounts() const {
  return {bytes_received_.load(std::memory_order_relaxed), bytes_sent_.load(std::memory_order_relaxed)};
}

std::optional<int64_t> Socket::GetRoundTripMicros() const {
  if (!rtt_.measured()) return std::nullopt;
  return rtt_.average_us();
}

void Socket::SetName(std::string_view name) {
  name_ = std::string(name) + ":" + std::to_string(connection_id_);
  send_queue_.SetName(name_);
}

SendBatchRing* Socket::BatchRing(size_t index) {
  return index < rings_.size() ? rings_[index].get() : nullptr;
}

void Socket::SetState(const SocketState* next, int64_t now_us) {
  if (next == state_) return;
  state_ = next;
  if (next != GetSocketState(SocketStateIndex::Connected)) return;
  // Only the handshake states lead here, and their firings only repeated
  // the Syn or SynAck: carried over, they would fail the connection before
  // the fourth firing of its own, and a deadline the handshake let pass
  // would fire before the peer had a round trip to acknowledge anything.
  timer_.Restart(now_us);
  // This notification answers the writable request the handshake made.
  set_writable_requested(false);
  event_handler()->OnWritable();
}

void Socket::SendFin() {
  send_queue_.ReleaseNagle(0, connection_id_, true);
  send_queue_.WritePacket([&](SequenceNumber& next, Arena::Ptr span) {
    return BuildControl(next, std::move(span), PktType::Fin, connection_id_, 0, 0);
  });
}

bool Socket::AwaitingFinAck() {
  return state_ == GetSocketState(SocketStateIndex::Disconnecting) && !send_queue_.Drained();
}

bool Socket::AwaitingResetOnly() {
  return state_ == GetSocketState(SocketStateIndex::Disconnecting) && send_queue_.Drained();
}

void Socket::SendSyn() {
  send_queue_.WritePacket([&](SequenceNumber& next, Arena::Ptr span) {
    return BuildControl(next, std::move(span), PktType::Syn, connection_id_, LengthField(packet_size()), 0);
  });
}

void Socket::SendSynAck(uint16_t connection_id, uint16_t length) {
  const uint32_t limit = static_cast<uint32_t>(std::min<uint64_t>(config_.syn_ack_value, UINT32_MAX));
  send_queue_.WritePacket([&](SequenceNumber& next, Arena::Ptr span) {
    return BuildControl(next, std::move(span), PktType::SynAck, connection_id, length, limit);
  });
}

void Socket::AcceptedConnection(const PacketHeader& syn, int64_t now_us) {
  {
    // The socket is not listed yet: no receive session holds its bitmap.
    BitmapMarker marker(bitmap_, now_us);
    marker.Mark(syn);
  }
  SendSynAck(syn.connection_id(), LengthField(packet_size()));
  timer_.NoteSent(1, 1);
}

void Socket::SetPacketSize(uint64_t size) {
  if (size == packet_size()) return;
  packet_size_.store(size, std::memory_order_relaxed);
  send_queue_.SetPacketSize(size);
  acks_.SetPacketSize(size);
  bitmap_.SetMaxAckSize(size);
}

void Socket::CapRate(uint32_t peer_limit) {
  rate_.SetPeerReceiveLimit(peer_limit);
}

void Socket::DeliverData(int64_t now_us) {
  if (IsListening() || fin_reached_) return;
  const std::shared_ptr<ISocketEventHandler> handler = handler_;
  for (;;) {
    const RecvDataQueue::Delivery delivery = recv_queue_.Deliver();
    if (!delivery.chunks.empty()) handler->OnData(delivery.chunks);
    if (delivery.closed) {
      fin_reached_ = true;
      SetState(state_->OnFin(remote_, *this), now_us);
      return;
    }
    if (delivery.chunks.empty()) return;
  }
}

void Socket::ProcessServiceQueue(int64_t now_us) {
  // Taken out of the ring first: a handler may add a socket to the
  // context, whose publication waits for the receive thread, which must
  // not find this thread holding the ring's read lock.
  std::array<ServicePacket, kServiceBatch> batch;
  uint64_t count = 0;
  {
    ServiceRing::Reader reader(service_queue_);
    count = std::min<uint64_t>(reader.size(), kServiceBatch);
    for (uint64_t i = 0; i < count; ++i) batch[i] = std::move(reader[i].record);
    reader.PopFront(count);
  }
  for (uint64_t i = 0; i < count; ++i) {
    ServicePacket& packet = batch[i];
    const PacketHeader header(std::span<const uint8_t, kPacketHeaderSize>(packet.header, kPacketHeaderSize));
    SetState(state_->OnPacket(*this, packet.source, header, now_us), now_us);
    packet.buffer.Reset();
  }
}

void Socket::CheckTimeout(int64_t now_us) {
  send_queue_.ReleaseNagle(now_us, connection_id_, false);
  const double base = state_->BackoffBase();
  // A peer that acknowledges the handshake's packets without completing it
  // must not hold the socket half open for ever; nor may a close whose Fin
  // the peer acknowledged wait for ever for its Reset, which may be lost:
  // there the timer runs though nothing is outstanding.
  const bool runs_idle = state_->InHandshake() || AwaitingResetOnly();
  if (!(runs_idle ? timer_.CheckHandshake(base, now_us) : timer_.Check(base, now_us))) return;
  SetState(state_->OnTimeout(timer_.backoff_exponent(), *this), now_us);
  send_queue_.SetTimedOut();
}

void Socket::CheckWritable() {
  if (!writable_requested() || send_queue_.FillRatio() >= 0.75) return;
  set_writable_requested(false);
  event_handler()->OnWritable();
}

uint64_t Socket::ProcessAcks(int64_t now_us) {
  const uint64_t count = incoming_acks_.DrainIncomingAcks(
      [this, now_us](const AckIncomingPacket& packet) { send_queue_.ProcessAck(now_us, packet); });
  send_queue_.Compress();
  return count;
}

bool Socket::DispatchStep(int64_t now_us, ActiveSendThreads& threads) {
  ProcessAcks(now_us);
  DispatchPlan plan = send_queue_.PrepareDispatch(now_us);
  const uint64_t queued = plan.queued;
  const uint64_t allowance = plan.allowance;
  StoreMax(maxsz_, allowance);

  const std::span<const uint32_t> active = threads.active();
  const uint64_t rotation = threads.Rotate();
  std::array<std::optional<SendBatchWriter>, kMaxSendThreads> writers;
  size_t writer_count = 0;
  for (size_t i = 0; i < active.size(); ++i) {
    if (SendBatchRing* ring = BatchRing(active[(rotation + i) % active.size()]))
      writers[writer_count++].emplace(OpenWriter(*ring, allowance / active.size() + 1));
  }

  PassCounts taken;
  if (queued != 0 && allowance != 0 && writer_count != 0) {
    std::array<bool, kMaxSendThreads> full{};
    size_t full_count = 0;
    size_t next_writer = 0;
    // Hands the packet to the next writer with room; false once all are
    // full.
    auto append = [&](const OutgoingPacket& packet) {
      const std::span<const uint8_t> datagram = PacketDatagram(packet);
      while (full_count < writer_count) {
        const size_t w = next_writer;
        next_writer = (next_writer + 1) % writer_count;
        if (full[w]) continue;
        if (writers[w]->Append(packet.buffer, datagram)) return true;
        full[w] = true;
        ++full_count;
      }
      return false;
    };
    // A Data packet carries the sample it is sent in; the bytes change
    // before the writer may publish them.
    auto stamp = [&](OutgoingPacket& packet) {
      if (packet.kind_index() != 0) return;
      PacketHeader header(
          std::span<const uint8_t, kPacketHeaderSize>(packet.buffer.data(), kPacketHeaderSize));
      header.set_sample_number(plan.budget.sample_id);
      std::memcpy(packet.buffer.data(), header.bytes().data(), kPacketHeaderSize);
    };
    auto count = [](const OutgoingPacket& packet, PassCounts& pass) {
      ++pass.sequenced;
      if (packet.kind_index() == 0) ++pass.data;
    };
    auto finish_pass = [&](const PassCounts& pass) {
      if (pass.data != 0) rate_.OnPacketsSent(plan.budget.sample_id, pass.data, now_us);
      taken.sequenced += pass.sequenced;
      taken.data += pass.data;
    };

    OutgoingRing::Reader reader(send_queue_.ring());
    PassCounts resent;
    while (OutgoingPacket* packet = plan.NextCandidate(reader)) {
      stamp(*packet);
      if (!append(*packet)) break;
      count(*packet, resent);
      plan.TakeRetransmission(*packet);
    }
    finish_pass(resent);

    PassCounts fresh;
    for (uint64_t i = plan.NewPassStart(reader); i < reader.size() && plan.budget.by_window > 0 &&
                                                 plan.budget.by_pacing > 0 && full_count < writer_count;
         ++i) {
      OutgoingPacket& packet = reader[i].record;
      if (packet.has(OutgoingPacket::kAcked)) continue;
      stamp(packet);
      if (!append(packet)) break;
      count(packet, fresh);
      plan.TakeNew(packet);
    }
    finish_pass(fresh);
  }
  send_queue_.FinishDispatch(plan);

  SendBatchCounters sum;
  for (size_t i = 0; i < writer_count; ++i) {
    writers[i]->CloseChunk();
    sum += writers[i]->counters();
  }
  // Every sequenced packet waits for its acknowledgement: a Syn that
  // nobody answers must arm the timer as data does.
  timer_.NoteSent(taken.sequenced, queued);
  bytes_sent_.fetch_add(sum.bytes, std::memory_order_relaxed);
  if (plan.budget.by_window > 0 && plan.budget.by_pacing > 0)
    (sum.ring_full ? noq_ : nopkt_).fetch_add(1, std::memory_order_relaxed);
  runs_.fetch_add(1, std::memory_order_relaxed);
  return sum.packets > 0;
}

bool Socket::GenerateAcks(int64_t now_us) {
  if (IsListening()) return false;
  SendAckQueue::Writer writer(acks_);
  const bool made =
      bitmap_.MakeAcks(now_us, rtt_.average_us(),
                       [&](PktType type, UserData body1, UserData body2, SequenceNumber a, SequenceNumber b,
                           uint64_t round) { writer.Push(type, body1, body2, a, b, round, connection_id_); });
  writer.Commit();
  return made;
}

bool Socket::WriteStatistics(std::ostream& out) {
  if (IsListening()) return false;
  auto take = [](std::atomic<uint64_t>& counter) { return counter.exchange(0, std::memory_order_relaxed); };
  const uint64_t maxsz = take(maxsz_);
  const uint64_t noq = take(noq_);
  const uint64_t nopkt = take(nopkt_);
  const uint64_t runs = take(runs_);
  out << name_ << ": idata={ ";
  recv_queue_.Dump(out);
  out << " } odata={ ";
  send_queue_.Dump(out);
  out << " } oack={ ";
  acks_.Dump(out);
  out << " } ipb={ ";
  bitmap_.DumpHoles(out);
  out << " } iacks={ ";
  incoming_acks_.DumpIncomingAcks(out);
  out << " } dq={ maxsz=" << maxsz << " noq=" << noq << " nopkt=" << nopkt << " runs=" << runs
      << " } urun={ cwnd=0 spd=0 }";
  return true;
}

void SocketReceiveSession::Bind(Socket& socket) {
  if (&socket == socket_) return;
  Leave();
  socket_ = &socket;
}

void SocketReceiveSession::Leave() {
  if (!socket_) return;
  service_.reset();
  acks_.reset();
  if (data_) {
    data_->Commit();
    data_.reset();
    socket_->recv_queue_.AdvanceLimit();
  }
  marker_ = BitmapMarker();
  marker_open_ = false;
  socket_->bytes_received_.fetch_add(bytes_, std::memory_order_relaxed);
  bytes_ = 0;
  last_stray_.reset();
  socket_ = nullptr;
}

AcceptResult SocketReceiveSession::Accept(const SockAddr& source, const Arena::Ptr& buffer,
                                          std::span<uint8_t> datagram, int64_t now_us) {
  if (!socket_) return AcceptResult::NotMine;
  // Looking a datagram without a header up again would find this socket
  // again.
  if (datagram.size() < kPacketHeaderSize) return AcceptResult::Refused;
  const PacketHeader header(std::span<const uint8_t, kPacketHeaderSize>(datagram.data(), kPacketHeaderSize));
  const bool listening = socket_->IsListening();
  if (!listening && (header.connection_id() != socket_->connection_id_ || !(source == socket_->remote_)))
    return AcceptResult::NotMine;
  bytes_ += datagram.size();
  const bool kept = listening ? ListenerReceive(source, header, buffer, datagram)
                              : Classify(source, header, buffer, datagram, now_us);
  return kept ? AcceptResult::Taken : AcceptResult::Refused;
}

bool SocketReceiveSession::ListenerReceive(const SockAddr& source, const PacketHeader& header,
                                           const Arena::Ptr& buffer, std::span<uint8_t> datagram) {
  if (header.type() == PktType::Syn) {
    // A repeat of a Syn still waiting here would only queue behind it, and
    // ahead of other peers' requests. The owner has taken those before the
    // head: a repeat of one of them goes on to the socket it made, or to
    // the context's record of the requests it accepted.
    RecentSyns& queued = socket_->queued_syns_;
    queued.ForgetBefore(ServiceWriter().head());
    if (queued.Contains(source, header.connection_id(), header.sequence_number())) return false;
    const uint64_t place = ServiceWriter().tail();
    std::optional<Arena::Ptr> shared = Share(buffer, datagram);
    if (!shared || !PushService(source, std::move(*shared), datagram)) return false;
    queued.Add(source, header.connection_id(), header.sequence_number(), place);
    return true;
  }
  if (header.type() == PktType::Reset) {
    std::optional<Arena::Ptr> shared = Share(buffer, datagram);
    return shared && PushService(source, std::move(*shared), datagram);
  }
  // One answer per burst from one sender.
  if (last_stray_ && *last_stray_ == source) return false;
  last_stray_ = source;
  if (std::optional<Arena::Ptr> shared = Share(buffer, datagram))
    PushService(source, std::move(*shared), datagram);
  return false;
}

bool SocketReceiveSession::Classify(const SockAddr& source, const PacketHeader& header,
                                    const Arena::Ptr& buffer, std::span<uint8_t> datagram, int64_t now_us) {
  switch (header.type()) {
    case PktType::Data:
    case PktType::Fin:
      return InsertSequenced(header, buffer, datagram, now_us);
    case PktType::Reset: {
      PushAck(Arena::Ptr(const_cast<uint8_t*>(kResetHeader.data()), nullptr, SpanOwnership::kNotOwned),
              kResetHeader);
      std::optional<Arena::Ptr> shared = Share(buffer, datagram);
      return shared && PushService(source, std::move(*shared), datagram);
    }
    case PktType::Syn: {
      std::optional<Arena::Ptr> shared = Share(buffer, datagram);
      return shared && PushService(source, std::move(*shared), datagram);
    }
    case PktType::SynAck: {
      SpanAlloc::Span span = socket_->service_spans_.Alloc(datagram.size());
      std::memcpy(span.data, datagram.data(), datagram.size());
      // Exact at once: a copy the full service queue refuses is dropped
      // right away.
      socket_->service_spans_.Flush();
      if (!PushService(source, Arena::Ptr(span.data, span.block, SpanOwnership::kNotOwned),
                       {span.data, datagram.size()}))
        return false;
      return InsertSequenced(header, buffer, datagram, now_us);
    }
    case PktType::Ack:
    case PktType::SackBitmap:
    case PktType::SackRuns:
    case PktType::SackBloom:
    case PktType::SackRunsLast: {
      socket_->timer_.NoteAck();
      std::optional<Arena::Ptr> shared = Share(buffer, datagram);
      return shared && PushAck(std::move(*shared), datagram);
    }
  }
  return false;
}

bool SocketReceiveSession::InsertSequenced(const PacketHeader& header, const Arena::Ptr& buffer,
                                           std::span<uint8_t> datagram, int64_t now_us) {
  std::optional<Arena::Ptr> shared = Share(buffer, datagram);
  if (!shared) return false;
  const InsertResult inserted = socket_->recv_queue_.Insert(DataWriter(), RecvChunk{std::move(*shared), datagram});
  if (inserted != InsertResult::Refused) return Marker(now_us).Mark(header);
  Marker(now_us).CountOnly(header);
  return false;
}

bool SocketReceiveSession::PushService(const SockAddr& source, Arena::Ptr buffer,
                                       std::span<uint8_t> datagram) {
  return ServiceWriter().Append(ServicePacket{std::move(buffer), datagram.data(), datagram.size(), source});
}

ServiceRing::Writer& SocketReceiveSession::ServiceWriter() {
  if (!service_) service_.emplace(socket_->service_queue_);
  return *service_;
}

bool SocketReceiveSession::PushAck(Arena::Ptr buffer, std::span<const uint8_t> datagram) {
  if (!acks_) acks_.emplace(socket_->incoming_acks_.ring());
  return acks_->Append(AckIncomingPacket{std::move(buffer), datagram.data(), datagram.size()});
}

BitmapMarker& SocketReceiveSession::Marker(int64_t now_us) {
  if (!marker_open_) {
    marker_ = BitmapMarker(socket_->bitmap_, now_us);
    marker_open_ = true;
  }
  return marker_;
}

RecvDataQueue::Ring::Writer& SocketReceiveSession::DataWriter() {
  if (!data_) data_.emplace(socket_->recv_queue_.ring());
  return *data_;
}

}  // namespace Utp3

}  // namespace zuza
