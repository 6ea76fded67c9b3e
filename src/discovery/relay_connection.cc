#include "discovery/relay_connection.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "base/log.h"
#include "base/no_destructor.h"
#include "base/templates.h"
#include "core/core_sequence.h"
#include "core/run_context.h"
#include "discovery/relayed_socket.h"
#include "discovery/tunnel_check_connection.h"
#include "net/arena_span.h"
#include "net/connection_pool.h"
#include "net/data_pipe_msg_thread_timer.h"
#include "net/data_pipe_thread_config.h"
#include "net/outgoing_connection_builder.h"
#include "platform/random_bytes.h"
#include "platform/vavo_error.h"
#include "settings/setting_ids.h"
#include "settings/transfer_settings.h"

namespace zuza {

namespace {

constexpr const char* kRelayContext = "RelayConnection";
constexpr uint8_t kMarker = 1;

// The process-wide registry, stack builder and incoming handler: made on
// first use and kept until exit; core message thread only.
std::vector<std::shared_ptr<RelayConnection>>& Registry() {
  static NoDestructor<std::vector<std::shared_ptr<RelayConnection>>> registry;
  return *registry;
}

RelayConnection::StackBuilder& CustomStackBuilder() {
  static NoDestructor<RelayConnection::StackBuilder> builder;
  return *builder;
}

RelayConnection::IncomingHandler& CustomIncomingHandler() {
  static NoDestructor<RelayConnection::IncomingHandler> handler;
  return *handler;
}

std::unique_ptr<DataPipe> BuildTcpStack(std::shared_ptr<RunContext> run_context, const DataPipeThreadConfig& config,
                                        const SockAddr& relay) {
  OutgoingConnectionBuilder builder;
  builder.Init(std::move(run_context), &config);
  builder.SetAddress(relay, TRANSPORT::TCP);
  std::unique_ptr<DataPipe> stack = builder.Build();
  builder.Destroy();
  return stack;
}

// Lets go of registry references on a later pass of the connection's thread,
// so that no caller up the current call chain (the stack below delivering,
// a stream writing) runs on a connection the pool is tearing down.
void ReleaseLater(const DataPipeThreadConfig& config, std::vector<std::shared_ptr<RelayConnection>> removed) {
  if (removed.empty() || !config.post) return;
  config.post([removed = std::move(removed)] {});
}

DataPipeError RelayError(VAVO_ERROR code, std::string_view message) {
  DataPipeError error;
  error.InitWithText(code, kRelayContext, message);
  return error;
}

}  // namespace

// ---- Frame header ----

void RelayFrameHeader::Encode(std::span<uint8_t, kSize> out) const {
  std::fill(out.begin(), out.end(), uint8_t{0});
  out[0] = static_cast<uint8_t>(size >> 8);
  out[1] = static_cast<uint8_t>(size);
  out[2] = kMarker;
  out[3] = type;
  std::copy(peer.bytes().begin(), peer.bytes().end(), out.begin() + 10);
  out[30] = static_cast<uint8_t>(stream_id >> 24);
  out[31] = static_cast<uint8_t>(stream_id >> 16);
  out[32] = static_cast<uint8_t>(stream_id >> 8);
  out[33] = static_cast<uint8_t>(stream_id);
}

std::optional<RelayFrameHeader> RelayFrameHeader::Parse(std::span<const uint8_t, kSize> bytes, uint16_t* bad_size) {
  RelayFrameHeader header;
  header.size = static_cast<uint16_t>(bytes[0] << 8 | bytes[1]);
  *bad_size = header.size;
  if (header.size < kSize || header.size > kMaxFrame || bytes[2] != kMarker) return std::nullopt;
  header.type = bytes[3];
  header.peer = PeerID::FromBytes(bytes.subspan(10, PeerID::kSize));
  header.stream_id = static_cast<uint32_t>(bytes[30]) << 24 | static_cast<uint32_t>(bytes[31]) << 16 |
                     static_cast<uint32_t>(bytes[32]) << 8 | bytes[33];
  return header;
}

// ---- Registry ----

RelayConnection::RelayConnection(DataPipe& prototype, const SockAddr& relay, std::shared_ptr<RunContext> run_context,
                                 const DataPipeThreadConfig& config)
    : DataPipe(prototype, relay, TRANSPORT::RELAY, /*incoming=*/false),
      run_context_(std::move(run_context)),
      config_(&config) {
  timeout_seconds_ = static_cast<uint32_t>(std::max<int32_t>(
      0, run_context_ && run_context_->settings() ? run_context_->settings()->Get<int32_t>(kNetDefaultTimeout)
                                                  : kNetDefaultTimeoutSeconds));
  SetTimer(std::make_shared<DataPipeMsgThreadTimer>(config));
  ArmTimer();
}

RelayConnection::~RelayConnection() {
  LOG_ASSERT(streams_.empty());
  LogMasked(kLogNetwork, "Relay: connection %p destroyed", static_cast<const void*>(this));
}

const std::vector<std::shared_ptr<RelayConnection>>& RelayConnection::Registered() {
  ZUZA_DCHECK_CORE_LOCKED();
  return Registry();
}

void RelayConnection::SetStackBuilder(StackBuilder builder) {
  ZUZA_DCHECK_CORE_LOCKED();
  CustomStackBuilder() = std::move(builder);
}

void RelayConnection::SetIncomingHandler(IncomingHandler handler) {
  ZUZA_DCHECK_CORE_LOCKED();
  CustomIncomingHandler() = std::move(handler);
}

std::unique_ptr<RelayedSocket> RelayConnection::OpenRelayedSocket(std::shared_ptr<RunContext> run_context,
                                                                  const DataPipeThreadConfig& config,
                                                                  const SockAddr& relay, const PeerID& peer) {
  ZUZA_DCHECK_CORE_LOCKED();
  const std::shared_ptr<RelayConnection> connection = GetOrCreate(std::move(run_context), config, relay);
  if (!connection) return nullptr;
  return connection->AddOutgoingSocket(peer);
}

std::shared_ptr<RelayConnection> RelayConnection::GetOrCreate(std::shared_ptr<RunContext> run_context,
                                                              const DataPipeThreadConfig& config,
                                                              const SockAddr& relay) {
  auto& registry = Registry();
  std::vector<std::shared_ptr<RelayConnection>> ended;
  std::shared_ptr<RelayConnection> found;
  for (auto it = registry.begin(); it != registry.end();) {
    if (!(*it)->GetDstAddr().Equals(relay)) {
      ++it;
    } else if ((*it)->state() >= State::kFailed) {
      // A connection closed without its loss reported yet carries nothing:
      // a stream opened on it would wait forever.
      ended.push_back(std::move(*it));
      it = registry.erase(it);
    } else {
      found = *it;
      break;
    }
  }
  ReleaseLater(config, std::move(ended));
  if (found) return found;

  ConnectionPool& pool = ConnectionPool::Instance();
  // Disabled during a network reload and at shutdown.
  if (!pool.enabled()) return nullptr;
  const StackBuilder& custom = CustomStackBuilder();
  std::unique_ptr<DataPipe> stack = custom ? custom(relay) : BuildTcpStack(run_context, config, relay);
  if (!stack) return nullptr;
  DataPipe prototype;
  std::shared_ptr<RelayConnection> connection =
      pool.MakeConnectionInt(new RelayConnection(prototype, relay, std::move(run_context), config));
  DataPipe::Attach(*connection, std::move(stack));
  if (connection->state() >= State::kFailed) {
    connection->SetState(nullptr, State::kClosed, DataPipeError());
    return nullptr;
  }
  // Nothing waits for the TCP connection: the stack queues what comes
  // before it is up.
  RelayFrameHeader hello;
  hello.type = static_cast<uint8_t>(RelayFrameHeader::Type::kHello);
  hello.peer = GetLocalPeerId();
  connection->WriteHeader(hello);
  registry.push_back(connection);
  LogMasked(kLogNetwork, "Relay: created relay[%A] connection", &relay);
  return connection;
}

void RelayConnection::CloseAll() {
  ZUZA_DCHECK_CORE_LOCKED();
  const std::vector<std::shared_ptr<RelayConnection>> taken = std::exchange(Registry(), {});
  DataPipeError error;
  error.InitCode(VAVO_ERROR::SE_SHUTTING_DOWN);
  for (const std::shared_ptr<RelayConnection>& connection : taken) connection->Close(error);
}

// ---- Streams ----

std::unique_ptr<RelayedSocket> RelayConnection::AddOutgoingSocket(const PeerID& peer) {
  // A short read leaves zero bytes: ids only need to differ between the
  // streams to one peer.
  uint8_t random[4] = {};
  ReadRandomBytes(random, sizeof random);
  const uint32_t stream_id = static_cast<uint32_t>(random[0]) << 24 | static_cast<uint32_t>(random[1]) << 16 |
                             static_cast<uint32_t>(random[2]) << 8 | random[3];
  auto stream = std::make_unique<RelayedSocket>(*this, GetDstAddr(), peer, stream_id, /*incoming=*/false);
  streams_.push_back(stream.get());
  RelayFrameHeader connect;
  connect.type = static_cast<uint8_t>(RelayFrameHeader::Type::kConnect);
  connect.peer = peer;
  connect.stream_id = stream_id;
  WriteHeader(connect);
  return stream;
}

void RelayConnection::WriteHeader(const RelayFrameHeader& header) {
  ArenaSpan span = ArenaSpan::NewHeap(RelayFrameHeader::kSize);
  header.Encode(std::span<uint8_t, RelayFrameHeader::kSize>(span.data(), RelayFrameHeader::kSize));
  if (DataPipe* below = lower()) below->Write(this, std::move(span));
}

void RelayConnection::ArmTimer() {
  if (timeout_seconds_ > 0) SetTimerInterval(timeout_seconds_);
}

RelayedSocket* RelayConnection::FindStream(const PeerID& peer, uint32_t stream_id) const {
  for (RelayedSocket* stream : streams_) {
    if (stream->stream_id() == stream_id && stream->peer() == peer) return stream;
  }
  return nullptr;
}

void RelayConnection::RemoveStream(const RelayedSocket* stream) {
  streams_.erase(std::remove(streams_.begin(), streams_.end(), stream), streams_.end());
}

void RelayConnection::DetachSockets(const DataPipeError& error) {
  // All are detached before any is told: a stream's owner may end others
  // while it hears of the end, and those must no longer reach this
  // connection.
  const std::vector<RelayedSocket*> streams = std::exchange(streams_, {});
  for (RelayedSocket* stream : streams) stream->Detach();
  for (RelayedSocket* stream : streams) stream->DataPipeOnState(this, state(), error);
}

// ---- Ending ----

void RelayConnection::Close(const DataPipeError& error) {
  LogMasked(kLogNetwork, "Relay: closing");
  const DataPipeError used = this->error().code != VAVO_ERROR::SE_NO_ERROR ? this->error() : error;
  DataPipe::SetState(nullptr, State::kClosed, used);
  DetachSockets(used);
}

void RelayConnection::OnConnectionLost() {
  if (lost_) return;
  lost_ = true;
  const SockAddr remote = GetDstAddr();
  const DataPipeError own = error();
  LogMasked(kLogNetwork, "Relay: Connection to the relay[%A] has been lost (%s)", &remote, own.ToString().c_str());
  DataPipe::DataPipeOnState(nullptr, State::kFailed, own);
  DetachSockets(own);
  ReleaseLater(*config_, TakeIf(Registry(), [this](const auto& connection) { return connection.get() == this; }));
}

// ---- DataPipe ----

void RelayConnection::StopStackWorkers(StopList& stop_list, Stack& stack) {
  stack.Append([this, &stack] {
    received_.Clear();
    stack.RemoveTop();
  });
  DataPipe::StopStackWorkers(stop_list, stack);
}

void RelayConnection::SetState(DataPipe* from, State state, const DataPipeError& error) {
  ZUZA_DCHECK_CORE_LOCKED();
  // The connection's own state follows only its TCP stack.
  if (state < State::kFailed) return;
  const auto it = std::find_if(streams_.begin(), streams_.end(),
                               [from](const RelayedSocket* stream) { return from && stream == from; });
  if (it == streams_.end()) {
    Close(error);
    return;
  }
  RelayedSocket* const stream = *it;
  if (this->state() == State::kConnected) {
    RelayFrameHeader close;
    close.type = static_cast<uint8_t>(RelayFrameHeader::Type::kClose);
    close.peer = stream->peer();
    close.stream_id = stream->stream_id();
    WriteHeader(close);
  }
  stream->Detach();
  RemoveStream(stream);
}

void RelayConnection::DataPipeOnState(DataPipe* from, State state, const DataPipeError& error) {
  ZUZA_DCHECK_CORE_LOCKED();
  DataPipe::DataPipeOnState(from, state, error);
  if (state >= State::kFailed) OnConnectionLost();
}

void RelayConnection::OnTimer() {
  ZUZA_DCHECK_CORE_LOCKED();
  RaiseError(RelayError(VAVO_ERROR::SE_NET_TIMEOUT, "timeout"));
  OnConnectionLost();
}

bool RelayConnection::Write(DataPipe* from, ArenaSpan&& span) {
  const auto it = std::find_if(streams_.begin(), streams_.end(),
                               [from](const RelayedSocket* stream) { return from && stream == from; });
  if (!LOG_ASSERT(it != streams_.end())) {
    span.Release();
    return true;
  }
  const RelayedSocket& stream = **it;
  ArmTimer();
  while (span.size() > 0) {
    const uint64_t n = std::min<uint64_t>(span.size(), RelayFrameHeader::kMaxPayload);
    RelayFrameHeader data;
    data.size = static_cast<uint16_t>(n + RelayFrameHeader::kSize);
    data.type = static_cast<uint8_t>(RelayFrameHeader::Type::kData);
    data.peer = stream.peer();
    data.stream_id = stream.stream_id();
    WriteHeader(data);
    ArenaSpan chunk = ArenaSpan::NewHeap(n);
    std::memcpy(chunk.data(), span.data(), n);
    span.Consume(n);
    if (DataPipe* below = lower()) below->Write(this, std::move(chunk));
  }
  span.Release();
  return true;
}

void RelayConnection::DataPipeOnData(DataPipe*, ArenaSpan&& span) {
  ArmTimer();
  if (lost_ || state() >= State::kFailed) return;
  received_.Append(std::move(span));
  while (state() < State::kFailed) {
    if (expected_size_ == 0) {
      if (received_.bytes() < RelayFrameHeader::kSize) return;
      frame_.resize(RelayFrameHeader::kSize);
      received_.Read(frame_.data(), RelayFrameHeader::kSize);
      uint16_t size = 0;
      const std::optional<RelayFrameHeader> header = RelayFrameHeader::Parse(
          std::span<const uint8_t, RelayFrameHeader::kSize>(frame_.data(), RelayFrameHeader::kSize), &size);
      if (!header) {
        LogMasked(kLogNetwork, "Relay: Got bad packet from relay size=%d", static_cast<int>(size));
        RaiseError(RelayError(VAVO_ERROR::SE_NET_STREAM_ERROR, "received invalid packet"));
        OnConnectionLost();
        return;
      }
      header_ = *header;
      expected_size_ = header->size;
      frame_.resize(expected_size_);
    }
    const uint64_t payload = expected_size_ - RelayFrameHeader::kSize;
    if (received_.bytes() < payload) return;
    if (payload > 0) received_.Read(frame_.data() + RelayFrameHeader::kSize, payload);
    expected_size_ = 0;
    ProcessPacket();
  }
}

void RelayConnection::ProcessPacket() {
  const RelayFrameHeader& header = header_;
  if (header.type == static_cast<uint8_t>(RelayFrameHeader::Type::kConnect)) {
    AcceptIncoming(header);
    return;
  }
  RelayedSocket* const stream = FindStream(header.peer, header.stream_id);
  if (!stream) {
    if (header.type == static_cast<uint8_t>(RelayFrameHeader::Type::kClose)) return;
    RelayFrameHeader close;
    close.type = static_cast<uint8_t>(RelayFrameHeader::Type::kClose);
    close.peer = header.peer;
    close.stream_id = header.stream_id;
    WriteHeader(close);
    return;
  }
  switch (static_cast<RelayFrameHeader::Type>(header.type)) {
    case RelayFrameHeader::Type::kData: {
      const uint64_t payload = header.size - RelayFrameHeader::kSize;
      ArenaSpan span;
      if (payload > 0) {
        span = ArenaSpan::NewHeap(payload);
        std::memcpy(span.data(), frame_.data() + RelayFrameHeader::kSize, payload);
      }
      stream->DataPipeOnData(this, std::move(span));
      return;
    }
    case RelayFrameHeader::Type::kAccept:
      stream->DataPipeOnState(this, State::kConnected, DataPipeError());
      return;
    case RelayFrameHeader::Type::kClose:
      // Out of the list before it is told: its owner may let go of it then.
      stream->Detach();
      RemoveStream(stream);
      stream->DataPipeOnState(this, State::kClosed, DataPipeError());
      return;
    default:
      // Hello, and types this device does not know, for a listed stream.
      return;
  }
}

void RelayConnection::AcceptIncoming(const RelayFrameHeader& header) {
  auto stream = std::make_unique<RelayedSocket>(*this, GetDstAddr(), header.peer, header.stream_id, /*incoming=*/true);
  stream->DataPipeOnState(this, State::kConnected, DataPipeError());
  streams_.push_back(stream.get());
  RelayFrameHeader accept = header;
  accept.size = RelayFrameHeader::kSize;
  accept.type = static_cast<uint8_t>(RelayFrameHeader::Type::kAccept);
  WriteHeader(accept);
  // Taken over there; a stack it does not keep is closed, which sends the
  // close frame and detaches the stream here.
  if (const IncomingHandler& custom = CustomIncomingHandler()) {
    custom(std::move(stream));
  } else {
    TunnelCheckConnection::ProcessIncoming(std::move(stream), true);
  }
}

}  // namespace zuza
