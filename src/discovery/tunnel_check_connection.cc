#include "discovery/tunnel_check_connection.h"

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "base/log.h"
#include "base/no_destructor.h"
#include "base/strfmt.h"
#include "base/templates.h"
#include "codec/benc_dict.h"
#include "codec/benc_entity.h"
#include "codec/bencoding.h"
#include "core/core_sequence.h"
#include "core/run_context.h"
#include "discovery/relay_connection.h"
#include "discovery/relayed_socket.h"
#include "discovery/tunnel_check_connection_callback.h"
#include "encryption/encrypt_handler.h"
#include "encryption/encrypt_handler_pipe.h"
#include "identity/folder_encryption_key.h"
#include "identity/folder_key.h"
#include "net/arena_span.h"
#include "net/connection_pool.h"
#include "net/data_pipe_msg_thread_timer.h"
#include "net/data_pipe_thread_config.h"
#include "net/incoming_connections.h"
#include "net/outgoing_connection_builder.h"
#include "platform/vavo_error.h"
#include "settings/setting_ids.h"
#include "settings/transfer_settings.h"
#include "share_registry/share_registry.h"

namespace zuza {

namespace {

constexpr uint32_t kLogMask = 0x10000001;
constexpr const char* kTunnelCheckContext = "TunnelCheckConnection";

// What accepted stacks need of their owner. Written with the core lock held
// (or before the core thread runs), read on the core message thread.
struct IncomingHost {
  std::shared_ptr<RunContext> run_context;
  std::function<bool()> destruction_begun;
};

IncomingHost& Host() {
  static NoDestructor<IncomingHost> host;
  return *host;
}

// Incoming connections no discovery has taken yet; core message thread only.
std::vector<std::shared_ptr<TunnelCheckConnection>>& Pending() {
  static NoDestructor<std::vector<std::shared_ptr<TunnelCheckConnection>>> pending;
  return *pending;
}

// Closes a stack nobody keeps and queues it for the pool's teardown, which
// stops its cross-thread layers before deleting them.
void DiscardStack(std::unique_ptr<DataPipe> top, const DataPipeError& error) {
  top->SetState(nullptr, DataPipe::State::kClosed, error);
  ConnectionPool::Instance().ReleaseToCleanup(top.release());
}

DataPipeError MakeError(VAVO_ERROR code, std::string_view message) {
  DataPipeError error;
  error.InitWithText(code, kTunnelCheckContext, message);
  return error;
}

}  // namespace

TunnelCheckConnection::TunnelCheckConnection(DataPipe& prototype, std::shared_ptr<RunContext> run_context)
    : TunnelCheckConnection(prototype, std::move(run_context), nullptr, nullptr, PeerID(),
                            DataPipeThreadConfig::GetDefaultConfig(), false) {}

TunnelCheckConnection::TunnelCheckConnection(DataPipe& prototype, std::shared_ptr<RunContext> run_context,
                                             const DataPipeThreadConfig& config)
    : TunnelCheckConnection(prototype, std::move(run_context), nullptr, nullptr, PeerID(), config, false) {}

TunnelCheckConnection::TunnelCheckConnection(DataPipe& prototype, std::shared_ptr<RunContext> run_context,
                                             TunnelCheckConnectionCallback* callback,
                                             std::shared_ptr<FolderKey> folder_key, const PeerID& remote_peer_id)
    : TunnelCheckConnection(prototype, std::move(run_context), callback, std::move(folder_key), remote_peer_id,
                            DataPipeThreadConfig::GetDefaultConfig(), true) {}

TunnelCheckConnection::TunnelCheckConnection(DataPipe& prototype, std::shared_ptr<RunContext> run_context,
                                             TunnelCheckConnectionCallback* callback,
                                             std::shared_ptr<FolderKey> folder_key, const PeerID& remote_peer_id,
                                             const DataPipeThreadConfig& config)
    : TunnelCheckConnection(prototype, std::move(run_context), callback, std::move(folder_key), remote_peer_id,
                            config, true) {}

TunnelCheckConnection::TunnelCheckConnection(DataPipe& prototype, std::shared_ptr<RunContext> run_context,
                                             TunnelCheckConnectionCallback* callback,
                                             std::shared_ptr<FolderKey> folder_key, const PeerID& remote_peer_id,
                                             const DataPipeThreadConfig& config, bool outgoing)
    : DataPipe(prototype),
      run_context_(std::move(run_context)),
      config_(&config),
      callback_(callback),
      folder_key_(std::move(folder_key)),
      remote_peer_id_(remote_peer_id) {
  peer_address_.InitAny(kPreferIPv6);
  timeout_seconds_ = run_context_ && run_context_->settings()
                         ? run_context_->settings()->Get<int32_t>(kNetDefaultTimeout)
                         : kNetDefaultTimeoutSeconds;
  SetTimer(std::make_shared<DataPipeMsgThreadTimer>(config));
  if (outgoing) SetOutgoing(true);
  Log(outgoing ? "created outgoing" : "created incoming");
}

TunnelCheckConnection::~TunnelCheckConnection() { Log("destroyed"); }

void TunnelCheckConnection::Log(const char* format, ...) const {
  va_list args;
  va_start(args, format);
  const std::string tail = VFormatString(format, args);
  va_end(args);
  LogMaskedStrict(kLogMask, "%S[%p][%s] [%04X]: %s", LengthPrefixedName().c_str(), static_cast<const void*>(this),
                  "", static_cast<unsigned>(remote_peer_id_.ShortId()), tail.c_str());
}

void TunnelCheckConnection::ArmTimer() {
  if (timeout_seconds_ > 0) SetTimerInterval(static_cast<uint32_t>(timeout_seconds_));
}

// ---- Incoming connections ----

void TunnelCheckConnection::InstallIncomingHandler(std::shared_ptr<RunContext> run_context,
                                                   std::function<bool()> destruction_begun) {
  ZUZA_DCHECK_CORE_LOCKED();
  Host().run_context = std::move(run_context);
  Host().destruction_begun = std::move(destruction_begun);
  SetIncomingConnectionHandler([](std::unique_ptr<DataPipe> top) { ProcessIncoming(std::move(top), true); });
}

void TunnelCheckConnection::RemoveIncomingHandler() {
  ZUZA_DCHECK_CORE_LOCKED();
  SetIncomingConnectionHandler(nullptr);
  Host().run_context.reset();
  Host().destruction_begun = nullptr;
}

void TunnelCheckConnection::ProcessIncoming(std::unique_ptr<DataPipe> top, bool run_now) {
  if (!top) return;
  // The hand-over carries the stack to the core message thread and back
  // here through the installed handler; a message that never runs
  // discards the stack.
  if (!run_now) {
    HandOverIncomingConnection(std::move(top));
    return;
  }
  ZUZA_DCHECK_CORE_LOCKED();
  AcceptIncoming(std::move(top));
}

void TunnelCheckConnection::AcceptIncoming(std::unique_ptr<DataPipe> top) {
  const IncomingHost& host = Host();
  if (!host.run_context) {
    DiscardStack(std::move(top), DataPipeError());
    return;
  }
  if (host.destruction_begun && host.destruction_begun()) {
    DataPipeError error;
    error.InitCode(VAVO_ERROR::SE_SHUTTING_DOWN);
    DiscardStack(std::move(top), error);
    return;
  }
  ConnectionPool& pool = ConnectionPool::Instance();
  if (!pool.HasCleanupCapacity()) {
    DataPipeError error;
    error.InitCode(VAVO_ERROR::SE_CONNECTION_THROTTLING);
    DiscardStack(std::move(top), error);
    return;
  }
  top->SetOutgoing(false);
  // The handler is chosen from the first bytes the peer sends.
  auto encryption =
      std::make_unique<EncryptHandlerPipe>(host.run_context, nullptr, DataPipeThreadConfig::GetDefaultConfig());
  DataPipe::Attach(*encryption, std::move(top));
  std::unique_ptr<DataPipe> stack = std::move(encryption);
  // Disabled during a network reload and at shutdown.
  if (!pool.enabled()) {
    DiscardStack(std::move(stack), DataPipeError());
    return;
  }
  DataPipe prototype;
  std::shared_ptr<TunnelCheckConnection> connection =
      pool.MakeConnectionInt(new TunnelCheckConnection(prototype, host.run_context));
  if (!connection->Accept(stack)) {
    // The pool takes only closed pipes.
    connection->SetState(nullptr, State::kClosed, DataPipeError());
    DiscardStack(std::move(stack), DataPipeError());
    return;
  }
  Pending().push_back(std::move(connection));
}

std::shared_ptr<TunnelCheckConnection> TunnelCheckConnection::TakePending(const DataPipe* connection) {
  ZUZA_DCHECK_CORE_LOCKED();
  auto& pending = Pending();
  auto it = std::find_if(pending.begin(), pending.end(), [connection](const auto& p) { return p.get() == connection; });
  if (it == pending.end()) return nullptr;
  std::shared_ptr<TunnelCheckConnection> taken = std::move(*it);
  pending.erase(it);
  return taken;
}

void TunnelCheckConnection::CloseAllPending() {
  ZUZA_DCHECK_CORE_LOCKED();
  std::vector<std::shared_ptr<TunnelCheckConnection>> taken = std::exchange(Pending(), {});
  for (const auto& connection : taken) connection->Close();
}

size_t TunnelCheckConnection::PendingCount() {
  ZUZA_DCHECK_CORE_LOCKED();
  return Pending().size();
}

// ---- One connection ----

bool TunnelCheckConnection::Accept(std::unique_ptr<DataPipe>& lower) {
  ZUZA_DCHECK_CORE_LOCKED();
  if (!lower) return false;
  if (lower->state() >= State::kFailed) {
    Log("Accept() called for already closed pipe, error %d", static_cast<int>(lower->error().code));
    return false;
  }
  ArmTimer();
  DataPipe::Attach(*this, std::move(lower));
  return true;
}

void TunnelCheckConnection::Connect(const SockAddr& destination, TRANSPORT transport, [[maybe_unused]] bool encrypt) {
  ZUZA_DCHECK_CORE_LOCKED();
  ArmTimer();
  Log("%S to %A via %s", "Connect", &destination, GetTransportName(transport));
  std::unique_ptr<DataPipe> stack;
  DataPipeError failure;
  if (transport == TRANSPORT::RELAY) {
    // The destination is the relay server; the stream inside its connection
    // is addressed to the remote peer.
    stack = RelayConnection::OpenRelayedSocket(run_context_, *config_, destination, remote_peer_id_);
    if (!stack) failure = MakeError(VAVO_ERROR::SE_NO_RELAY_CONNECTION, "");
  } else {
    OutgoingConnectionBuilder builder;
    builder.Init(run_context_, config_);
    builder.SetAddress(destination, transport);
    stack = builder.Build();
    builder.Destroy();
    if (!stack) {
      failure = MakeError(VAVO_ERROR::SE_NET_PROTOCOL_DISABLED,
                          FormatString("Protocol %s is disabled", GetTransportName(transport)));
    }
  }
  if (stack && transport != TRANSPORT::INPROC) {
    // Everything but an in-process connection is encrypted; a connection
    // without a handler would carry the folder's data in clear. The handler
    // keeps encrypting whatever the caller asked: bytes an on-path attacker
    // sends must not turn the connection plain, so plain LAN data comes only
    // from the pass-through both ends agree on in the first exchange.
    std::unique_ptr<EncryptHandler> handler =
        folder_key_ ? EncryptHandler::CreateOutgoing(run_context_, folder_key_, remote_peer_id_,
                                                     /*encrypt_data=*/true, EncryptHandler::kRoleClient)
                    : nullptr;
    if (handler) {
      auto encryption = std::make_unique<EncryptHandlerPipe>(run_context_, std::move(handler), *config_);
      DataPipe::Attach(*encryption, std::move(stack));
      stack = std::move(encryption);
    } else {
      DiscardStack(std::move(stack), DataPipeError());
      failure = MakeError(VAVO_ERROR::SE_ENC_UNKNOWN_ERROR, "no encryption handler");
    }
  }
  if (stack) {
    DataPipe::Attach(*this, std::move(stack));
    return;
  }
  MoveStateUp(State::kFailed, failure);
  if (callback_) callback_->OnTunnelError(this);
}

void TunnelCheckConnection::SendMessage(const BencodedDict& message) {
  ZUZA_DCHECK_CORE_LOCKED();
  ArmTimer();
  const ByteVector body = message.Encode();
  const uint32_t n = static_cast<uint32_t>(body.size());
  ArenaSpan span = ArenaSpan::NewHeap(4 + body.size());
  uint8_t* out = span.data();
  out[0] = static_cast<uint8_t>(n >> 24);
  out[1] = static_cast<uint8_t>(n >> 16);
  out[2] = static_cast<uint8_t>(n >> 8);
  out[3] = static_cast<uint8_t>(n);
  if (!body.empty()) std::memcpy(out + 4, body.data(), body.size());
  if (DataPipe* below = lower()) below->Write(this, std::move(span));
}

void TunnelCheckConnection::SendError(const DataPipeError& error) {
  ZUZA_DCHECK_CORE_LOCKED();
  if (!lower()) return;
  BencodedDict message;
  message.SetText("m", "error");
  message.SetInt("code", static_cast<int32_t>(error.code));
  message.SetText("message", error.message.empty() ? GetVavoErrorText(error.code) : error.message);
  SendMessage(message);
}

void TunnelCheckConnection::CloseWithError(const DataPipeError& error) {
  ZUZA_DCHECK_CORE_LOCKED();
  SendError(error);
  Close();
  RaiseError(error);
}

void TunnelCheckConnection::Close() {
  ZUZA_DCHECK_CORE_LOCKED();
  callback_ = nullptr;
  SetState(nullptr, State::kClosed, DataPipeError());
  std::vector<std::shared_ptr<TunnelCheckConnection>> removed =
      TakeIf(Pending(), [this](const auto& connection) { return connection.get() == this; });
  if (removed.empty()) return;
  // The pending list may hold the last reference. It is let go of on a later
  // pass, so that no caller up this call chain (the layers below delivering
  // to this pipe) runs on a stack the pool is tearing down.
  if (config_->post) {
    config_->post([removed = std::move(removed)] {});
  }
}

void TunnelCheckConnection::HandOver(TunnelCheckConnectionCallback* callback, int32_t interface_priority,
                                     const SockAddr& peer_address) {
  ZUZA_DCHECK_CORE_LOCKED();
  callback_ = callback;
  handed_over_ = true;
  interface_priority_ = interface_priority;
  peer_address_ = peer_address;
}

ByteVector TunnelCheckConnection::TakeBufferedBytes() {
  ZUZA_DCHECK_CORE_LOCKED();
  ByteVector bytes;
  bytes.resize(buffered_bytes_);
  TakeFront(bytes.data(), bytes.size());
  return bytes;
}

void TunnelCheckConnection::TakeFront(uint8_t* out, size_t n) {
  while (n > 0 && !chunks_.empty()) {
    ReceivedChunk& chunk = chunks_.front();
    const size_t take = std::min(n, chunk.end - chunk.read);
    std::memcpy(out, chunk.bytes->data() + chunk.read, take);
    out += take;
    n -= take;
    chunk.read += take;
    buffered_bytes_ -= take;
    if (chunk.read == chunk.end) chunks_.pop_front();
  }
}

// ---- DataPipe ----

void TunnelCheckConnection::DataPipeOnData(DataPipe*, ArenaSpan&& span) {
  ArmTimer();
  auto bytes = std::make_shared<ByteVector>(span.MoveToByteVector());
  const size_t size = bytes->size();
  if (size > 0) {
    chunks_.push_back(ReceivedChunk{std::move(bytes), 0, size});
    buffered_bytes_ += size;
  }
  if (handed_over_) {
    if (callback_) callback_->OnTunnelData(this);
    return;
  }
  if (message_length_ == 0) {
    if (buffered_bytes_ < 4) return;
    uint8_t prefix[4];
    TakeFront(prefix, sizeof prefix);
    message_length_ = static_cast<uint64_t>(prefix[0]) << 24 | static_cast<uint64_t>(prefix[1]) << 16 |
                      static_cast<uint64_t>(prefix[2]) << 8 | prefix[3];
    // An empty frame is consumed; the next delivery looks further.
    if (message_length_ == 0) return;
    if (message_length_ > kMaxMessageSize) {
      // The peer chose a length no first message comes near; buffering
      // toward it would let any connection hold up to 4 GiB.
      RaiseError(MakeError(VAVO_ERROR::SE_NET_STREAM_ERROR, "received packet with invalid size"));
      if (TunnelCheckConnectionCallback* callback = callback_) {
        callback->OnTunnelError(this);
      } else {
        Close();
      }
      return;
    }
  }
  if (buffered_bytes_ < message_length_) return;
  ByteVector message;
  message.resize(message_length_);
  TakeFront(message.data(), message.size());
  message_length_ = 0;
  ProcessMessage(message);
}

void TunnelCheckConnection::ProcessMessage(const ByteVector& bytes) {
  BencEntity parsed;
  const uint8_t* begin = bytes.data();
  if (bytes.empty() || !ParseBencoded(begin, &parsed, begin + bytes.size()) || !parsed.IsDict()) {
    Log("received an invalid benc-packet");
    Close();
    return;
  }
  FindDiscovery(lower());
  if (TunnelCheckConnectionCallback* callback = callback_) {
    callback->OnTunnelMessage(this, *parsed.AsDict());
  } else {
    // No folder of this device for the proved key: closed without a word.
    Close();
  }
}

void TunnelCheckConnection::FindDiscovery(DataPipe* lower_pipe) {
  if (callback_ || IsOutgoing()) return;
  auto* encryption = dynamic_cast<EncryptHandlerPipe*>(lower_pipe);
  if (!encryption) return;
  const EncryptHandler* handler = encryption->handler();
  if (!handler) {
    Close();
    return;
  }
  // The key the peer proved in the handshake.
  const std::shared_ptr<FolderEncryptionKey>& encryption_key = handler->GetEncryptionKey();
  std::shared_ptr<FolderKey> proved = encryption_key ? encryption_key->GetFolderKey() : nullptr;
  if (!proved) {
    Close();
    return;
  }
  const SockAddr remote = GetDstAddr();
  Log("Searching for discovery[%O] - incoming connection from %A/%s", static_cast<const StringSerializable*>(proved.get()),
      &remote, GetTransportStr());
  const ByteVector& proved_id = proved->GetKeyId();
  // A snapshot: a callback may register or remove entries.
  const std::vector<ShareRegistryEntry*> entries = ShareRegistry::Get().GetAll();
  for (ShareRegistryEntry* entry : entries) {
    std::shared_ptr<FolderKey> key = entry->GetFolderKey();
    if (!key) continue;
    const ByteVector& id = key->GetKeyId();
    if (!std::equal(id.begin(), id.end(), proved_id.begin(), proved_id.end())) continue;
    // An entry that takes no connections is not a discovery.
    if (TunnelCheckConnectionCallback* callback = entry->GetTunnelCheckConnectionCallback()) {
      callback_ = callback;
      // The peer holds this folder's key: its connection no longer counts
      // among the strangers' that its listener caps.
      SetOpt(kOptPeerAuthenticated, 1);
      return;
    }
  }
}

void TunnelCheckConnection::DataPipeOnState(DataPipe* from, State state, const DataPipeError& error) {
  ZUZA_DCHECK_CORE_LOCKED();
  const State before = this->state();
  DataPipe::DataPipeOnState(from, state, error);
  const State now = this->state();
  // A state that is not new, or any change after the end was reported
  // (timeout, close, a failure), reports nothing.
  if (now == before || before >= State::kFailed) return;
  if (now == State::kConnected) {
    if (callback_ && IsOutgoing()) callback_->OnTunnelConnected(this);
    return;
  }
  if (now < State::kFailed) return;
  // An incoming connection that fails early still reaches its folder.
  FindDiscovery(from);
  TunnelCheckConnectionCallback* callback = callback_;
  if (!callback) {
    Close();
    return;
  }
  if (error.code != VAVO_ERROR::SE_NO_ERROR) {
    callback->OnTunnelError(this);
    return;
  }
  callback_ = nullptr;
  callback->OnTunnelMessage(this, BencodedDict());
}

void TunnelCheckConnection::OnTimer() {
  ZUZA_DCHECK_CORE_LOCKED();
  RaiseError(MakeError(VAVO_ERROR::SE_NET_TIMEOUT, "timeout"));
  if (TunnelCheckConnectionCallback* callback = std::exchange(callback_, nullptr)) {
    callback->OnTunnelMessage(this, BencodedDict());
  } else {
    Close();
  }
}

bool TunnelCheckConnection::Write(DataPipe*, ArenaSpan&& span) {
  span.Release();
  return true;
}

}  // namespace zuza
