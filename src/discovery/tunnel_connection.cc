#include "discovery/tunnel_connection.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <utility>

#include "arena/span_alloc.h"
#include "base/log.h"
#include "core/run_context.h"
#include "discovery/span_view_queue.h"
#include "discovery/tunnel_packet_header.h"
#include "discovery/tunnelled_socket.h"
#include "net/arena_span.h"
#include "net/data_pipe_msg_thread_timer.h"
#include "net/data_pipe_thread_config.h"
#include "platform/clock_cache.h"
#include "platform/random_bytes.h"
#include "settings/setting_ids.h"
#include "settings/transfer_settings.h"

namespace zuza {

namespace {

constexpr uint32_t kInfoMask = 0x10000001;
constexpr uint32_t kErrorMask = 0x20000001;

int ComparePeerIds(const PeerID& a, const PeerID& b) {
  return std::memcmp(a.bytes().data(), b.bytes().data(), PeerID::kSize);
}

bool IsKnownKind(uint8_t kind) {
  return kind >= static_cast<uint8_t>(TunnelPacketKind::kOpen) &&
         kind <= static_cast<uint8_t>(TunnelPacketKind::kCompressed);
}

bool CarriesNoPayload(uint8_t kind) {
  switch (static_cast<TunnelPacketKind>(kind)) {
    case TunnelPacketKind::kOpen:
    case TunnelPacketKind::kAccept:
    case TunnelPacketKind::kClose:
    case TunnelPacketKind::kPing:
      return true;
    default:
      return false;
  }
}

}  // namespace

// What must outlive the pipe: the spans sent down (from the allocator) and
// the received ones may still be in the stack when the pipe is deleted, so
// the stop callback releases them after the whole stack is gone.
struct TunnelConnection::Buffers {
  SpanViewQueue receive_queue;
  Utp3::SpanAlloc span_alloc{"TunnelConnection", 1, Utp3::SpanAlloc::ExpSizeFunc(1024, 10485760, 10)};

  ~Buffers() {
    receive_queue.Clear();
    // A block another holder still uses stays allocated rather than being
    // freed under it; the owner waits for nothing here.
    span_alloc.Close([] {});
  }
};

TunnelConnection::TunnelConnection(DataPipe& prototype, std::shared_ptr<RunContext> run_context,
                                   const PeerID& remote_peer_id, const PeerID& local_peer_id, uint32_t peer_version,
                                   int32_t interface_priority, const SockAddr& peer_address)
    : TunnelConnection(prototype, std::move(run_context), remote_peer_id, local_peer_id, peer_version,
                       interface_priority, peer_address, DataPipeThreadConfig::GetDefaultConfig()) {}

TunnelConnection::TunnelConnection(DataPipe& prototype, std::shared_ptr<RunContext> run_context,
                                   const PeerID& remote_peer_id, const PeerID& local_peer_id, uint32_t peer_version,
                                   int32_t interface_priority, const SockAddr& peer_address,
                                   const DataPipeThreadConfig& config)
    : DataPipe(prototype),
      run_context_(std::move(run_context)),
      buffers_(std::make_shared<Buffers>()),
      remote_peer_id_(remote_peer_id),
      local_peer_id_(local_peer_id),
      peer_version_(peer_version),
      v2_(TunnelPacketHeader::UsesV2(peer_version)),
      last_receive_time_(CachedNowSeconds.load()),
      last_send_time_(CachedNowSeconds.load()),
      interface_priority_(interface_priority),
      peer_address_(peer_address),
      config_(&config) {
  // The settings give the timeouts of the tunnel and of its streams.
  FATAL_ASSERT(run_context_ && run_context_->settings());
  // Only the spread of the ids matters here, not their secrecy: a short
  // read leaves the rest of the counter zero.
  (void)ReadRandomBytes(&id_counter_, sizeof id_counter_);
  SetTimer(std::make_shared<DataPipeMsgThreadTimer>(config));
  ArmTimer();
  LogMaskedStrict(kErrorMask, "%S[%p]: created", LengthPrefixedName().c_str(), static_cast<const void*>(this));
}

TunnelConnection::~TunnelConnection() {
  // An owner that let go without closing: its streams must not keep a link
  // to a tunnel that is gone.
  if (!LOG_ASSERT(sockets_.empty())) {
    for (auto& [id, socket] : sockets_) socket->Detach();
    sockets_.clear();
  }
  LogMaskedStrict(kErrorMask, "%S[%p]: destroyed", LengthPrefixedName().c_str(), static_cast<const void*>(this));
}

int32_t TunnelConnection::DefaultTimeoutSeconds() const {
  return run_context_->settings()->Get<int32_t>(kNetDefaultTimeout);
}

void TunnelConnection::ArmTimer() {
  const int32_t seconds = DefaultTimeoutSeconds();
  if (seconds > 0) SetTimerInterval(static_cast<uint32_t>(seconds));
}

// ---- Streams ----

uint32_t TunnelConnection::AllocateConnectionId() {
  // The end whose local id compares greater takes the upper half of the
  // id space, the other the lower half, so the two never collide.
  const bool upper_half = ComparePeerIds(local_peer_id_, remote_peer_id_) > 0;
  // Left to the owner at the limit: a full half would loop here, and no
  // tunnel comes near 2^31 open streams.
  do {
    id_counter_ = upper_half ? ((id_counter_ + 1) | 0x80000000u) : ((id_counter_ + 1) & 0x7FFFFFFFu);
  } while (sockets_.count(id_counter_) != 0);
  return id_counter_;
}

void TunnelConnection::OpenSocket(const std::shared_ptr<TunnelledSocket>& socket) {
  socket->Attach(this, &buffers_->span_alloc);
  socket->SetOutgoing(true);
  const uint32_t id = AllocateConnectionId();
  socket->set_connection_id(id);
  socket->set_remote_peer_id(remote_peer_id_);
  sockets_[id] = socket;
  SendEmpty(static_cast<uint8_t>(TunnelPacketKind::kOpen), id);
}

void TunnelConnection::RemoveSocket(uint32_t id) {
  auto it = sockets_.find(id);
  if (it == sockets_.end()) return;
  // Erased before the socket may go with the last reference.
  const std::shared_ptr<TunnelledSocket> socket = std::move(it->second);
  sockets_.erase(it);
  removed_ids_.push_back(id);
  if (removed_ids_.size() > kRememberedRemovedIds) removed_ids_.pop_front();
  socket->Detach();
}

void TunnelConnection::CloseAllSockets() {
  while (!sockets_.empty()) {
    const uint32_t id = sockets_.begin()->first;
    const std::shared_ptr<TunnelledSocket> socket = sockets_.begin()->second;
    socket->DataPipeOnState(this, state(), error());
    socket->Detach();
    sockets_.erase(id);
  }
}

int TunnelConnection::GetActivity() const {
  int upload = 0;
  int download = 0;
  for (const auto& [id, socket] : sockets_) {
    upload |= socket->upload_flag() ? 1 : 0;
    download |= socket->download_flag() ? 1 : 0;
  }
  return download * 256 + upload;
}

// ---- Sending ----

void TunnelConnection::WriteDown(ArenaSpan&& span) {
  DataPipe* below = lower();
  if (state() != State::kConnected || !below) return;
  last_send_time_ = CachedNowSeconds.load();
  below->Write(this, std::move(span));
}

void TunnelConnection::SendEmpty(uint8_t kind, uint32_t id) {
  if (state() != State::kConnected) return;
  WriteDown(TunnelPacketHeader::Make(v2_, static_cast<TunnelPacketKind>(kind), id, 0)->ToSpan());
}

bool TunnelConnection::Write(DataPipe* from, ArenaSpan&& span) {
  auto* socket = dynamic_cast<TunnelledSocket*>(from);
  if (!socket) return true;
  const uint32_t id = socket->connection_id();
  const uint64_t max_payload = v2_ ? kMaxPayloadV2 : kMaxPayloadV1;
  while (!span.empty() && span.size() > 0 && state() <= State::kConnected) {
    const uint64_t n = span.size();
    if (n <= max_payload) {
      auto header = TunnelPacketHeader::Make(v2_, TunnelPacketKind::kData, id, static_cast<uint32_t>(n));
      if (header->PrependTo(span)) {
        WriteDown(std::move(span));
        break;
      }
    }
    const uint64_t chunk = std::min(n, max_payload);
    WriteDown(TunnelPacketHeader::Make(v2_, TunnelPacketKind::kData, id, static_cast<uint32_t>(chunk))->ToSpan());
    if (chunk == n) {
      WriteDown(std::move(span));
      break;
    }
    ArenaSpan piece = ArenaSpan::NewHeap(chunk);
    std::memcpy(piece.data(), span.data(), chunk);
    WriteDown(std::move(piece));
    span.Consume(chunk);
  }
  // What was not sent (the tunnel is down) is dropped with the span.
  span.Release();
  return true;
}

void TunnelConnection::KeepAlive() {
  if (state() != State::kConnected) return;
  if (CachedNowSeconds.load() - last_send_time_ <= kPingAfterSeconds) return;
  ConnectionIdle();
  SendEmpty(static_cast<uint8_t>(TunnelPacketKind::kPing), 0);
}

void TunnelConnection::ConnectionIdle() {
  buffers_->span_alloc.Trim();
  DataPipe::ConnectionIdle();
}

// ---- Receiving ----

void TunnelConnection::DataPipeOnData(DataPipe*, ArenaSpan&& span) {
  ArmTimer();
  SpanViewQueue& queue = buffers_->receive_queue;
  queue.Append(std::move(span));
  while (state() <= State::kConnected) {
    if (pending_header_) {
      const uint8_t kind = pending_header_->GetKind();
      const uint64_t payload = CarriesNoPayload(kind) ? 0 : pending_header_->GetPayloadLength();
      if (queue.bytes() < payload) return;
      ProcessPacket();
      pending_header_.reset();
      continue;
    }
    const uint32_t header_size = v2_ ? TunnelPacketHeaderV2::kSize : TunnelPacketHeaderV1::kSize;
    if (queue.bytes() < header_size) return;
    std::array<uint8_t, TunnelPacketHeader::kMaxHeaderSize> bytes{};
    queue.Read(bytes.data(), header_size);
    pending_header_ = TunnelPacketHeader::FromBytes(v2_, bytes);
    const uint32_t total = pending_header_->GetTotalLength();
    // A length shorter than the header would wrap the payload length, and
    // one beyond the limit would have this side buffer whatever the peer
    // announces.
    if (!pending_header_->HasValidLength()) {
      LogMaskedStrict(kErrorMask, "%S[%p]: application protocol error: packet size %u", LengthPrefixedName().c_str(),
                      static_cast<const void*>(this), total);
      Fail(VAVO_ERROR::SE_NET_STREAM_ERROR, "received invalid packet");
      return;
    }
    if (!pending_header_->IsVersionSupported()) {
      LogMaskedStrict(kErrorMask, "%S[%p]: application protocol error: unsupported packet version",
                      LengthPrefixedName().c_str(), static_cast<const void*>(this));
      Fail(VAVO_ERROR::SE_NET_STREAM_ERROR, "received packet with unsupported version");
      return;
    }
  }
}

void TunnelConnection::ProcessPacket() {
  last_receive_time_ = CachedNowSeconds.load();
  SpanViewQueue& queue = buffers_->receive_queue;
  const uint8_t kind = pending_header_->GetKind();
  const uint32_t id = pending_header_->GetConnectionId();
  const uint64_t payload = CarriesNoPayload(kind) ? 0 : pending_header_->GetPayloadLength();
  const std::string name = LengthPrefixedName();
  const void* self = static_cast<const void*>(this);

  auto it = sockets_.find(id);
  if (it != sockets_.end()) {
    // Callbacks may remove the socket from the map meanwhile.
    const std::shared_ptr<TunnelledSocket> socket = it->second;
    switch (static_cast<TunnelPacketKind>(kind)) {
      case TunnelPacketKind::kAccept:
        socket->DataPipeOnState(this, State::kConnected, DataPipeError());
        return;
      case TunnelPacketKind::kClose:
        socket->DataPipeOnState(this, State::kClosed, DataPipeError());
        RemoveSocket(id);
        return;
      case TunnelPacketKind::kData:
        if (socket->state() != State::kNotConnected) {
          socket->DeliverData(queue, payload);
          return;
        }
        // An incoming stream reaches its owner with its first data queued.
        socket->DataPipeOnState(this, State::kConnected, DataPipeError());
        socket->DeliverData(queue, payload);
        if (on_incoming_) {
          on_incoming_(this, socket.get());
        } else {
          socket->Close();
        }
        return;
      default:
        LogMaskedStrict(kInfoMask, "%S[%p]: got unexpected packet %d for existing connection id=%d", name.c_str(),
                        self, kind, static_cast<int>(id));
        // No end sends a kind outside the known ones: the header was read
        // from the wrong place or damaged on the way, and the next one
        // cannot be trusted either.
        if (!IsKnownKind(kind)) {
          CloseWithCause(VAVO_ERROR::SE_NET_STREAM_ERROR, "packet of unknown kind " + std::to_string(kind) +
                                                              " for stream " + std::to_string(id));
          return;
        }
        // Its payload is skipped so that the next header is read where
        // it starts.
        queue.Drop(payload);
        return;
    }
  }

  switch (static_cast<TunnelPacketKind>(kind)) {
    case TunnelPacketKind::kOpen: {
      auto socket = std::make_shared<TunnelledSocket>(*run_context_->settings(), *config_, remote_peer_id_, id);
      socket->Attach(this, &buffers_->span_alloc);
      socket->SetOutgoing(false);
      sockets_[id] = socket;
      SendEmpty(static_cast<uint8_t>(TunnelPacketKind::kAccept), id);
      return;
    }
    case TunnelPacketKind::kPing:
      LogMaskedStrict(kInfoMask, "%S[%p]: received ping", name.c_str(), self);
      return;
    case TunnelPacketKind::kCompressed:
      LogMaskedStrict(kErrorMask, "%S[%p]: got compressed packet while compression is off for this tunnel",
                      name.c_str(), self);
      Fail(VAVO_ERROR::SE_NET_TUNNEL_COMPRESSION_MISCONFIG,
           "received compressed packet while compression is disabled ");
      return;
    case TunnelPacketKind::kAccept:
    case TunnelPacketKind::kData:
    case TunnelPacketKind::kClose:
      LogMaskedStrict(kInfoMask, "%S[%p]: got packet %d for unknown connection id=%d", name.c_str(), self, kind,
                      static_cast<int>(id));
      // Late for a stream that ended here is fine; for one that never
      // existed, the id was damaged on the way.
      if (std::find(removed_ids_.begin(), removed_ids_.end(), id) == removed_ids_.end()) {
        CloseWithCause(VAVO_ERROR::SE_NET_STREAM_ERROR, "packet " + std::to_string(kind) + " for stream " +
                                                            std::to_string(id) + ", never opened");
        return;
      }
      queue.Drop(payload);
      return;
    default:
      LogMaskedStrict(kErrorMask, "%S[%p]: got unexpected packet %d for unknown connection id=%d", name.c_str(), self,
                      kind, static_cast<int>(id));
      Fail(VAVO_ERROR::SE_NET_STREAM_ERROR, "recieved packet for unknown tunnel");
      return;
  }
}

// ---- Ending ----

void TunnelConnection::SetState(DataPipe* from, State state, const DataPipeError&) {
  auto* socket = dynamic_cast<TunnelledSocket*>(from);
  if (!socket || state < State::kFailed) return;
  const uint32_t id = socket->connection_id();
  auto it = sockets_.find(id);
  if (it == sockets_.end() || it->second.get() != socket) return;
  SendEmpty(static_cast<uint8_t>(TunnelPacketKind::kClose), id);
  RemoveSocket(id);
}

void TunnelConnection::DataPipeOnState(DataPipe* from, State state, const DataPipeError& error) {
  DataPipe::DataPipeOnState(from, state, error);
  if (this->state() >= State::kFailed) EndTunnel();
}

void TunnelConnection::OnTimer() {
  if (state() >= State::kFailed) return;
  Fail(VAVO_ERROR::SE_NET_TIMEOUT, "timeout");
}

void TunnelConnection::Fail(VAVO_ERROR code, const char* message) {
  LogMaskedStrict(kErrorMask, "%S[%p]: closing tunnel: %s", LengthPrefixedName().c_str(),
                  static_cast<const void*>(this), message);
  DataPipeError error;
  error.InitWithText(code, "TunnelConnection", message);
  RaiseError(error);
  EndTunnel();
}

void TunnelConnection::CloseWithCause(VAVO_ERROR code, const std::string& cause) {
  if (state() >= State::kFailed) return;
  Fail(code, cause.c_str());
}

void TunnelConnection::EndTunnel() {
  CloseAllSockets();
  if (ended_) return;
  ended_ = true;
  // Moved out first: the owner may set new callbacks or drop its own
  // references from inside.
  ClosedCallback closed = std::move(on_closed_);
  on_closed_ = nullptr;
  if (closed) closed(this);
}

std::string TunnelConnection::EndText() const {
  const DataPipeError& ended = error();
  if (ended.code != VAVO_ERROR::SE_NO_ERROR) return ended.ToString();
  return "connection closed by the remote end";
}

void TunnelConnection::Close() {
  LogMaskedStrict(kErrorMask, "%S[%p]: closing", LengthPrefixedName().c_str(), static_cast<const void*>(this));
  // Dropped before anything can report the end back up.
  on_incoming_ = nullptr;
  on_closed_ = nullptr;
  ended_ = true;
  MoveStateDown(State::kClosed, error());
  CloseAllSockets();
}

void TunnelConnection::StopStackWorkers(StopList& stop_list, Stack& stack) {
  // Runs after the whole stack is deleted, when no span of the stack can
  // be in flight any more.
  stop_list.push_back([buffers = buffers_]() mutable {
    buffers->receive_queue.Clear();
    buffers->span_alloc.Close([] {});
  });
  DataPipe::StopStackWorkers(stop_list, stack);
}

// ---- Ranking ----

int TunnelConnection::ConnectionTypeFor(TRANSPORT transport, bool local, bool prefer_utp2_lan) {
  switch (transport) {
    case TRANSPORT::RELAY:
      return 1;
    case TRANSPORT::TCP:
      return local ? 8 : 2;
    case TRANSPORT::uTP:
      return local ? 7 : 3;
    case TRANSPORT::uTP2:
      if (!local) return 4;
      return prefer_utp2_lan ? 9 : 6;
    case TRANSPORT::uTP3:
      return local ? 10 : 5;
    case TRANSPORT::INPROC:
      return 11;
    case TRANSPORT::UNKNOWN:
      return 0;
  }
  return 0;
}

bool TunnelConnection::IsLocalPeerAddress(const SockAddr& address) {
  return address.family == SockAddr::kFamilyInProcess || address.IsLocalNetwork();
}

int TunnelConnection::GetConnectionType() const {
  const TRANSPORT transport = GetTransport();
  const bool prefer_utp2_lan = transport == TRANSPORT::uTP2 && run_context_->settings()->Get<bool>(kPreferUtp2Lan);
  return ConnectionTypeFor(transport, IsLocalPeerAddress(GetDstAddr()), prefer_utp2_lan);
}

int TunnelConnection::Compare(const TunnelConnection& other) const {
  const int type = GetConnectionType();
  const int other_type = other.GetConnectionType();
  if (type != other_type) return type - other_type;
  // A lower priority value ranks higher.
  if (interface_priority_ != other.interface_priority_) return other.interface_priority_ > interface_priority_ ? 1 : -1;
  // Set: neither 0.0.0.0 nor ::, whatever the port.
  static const uint8_t kZero[16] = {};
  SockAddr any4;
  any4.InitAny(false);
  const auto is_set = [&](const SockAddr& address) {
    return address.CompareIp(any4) != 0 && std::memcmp(address.address, kZero, sizeof kZero) != 0;
  };
  if (is_set(peer_address_) && is_set(other.peer_address_) && !peer_address_.Equals(other.peer_address_)) {
    return peer_address_.Compare(other.peer_address_);
  }
  const PeerID& opener = IsOutgoing() ? local_peer_id_ : remote_peer_id_;
  const PeerID& other_opener = other.IsOutgoing() ? other.local_peer_id_ : other.remote_peer_id_;
  const int order = ComparePeerIds(opener, other_opener);
  return order == 0 ? 0 : (order > 0 ? 1 : -1);
}

}  // namespace zuza
