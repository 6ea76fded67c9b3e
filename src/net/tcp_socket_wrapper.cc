#include "net/tcp_socket_wrapper.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <utility>
#include <vector>

#include "arena/arena.h"
#include "arena/arena_block.h"
#include "base/no_destructor.h"
#include "net/arena_span.h"
#include "net/dns_request.h"
#include "net/dns_resolver.h"
#include "net/network_thread.h"
#include "net/network_thread_state.h"
#include "net/pending_incoming_connections.h"
#include "net/tcp_socket_pipe.h"
#include "netconfig/network_config.h"
#include "platform/data_pipe_error.h"
#include "platform/monotonic_clock.h"
#include "platform/recycled_blocks.h"

namespace zuza {

namespace {

constexpr int kLookupFailedCode = 103;
// ECONNABORTED: "software caused connection abort".
constexpr int kCrowdedOutCode = ECONNABORTED;

// Where large deliveries take their memory (a heap buffer of that size is
// mapped for each delivery and unmapped once consumed): a block a delivery takes goes
// back to the arena once every span of it is gone, and the arena allocator
// keeps the blocks the arena frees for the next ones. Used on the network
// thread only; never destroyed, since spans of it may outlive every socket.
Utp3::Arena& DeliveryArena() {
  static NoDestructor<Utp3::Arena> arena("TcpSocketWrapper::Delivery", 0, 0,
                                         std::vector<Utp3::Arena::PlanEntry>(), false);
  return *arena;
}

// count bytes for the pipe, to be filled by the caller.
ArenaSpan NewDeliverySpan(size_t count) {
  if (count < kHeapMappingThreshold) return ArenaSpan::NewHeap(count);
  Utp3::ArenaBlock* block = DeliveryArena().TrimAndAlloc(count);
  block->AddUses(1);
  return ArenaSpan(block->data, block, count);
}

}  // namespace

TcpSocketWrapper::TcpSocketWrapper(BandwidthChannel* channel, bool exempt) : TcpSocket(channel, exempt) {
  destination_.InitAny(kPreferIPv6);
}

TcpSocketWrapper::~TcpSocketWrapper() {
  if (pending_incoming_) PendingIncomingConnections::Instance().Remove(this);
  if (pending_lookup_) pending_lookup_->Cancel();
  if (TcpSocketPipe* pipe = std::exchange(pipe_, nullptr)) {
    pipe->wrapper_ = nullptr;
    pipe->DataPipeOnState(nullptr, DataPipe::State::kClosed, DataPipeError());
  }
}

void TcpSocketWrapper::Connect(const std::string& host_name, uint16_t port) {
  host_name_ = host_name;
  port_ = port;
  const NetworkConfig config = Network_GetConfig();
  if (config.proxy_type == kProxyNone) {
    ConnectDirect();
    return;
  }
  if (host_name_.empty()) {
    ConnectToDestination();
    return;
  }
  // Whether the proxy is needed depends on where the name leads, so it is
  // looked up here even when the proxy resolves names itself (the name, not
  // the address, then goes into the request).
  const std::optional<uint32_t> queue = Network_GetCompletionQueueId();
  DnsResolver* resolver = GetNetworkThreadState().resolver;
  if (!queue || !resolver) {
    set_error(kLookupFailedCode, "failed to resolve DNS name");
    return;
  }
  set_state(TcpState::kResolving);
  pending_lookup_ =
      std::make_shared<DnsRequest>(host_name_, port_, [this](DnsRequest& request) { OnProxyLookupDone(request); });
  resolver->AddRequest(pending_lookup_, static_cast<int32_t>(*queue));
}

void TcpSocketWrapper::ConnectTo(const SockAddr& destination) {
  destination_ = destination;
  ConnectToDestination();
}

void TcpSocketWrapper::ConnectDirect() {
  if (!host_name_.empty()) {
    TcpSocket::connect(host_name_, port_);
  } else {
    TcpSocket::ConnectTo(destination_);
  }
}

void TcpSocketWrapper::ConnectToDestination() {
  if (GoesThroughProxy(Network_GetConfig(), destination_)) {
    ConnectViaProxy(host_name_);
  } else {
    TcpSocket::ConnectTo(destination_);
  }
}

void TcpSocketWrapper::OnProxyLookupDone(DnsRequest& request) {
  std::shared_ptr<DnsRequest> done = std::move(pending_lookup_);
  if (state() != TcpState::kResolving) return;  // closed meanwhile
  set_state(TcpState::kIdle);
  if (request.error() != 0 || request.results().empty()) {
    set_error(kLookupFailedCode, "failed to resolve DNS name");
    return;
  }
  destination_ = *request.results().begin();
  ConnectToDestination();
}

void TcpSocketWrapper::OnAccepted() {
  if (!pipe_) return;
  pipe_->SetAddresses(GetLocalAddressLocked(), remote_address());
  pipe_->DataPipeOnState(nullptr, DataPipe::State::kConnected, DataPipeError());
  OnData();
}

void TcpSocketWrapper::OnPeerAuthenticated() {
  if (!std::exchange(pending_incoming_, false)) return;
  PendingIncomingConnections::Instance().Remove(this);
}

void TcpSocketWrapper::CloseCrowdedOut() {
  pending_incoming_ = false;
  // A reset: nothing of a connection nobody vouched for is worth sending,
  // and the kernel frees its side at once.
  Reset(/*abortive=*/true, TcpState::kClosing);
  set_error(kCrowdedOutCode, "too many pending connections");
  DeliverToPipe();
}

bool TcpSocketWrapper::Write(const void* bytes, size_t length) {
  if (!TcpSocket::Write(bytes, length)) return false;
  bytes_written_ += length;
  return true;
}

void TcpSocketWrapper::Poll() {
  if (!pipe_ || !socket_stats()) return;
  const uint64_t now = GetMonotonicMicroseconds();
  speed_meter_.Update(now, bytes_written_, bytes_received_);
  pipe_->SetSpeeds(static_cast<int32_t>(std::min<uint32_t>(speed_meter_.GetUpSpeed(), INT32_MAX)),
                   static_cast<int32_t>(std::min<uint32_t>(speed_meter_.GetDownSpeed(), INT32_MAX)),
                   static_cast<int64_t>(send_queued()));
  if (now < next_round_trip_read_us_ || fd() < 0) return;
  next_round_trip_read_us_ = now + 1000000;
  tcp_info info{};
  socklen_t length = sizeof(info);
  // Zero until the kernel has timed a segment.
  if (getsockopt(fd(), IPPROTO_TCP, TCP_INFO, &info, &length) == 0 && info.tcpi_rtt != 0)
    pipe_->SetRoundTripTime(info.tcpi_rtt);
}

void TcpSocketWrapper::UpdatePeerAddress() {
  TcpSocket::UpdatePeerAddress();
  // Behind a proxy the connection is announced once the handshake is done.
  if (proxy_handshake() != 0 || !pipe_) return;
  pipe_->SetAddresses(GetLocalAddressLocked(), remote_address());
  pipe_->DataPipeOnState(nullptr, DataPipe::State::kConnected, DataPipeError());
}

bool TcpSocketWrapper::OnData() {
  if (!RunProxyHandshake()) return false;
  DeliverToPipe();
  // The pipe's close already closed the socket when it was attached.
  if (state() != TcpState::kClosing && (error_code() != 0 || state() == TcpState::kPeerClosed)) Close();
  return false;
}

bool TcpSocketWrapper::RunProxyHandshake() {
  // A recorded error ends the handshake: it goes to the pipe instead.
  if (proxy_handshake() == 0 || error_code() != 0) return true;
  if (state() != TcpState::kConnected && state() != TcpState::kPeerClosed) return false;
  const int result = ProxyHandshakeStep(proxy_handshake() - 1, destination_, host_name_);
  if (result < 0) {
    set_error(kProxyFailedCode, nullptr);
    set_proxy_handshake(0);
    return true;
  }
  if (result == kProxyHandshakeDone) {
    set_proxy_handshake(0);
    UpdatePeerAddress();
    return true;
  }
  // The step waits for the proxy's next bytes (a step whose reply may have
  // come with the previous one reads it itself).
  set_proxy_handshake(static_cast<uint16_t>(result + 1));
  return false;
}

void TcpSocketWrapper::DeliverToPipe() {
  while (pipe_ && read_buffered() != 0) {
    const size_t count = std::min(read_buffered(), kMaxDeliverySpan);
    ArenaSpan span = NewDeliverySpan(count);
    Read(std::span<uint8_t>(span.data(), count));
    bytes_received_ += count;
    pipe_->DataPipeOnData(nullptr, std::move(span));
  }
  if (!pipe_) return;
  // The pipe's state change cuts the link (DetachPipe).
  if (error_code() != 0) {
    const std::string text = error_text() ? std::string(error_text()) : GetSocketErrorText(error_code());
    DataPipeError error;
    error.InitWithText(VAVO_ERROR::SE_NET_TCP_ERROR, "TcpSocket", text + "(" + std::to_string(error_code()) + ")");
    pipe_->DataPipeOnState(nullptr, DataPipe::State::kClosed, error);
  } else if (state() == TcpState::kPeerClosed) {
    pipe_->DataPipeOnState(nullptr, DataPipe::State::kClosed, DataPipeError());
  }
}

void TcpSocketWrapper::DetachPipe() {
  pipe_ = nullptr;
  if (pending_lookup_) {
    pending_lookup_->Cancel();
    pending_lookup_.reset();
  }
  CloseWhenSent();
  SetStateFlags(kCheckPending);
}

}  // namespace zuza
