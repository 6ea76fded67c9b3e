#include "udp_transport/udp_socket_wrapper.h"

#include <netinet/in.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>

#include "base/log.h"
#include "net/socket.h"
#include "net/udp_log.h"
#include "platform/data_pipe_error.h"
#include "udp_transport/udp_socket_manager.h"
#include "udp_transport/udp_stream_socket.h"

namespace zuza {

namespace {

// Process-wide, for the engine sockets' names: "O1", "O2", ... and "I1", ...
std::atomic<uint64_t> g_outgoing_sockets{0};
std::atomic<uint64_t> g_incoming_sockets{0};

SockAddr UnspecifiedAddress() {
  SockAddr address;
  address.InitAny(kPreferIPv6);
  return address;
}

// An address of the socket that an engine reports in its system form
// through get_name; unspecified without a socket or when it has none.
template <typename Socket>
SockAddr EngineAddress(int (*get_name)(Socket*, std::span<uint8_t>, socklen_t*), Socket* socket) {
  if (!socket) return UnspecifiedAddress();
  sockaddr_storage storage{};
  socklen_t length = sizeof storage;
  if (get_name(socket, {reinterpret_cast<uint8_t*>(&storage), sizeof storage}, &length) < 0)
    return UnspecifiedAddress();
  return SockAddr::FromSockaddr(reinterpret_cast<const sockaddr*>(&storage));
}

std::string_view UtpErrorText(int code) {
  switch (code) {
    case 1:
      return "connection aborted";
    case 2:
      return "connection declined";
    case 3:
      return "timeout";
    default:
      return {};
  }
}

std::string_view Utp2ErrorText(int code) {
  if (code == 4) return "unsuccessful data sending";
  return UtpErrorText(code);
}

std::string_view Utp3ErrorText(int32_t code) {
  switch (code) {
    case Utp3::kErrorTimedOut:
      return "timeout";
    case Utp3::kErrorReset:
      return "connection declined";
    case Utp3::kErrorContextRemoved:
      return "connection aborted";
    default:
      return {};
  }
}

void RaiseTransportError(UDPStreamSocket* pipe, VAVO_ERROR code, std::string_view text) {
  if (!pipe) return;
  DataPipeError error;
  error.InitWithText(code, "UDPSocket", text);
  pipe->RaiseError(error);
}

// The first- and second-generation state events: 1 connected, 2 writable,
// 3 end of stream; every other one changes nothing.
void ApplyStateEvent(UDPStreamSocket* pipe, int event) {
  if (!pipe) return;
  switch (event) {
    case 1:
      pipe->ReportState(DataPipe::State::kConnected);
      break;
    case 2:
      if (DataPipe* above = pipe->upper()) above->OnWritable();
      break;
    case 3:
      pipe->ReportState(DataPipe::State::kClosed);
      break;
    default:
      break;
  }
}

void ReceiveInto(UDPStreamSocket* pipe, UDPSocketManager* manager, std::span<const uint8_t> bytes) {
  if (!pipe) return;
  pipe->AppendIncoming(bytes);
  if (manager) manager->ScheduleDelivery(pipe, pipe->deliver_function());
}

std::optional<uint64_t> Utp2RoundTripMicros(UTP2Socket* socket) {
  // Zero until the handshake has timed the first exchange.
  const int64_t srtt = socket ? UTP2_GetSocketOption(socket, UTP2_SRTT) : 0;
  if (srtt <= 0) return std::nullopt;
  return static_cast<uint64_t>(srtt);
}

// The second-generation engine names no local address and is not told of
// drained reads.
int Utp2NoLocalName(UTP2Socket*, std::span<uint8_t>, socklen_t*) { return -1; }
void Utp2NoReadDrained(UTP2Socket*) {}

// The calls of a first- or second-generation engine that its wrapper and its
// stream callbacks make; in nothing else do the two differ.
template <typename Arguments, typename Stats>
struct StreamEngine {
  using Socket = std::remove_pointer_t<decltype(Arguments::socket)>;
  using Context = std::remove_pointer_t<decltype(Arguments::context)>;
  using CallbackArguments = Arguments;
  using CallbackId = decltype(Arguments::id);
  using Callback = std::function<uint64_t(const Arguments&)>;

  TRANSPORT transport;
  Context* (UDPSocketManager::*manager_context)();
  Socket* (*create_socket)(Context*);
  int (*connect)(Socket*, const sockaddr*, socklen_t);
  size_t (*write)(Socket*, std::span<const uint8_t>);
  void (*close)(Socket*);
  void (*set_user_data)(Socket*, void*);
  void* (*user_data)(Socket*);
  Context* (*context_of)(Socket*);
  void* (*context_user_data)(Context*);
  int (*peer_name)(Socket*, std::span<uint8_t>, socklen_t*);
  int (*local_name)(Socket*, std::span<uint8_t>, socklen_t*);
  void (*read_drained)(Socket*);
  const Stats* (*stats)(Socket*);
  std::optional<uint64_t> (*round_trip_micros)(Socket*);
  void (*set_callback)(Context*, CallbackId, Callback);
  CallbackId on_read;
  CallbackId on_state_change;
  CallbackId on_error;
  VAVO_ERROR error_code;
  std::string_view (*error_text)(int);
};

template <typename Socket>
struct StreamEngineOf;

template <>
struct StreamEngineOf<UTPSocket> {
  static constexpr StreamEngine<UtpCallbackArguments, UtpSocketStats> kCalls{
      TRANSPORT::uTP,
      &UDPSocketManager::utp_context,
      UTP_CreateSocket,
      UTP_Connect,
      UTP_Write,
      UTP_Close,
      UTP_SetUserData,
      UTP_GetUserData,
      UTP_GetContext,
      UTP_GetContextUserData,
      UTP_GetPeerName,
      UTP_GetLocalName,
      UTP_ReadDrained,
      UTP_GetStats,
      [](UTPSocket* s) { return UTP_GetRoundTripMicros(s); },
      UTP_SetCallback,
      UtpCallbackId::UTP_ON_READ,
      UtpCallbackId::UTP_ON_STATE_CHANGE,
      UtpCallbackId::UTP_ON_ERROR,
      VAVO_ERROR::SE_NET_UTP_ERROR,
      UtpErrorText};
};

template <>
struct StreamEngineOf<UTP2Socket> {
  static constexpr StreamEngine<Utp2CallbackArguments, Utp2SocketStats> kCalls{
      TRANSPORT::uTP2,
      &UDPSocketManager::utp2_context,
      UTP2_CreateSocket,
      UTP2_Connect,
      UTP2_Write,
      UTP2_Close,
      UTP2_SetUserData,
      UTP2_GetUserData,
      UTP2_GetContext,
      UTP2_GetContextUserData,
      UTP2_GetPeerName,
      Utp2NoLocalName,
      Utp2NoReadDrained,
      UTP2_GetStats,
      Utp2RoundTripMicros,
      UTP2_SetCallback,
      Utp2CallbackId::UTP2_ON_READ,
      Utp2CallbackId::UTP2_ON_STATE_CHANGE,
      Utp2CallbackId::UTP2_ON_ERROR,
      VAVO_ERROR::SE_NET_UTP2_ERROR,
      Utp2ErrorText};
};

template <typename Socket>
constexpr const auto& kStreamEngine = StreamEngineOf<Socket>::kCalls;

template <typename Arguments>
UDPStreamSocket* PipeOf(const Arguments& arguments) {
  using Socket = std::remove_pointer_t<decltype(arguments.socket)>;
  if (!arguments.socket) return nullptr;
  auto* wrapper = static_cast<GenerationSocketWrapper<Socket>*>(kStreamEngine<Socket>.user_data(arguments.socket));
  return wrapper ? wrapper->pipe() : nullptr;
}

// The read and state callbacks of the first two generations, whose arguments
// carry the same fields.
template <typename Arguments>
uint64_t OnStreamRead(const Arguments& arguments) {
  UDPStreamSocket* const pipe = PipeOf(arguments);
  ReceiveInto(pipe, pipe ? pipe->wrapper()->GetManager() : nullptr, arguments.buffer);
  return 0;
}

template <typename Arguments>
uint64_t OnStreamStateChange(const Arguments& arguments) {
  ApplyStateEvent(PipeOf(arguments), static_cast<int>(arguments.state));
  return 0;
}

template <typename Socket>
using StreamEngineType = std::remove_cvref_t<decltype(kStreamEngine<Socket>)>;

template <typename Socket>
void InstallStreamCallbacks(typename StreamEngineType<Socket>::Context* context) {
  using Arguments = typename StreamEngineType<Socket>::CallbackArguments;
  const auto& engine = kStreamEngine<Socket>;
  engine.set_callback(context, engine.on_read, OnStreamRead<Arguments>);
  engine.set_callback(context, engine.on_state_change, OnStreamStateChange<Arguments>);
  engine.set_callback(context, engine.on_error, [](const Arguments& arguments) -> uint64_t {
    RaiseTransportError(PipeOf(arguments), kStreamEngine<Socket>.error_code,
                        kStreamEngine<Socket>.error_text(static_cast<int>(arguments.error)));
    return 0;
  });
}

template <typename Socket>
typename StreamEngineType<Socket>::Callback StreamAcceptCallback() {
  return [](const typename StreamEngineType<Socket>::CallbackArguments& arguments) -> uint64_t {
    if (arguments.socket) UDPStreamSocket::Accept(std::make_unique<GenerationSocketWrapper<Socket>>(arguments.socket));
    return 0;
  };
}

}  // namespace

socklen_t PeerSystemAddress(const SockAddr& peer, sockaddr_storage* out) {
  return ToSockaddr(peer, out);
}

// First and second generation.

template <typename Socket>
GenerationSocketWrapper<Socket>::GenerationSocketWrapper(Socket* socket) : socket_(socket) {
  kStreamEngine<Socket>.set_user_data(socket_, this);
}

template <typename Socket>
GenerationSocketWrapper<Socket>::~GenerationSocketWrapper() {
  if (!socket_) return;
  kStreamEngine<Socket>.set_user_data(socket_, nullptr);
  kStreamEngine<Socket>.close(socket_);
}

template <typename Socket>
UDPSocketManager* GenerationSocketWrapper<Socket>::GetManager() const {
  if (!socket_) return nullptr;
  const auto& engine = kStreamEngine<Socket>;
  return static_cast<UDPSocketManager*>(engine.context_user_data(engine.context_of(socket_)));
}

template <typename Socket>
SockAddr GenerationSocketWrapper<Socket>::GetPeerAddress() const {
  return EngineAddress(kStreamEngine<Socket>.peer_name, socket_);
}

template <typename Socket>
SockAddr GenerationSocketWrapper<Socket>::GetLocalAddress() const {
  return EngineAddress(kStreamEngine<Socket>.local_name, socket_);
}

template <typename Socket>
size_t GenerationSocketWrapper<Socket>::Write(std::span<const uint8_t> bytes) {
  return socket_ ? kStreamEngine<Socket>.write(socket_, bytes) : 0;
}

template <typename Socket>
int GenerationSocketWrapper<Socket>::Connect(UDPSocketManager& manager, const SockAddr& peer) {
  const auto& engine = kStreamEngine<Socket>;
  socket_ = engine.create_socket((manager.*engine.manager_context)());
  if (!socket_) return -1;
  engine.set_user_data(socket_, this);
  sockaddr_storage storage{};
  const socklen_t length = PeerSystemAddress(peer, &storage);
  return engine.connect(socket_, reinterpret_cast<const sockaddr*>(&storage), length);
}

template <typename Socket>
TRANSPORT GenerationSocketWrapper<Socket>::GetTransport() const {
  return kStreamEngine<Socket>.transport;
}

template <typename Socket>
void GenerationSocketWrapper<Socket>::ReadDrained(uint64_t) {
  if (socket_) kStreamEngine<Socket>.read_drained(socket_);
}

template <typename Socket>
UDPSocketBase::ByteCounts GenerationSocketWrapper<Socket>::GetByteCounts() const {
  const auto* stats = socket_ ? kStreamEngine<Socket>.stats(socket_) : nullptr;
  if (!stats) return {};
  return {stats->nbytes_xmit, stats->nbytes_recv};
}

template <typename Socket>
std::optional<uint64_t> GenerationSocketWrapper<Socket>::GetRoundTripMicros() const {
  return kStreamEngine<Socket>.round_trip_micros(socket_);
}

template class GenerationSocketWrapper<UTPSocket>;
template class GenerationSocketWrapper<UTP2Socket>;

// Third generation.

UTP3SocketWrapper::UTP3SocketWrapper(UDPSocketManager& manager, std::shared_ptr<Utp3::ISocket> socket)
    : socket_(std::move(socket)), manager_(&manager) {}

UTP3SocketWrapper::~UTP3SocketWrapper() {
  Detach();
}

std::shared_ptr<Utp3::ISocketEventHandler> UTP3SocketWrapper::Handler() {
  // The pipe governs the wrapper's life, not the socket.
  return std::shared_ptr<Utp3::ISocketEventHandler>(static_cast<Utp3::ISocketEventHandler*>(this),
                                                    [](Utp3::ISocketEventHandler*) {});
}

void UTP3SocketWrapper::Detach() {
  if (!socket_) return;
  std::shared_ptr<Utp3::ISocket> socket = std::move(socket_);
  socket->SetEventHandler(nullptr);
  socket->Close();
  if (const auto& context = manager_->utp3().context) context->ScheduleRemoval(socket);
}

SockAddr UTP3SocketWrapper::GetPeerAddress() const {
  if (!socket_) return UnspecifiedAddress();
  return SockAddr::FromSockaddr(socket_->RemoteAddress().get());
}

SockAddr UTP3SocketWrapper::GetLocalAddress() const { return UnspecifiedAddress(); }

size_t UTP3SocketWrapper::Write(std::span<const uint8_t> bytes) {
  return socket_ ? static_cast<size_t>(socket_->Write(bytes)) : 0;
}

int UTP3SocketWrapper::Connect(UDPSocketManager& manager, const SockAddr& peer) {
  manager_ = &manager;
  sockaddr_storage storage{};
  const socklen_t length = PeerSystemAddress(peer, &storage);
  Utp3::SockAddr remote;
  if (length == Utp3::SockAddr::SystemLength(storage.ss_family)) {
    remote = Utp3::SockAddr::FromSystem(storage).value_or(Utp3::SockAddr());
  }
  const std::shared_ptr<Utp3::IContext>& context = manager.utp3().context;
  if (context && remote.family() != 0) {
    socket_ = context->Connect(Handler(), remote, manager.utp3().socket_config);
  }
  if (!socket_) return 1;
  name_ = "O" + std::to_string(g_outgoing_sockets.fetch_add(1) + 1);
  socket_->SetName(name_);
  try {
    socket_->Connect(remote);
  } catch (const std::exception& error) {
    LogMaskedStrict(kLogUdp, "UDP: UTP3 socket=%p %S connect failed: %S", socket_.get(), name_.c_str(),
                    error.what());
    Detach();
    return 1;
  }
  LogMaskedStrict(kLogUdp, "UDP: UTP3 socket=%p %S connected to %A, pipe=%p", socket_.get(), name_.c_str(), &peer,
                  pipe());
  return 0;
}

UDPSocketBase::ByteCounts UTP3SocketWrapper::GetByteCounts() const {
  if (!socket_) return {};
  const Utp3::ByteCounts counts = socket_->GetByteCounts();
  return {counts.sent, counts.received};
}

std::optional<uint64_t> UTP3SocketWrapper::GetRoundTripMicros() const {
  const std::optional<int64_t> micros = socket_ ? socket_->GetRoundTripMicros() : std::nullopt;
  if (!micros || *micros < 0) return std::nullopt;
  return static_cast<uint64_t>(*micros);
}

std::string UTP3SocketWrapper::GetName() const { return socket_ ? name_ : std::string("<detached>"); }

void UTP3SocketWrapper::RequestWritable() {
  if (socket_) socket_->RequestWritable();
}

void UTP3SocketWrapper::OnData(std::span<Utp3::RecvChunk> chunks) {
  UDPStreamSocket* const target = pipe();
  uint64_t copied = 0;
  for (Utp3::RecvChunk& chunk : chunks) {
    if (target) {
      target->AppendIncoming(chunk.bytes);
      copied += chunk.bytes.size();
    }
    chunk.buffer.Reset();
    if (target && copied > kDeliveryRun) {
      target->Deliver();
      copied = 0;
    }
  }
  if (target) target->Deliver();
}

void UTP3SocketWrapper::OnWritable() {
  UDPStreamSocket* const target = pipe();
  if (!target) return;
  if (!connected_notified_) {
    connected_notified_ = true;
    target->ReportState(DataPipe::State::kConnected);
  }
  if (DataPipe* above = target->upper()) above->OnWritable();
}

void UTP3SocketWrapper::OnError(int32_t code, std::string_view text) {
  const std::string line(text);
  LogMaskedStrict(kLogUdp, "UDP: UTP3 socket=%p error=%S code=%d", socket_.get(), line.c_str(),
                  static_cast<int>(code));
  Detach();
  RaiseTransportError(pipe(), VAVO_ERROR::SE_NET_UTP3_ERROR, Utp3ErrorText(code));
}

void UTP3SocketWrapper::OnAccept(const Utp3::SockAddr& source, const std::shared_ptr<Utp3::ISocket>& socket) {
  auto wrapper = std::make_unique<UTP3SocketWrapper>(*manager_, socket);
  UTP3SocketWrapper* const accepted = wrapper.get();
  accepted->name_ = "I" + std::to_string(g_incoming_sockets.fetch_add(1) + 1);
  socket->SetName(accepted->name_);
  socket->SetEventHandler(accepted->Handler());
  UDPStreamSocket* const pipe = UDPStreamSocket::Accept(std::move(wrapper));
  const SockAddr peer = SockAddr::FromSockaddr(source.get());
  LogMaskedStrict(kLogUdp, "UDP: UTP3 socket=%p %S accepted from %A, pipe=%p", socket.get(),
                  pipe ? accepted->name_.c_str() : "<refused>", &peer, pipe);
}

void UTP3SocketWrapper::OnClose() {
  LogMaskedStrict(kLogUdp, "UDP: UTP3 socket=%p closed", socket_.get());
  if (UDPStreamSocket* target = pipe()) target->ReportState(DataPipe::State::kClosed);
}

// The contexts' callbacks.

void InstallUtpStreamCallbacks(UtpContext* context) {
  InstallStreamCallbacks<UTPSocket>(context);
}

void InstallUtp2StreamCallbacks(Utp2Context* context) {
  InstallStreamCallbacks<UTP2Socket>(context);
}

UtpCallback UtpStreamAcceptCallback() {
  return StreamAcceptCallback<UTPSocket>();
}

Utp2Callback Utp2StreamAcceptCallback() {
  return StreamAcceptCallback<UTP2Socket>();
}

}  // namespace zuza
