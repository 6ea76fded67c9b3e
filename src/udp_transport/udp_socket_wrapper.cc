#include "udp_transport/udp_socket_wrapper.h"

#include <netinet/in.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>
#include <optional>
#include <span>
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

UDPStreamSocket* PipeOf(const UtpCallbackArguments& arguments) {
  if (!arguments.socket) return nullptr;
  auto* wrapper = static_cast<UTPSocketWrapper*>(UTP_GetUserData(arguments.socket));
  return wrapper ? wrapper->pipe() : nullptr;
}

UDPStreamSocket* PipeOf(const Utp2CallbackArguments& arguments) {
  if (!arguments.socket) return nullptr;
  auto* wrapper = static_cast<UTP2SocketWrapper*>(UTP2_GetUserData(arguments.socket));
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

}  // namespace

socklen_t PeerSystemAddress(const SockAddr& peer, sockaddr_storage* out) {
  return ToSockaddr(peer, out);
}

// First generation.

UTPSocketWrapper::UTPSocketWrapper(UTPSocket* socket) : socket_(socket) { UTP_SetUserData(socket_, this); }

UTPSocketWrapper::~UTPSocketWrapper() {
  if (!socket_) return;
  UTP_SetUserData(socket_, nullptr);
  UTP_Close(socket_);
}

UDPSocketManager* UTPSocketWrapper::GetManager() const {
  if (!socket_) return nullptr;
  return static_cast<UDPSocketManager*>(UTP_GetContextUserData(UTP_GetContext(socket_)));
}

SockAddr UTPSocketWrapper::GetPeerAddress() const { return EngineAddress(UTP_GetPeerName, socket_); }

SockAddr UTPSocketWrapper::GetLocalAddress() const { return EngineAddress(UTP_GetLocalName, socket_); }

size_t UTPSocketWrapper::Write(std::span<const uint8_t> bytes) {
  return socket_ ? UTP_Write(socket_, bytes) : 0;
}

int UTPSocketWrapper::Connect(UDPSocketManager& manager, const SockAddr& peer) {
  socket_ = UTP_CreateSocket(manager.utp_context());
  if (!socket_) return -1;
  UTP_SetUserData(socket_, this);
  sockaddr_storage storage{};
  const socklen_t length = PeerSystemAddress(peer, &storage);
  return UTP_Connect(socket_, reinterpret_cast<const sockaddr*>(&storage), length);
}

void UTPSocketWrapper::ReadDrained(uint64_t) {
  if (socket_) UTP_ReadDrained(socket_);
}

UDPSocketBase::ByteCounts UTPSocketWrapper::GetByteCounts() const {
  const UtpSocketStats* stats = socket_ ? UTP_GetStats(socket_) : nullptr;
  if (!stats) return {};
  return {stats->nbytes_xmit, stats->nbytes_recv};
}

std::optional<uint64_t> UTPSocketWrapper::GetRoundTripMicros() const { return UTP_GetRoundTripMicros(socket_); }

// Second generation.

UTP2SocketWrapper::UTP2SocketWrapper(UTP2Socket* socket) : socket_(socket) { UTP2_SetUserData(socket_, this); }

UTP2SocketWrapper::~UTP2SocketWrapper() {
  if (!socket_) return;
  UTP2_SetUserData(socket_, nullptr);
  UTP2_Close(socket_);
}

UDPSocketManager* UTP2SocketWrapper::GetManager() const {
  if (!socket_) return nullptr;
  return static_cast<UDPSocketManager*>(UTP2_GetContextUserData(UTP2_GetContext(socket_)));
}

SockAddr UTP2SocketWrapper::GetPeerAddress() const { return EngineAddress(UTP2_GetPeerName, socket_); }

SockAddr UTP2SocketWrapper::GetLocalAddress() const { return UnspecifiedAddress(); }

size_t UTP2SocketWrapper::Write(std::span<const uint8_t> bytes) {
  return socket_ ? UTP2_Write(socket_, bytes) : 0;
}

int UTP2SocketWrapper::Connect(UDPSocketManager& manager, const SockAddr& peer) {
  socket_ = UTP2_CreateSocket(manager.utp2_context());
  if (!socket_) return -1;
  UTP2_SetUserData(socket_, this);
  sockaddr_storage storage{};
  const socklen_t length = PeerSystemAddress(peer, &storage);
  return UTP2_Connect(socket_, reinterpret_cast<const sockaddr*>(&storage), length);
}

UDPSocketBase::ByteCounts UTP2SocketWrapper::GetByteCounts() const {
  const Utp2SocketStats* stats = socket_ ? UTP2_GetStats(socket_) : nullptr;
  if (!stats) return {};
  return {stats->nbytes_xmit, stats->nbytes_recv};
}

std::optional<uint64_t> UTP2SocketWrapper::GetRoundTripMicros() const {
  // Zero until the handshake has timed the first exchange.
  const int64_t srtt = socket_ ? UTP2_GetSocketOption(socket_, UTP2_SRTT) : 0;
  if (srtt <= 0) return std::nullopt;
  return static_cast<uint64_t>(srtt);
}

// Third generation.

UTP3SocketWrapper::UTP3SocketWrapper(UDPSocketManager& manager, std::shared_ptr<Utp3::ISocket> socket)
    : socket_(std::move(socket)), manager_(&manager) {}

UTP3SocketWrapper::~UTP3SocketWrapper() { Detach(); }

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
  UTP_SetCallback(context, UtpCallbackId::UTP_ON_READ, OnStreamRead<UtpCallbackArguments>);
  UTP_SetCallback(context, UtpCallbackId::UTP_ON_STATE_CHANGE, OnStreamStateChange<UtpCallbackArguments>);
  UTP_SetCallback(context, UtpCallbackId::UTP_ON_ERROR, [](const UtpCallbackArguments& arguments) -> uint64_t {
    RaiseTransportError(PipeOf(arguments), VAVO_ERROR::SE_NET_UTP_ERROR,
                        UtpErrorText(static_cast<int>(arguments.error)));
    return 0;
  });
}

void InstallUtp2StreamCallbacks(Utp2Context* context) {
  UTP2_SetCallback(context, Utp2CallbackId::UTP2_ON_READ, OnStreamRead<Utp2CallbackArguments>);
  UTP2_SetCallback(context, Utp2CallbackId::UTP2_ON_STATE_CHANGE, OnStreamStateChange<Utp2CallbackArguments>);
  UTP2_SetCallback(context, Utp2CallbackId::UTP2_ON_ERROR, [](const Utp2CallbackArguments& arguments) -> uint64_t {
    RaiseTransportError(PipeOf(arguments), VAVO_ERROR::SE_NET_UTP2_ERROR,
                        Utp2ErrorText(static_cast<int>(arguments.error)));
    return 0;
  });
}

UtpCallback UtpStreamAcceptCallback() {
  return [](const UtpCallbackArguments& arguments) -> uint64_t {
    if (arguments.socket) UDPStreamSocket::Accept(std::make_unique<UTPSocketWrapper>(arguments.socket));
    return 0;
  };
}

Utp2Callback Utp2StreamAcceptCallback() {
  return [](const Utp2CallbackArguments& arguments) -> uint64_t {
    if (arguments.socket) UDPStreamSocket::Accept(std::make_unique<UTP2SocketWrapper>(arguments.socket));
    return 0;
  };
}

}  // namespace zuza
