#include "net/tcp_socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "base/log.h"
#include "base/no_destructor.h"
#include "base/strfmt.h"
#include "codec/base64.h"
#include "core/profiler.h"
#include "net/bandwidth_channel.h"
#include "net/dns_request.h"
#include "net/dns_resolver.h"
#include "net/network_thread.h"
#include "net/network_thread_state.h"
#include "net/socket_stats.h"
#include "net/socket_table.h"
#include "netconfig/network_config.h"
#include "platform/linux_vavo_platform_api.h"
#include "platform/monotonic_clock.h"

namespace zuza {

namespace {

constexpr uint32_t kEventMask = Socket::kWantRead | Socket::kWantWrite | Socket::kWantErrors | Socket::kWantConnect;
constexpr int kErrorInvalidAddress = 103;
// What a peer's close adds to both allowances, so that the queue still
// drains and the last bytes are read before the socket counts as closed.
constexpr int64_t kCloseAllowanceBonus = 65536;
constexpr int32_t kProfilerKindSend = 3;
constexpr uint64_t kMaxConnectDurationUs = 0xFFFFFFFF;
constexpr int kSocks5ReplyShortest = 6;
// The network thread never allows more vectors per gathered write.
constexpr int kMaxIoVectors = 128;
// A proxy's reply line longer than this is refused rather than buffered
// without end.
constexpr size_t kMaxProxyReplyLine = 16384;

// The contiguous-read scratch buffer shared by every TCP socket; guarded by
// the network lock. It only grows until the network loop releases it.
std::vector<uint8_t>& Scratch() {
  static NoDestructor<std::vector<uint8_t>> scratch;
  return *scratch;
}

// A numeric IPv4 or IPv6 address (no port, no brackets).
std::optional<SockAddr> ParseLiteral(const std::string& host, uint16_t port) {
  uint8_t bytes[16];
  SockAddr address;
  if (inet_pton(AF_INET, host.c_str(), bytes) == 1) {
    address.SetIPv4(ntohl(*reinterpret_cast<const uint32_t*>(bytes)), port);
    return address;
  }
  if (inet_pton(AF_INET6, host.c_str(), bytes) == 1) {
    address.family = SockAddr::kFamilyIPv6;
    address.SetIPv6(bytes, port);
    return address;
  }
  return std::nullopt;
}

void AppendBigEndian16(std::vector<uint8_t>* out, uint16_t value) {
  out->push_back(static_cast<uint8_t>(value >> 8));
  out->push_back(static_cast<uint8_t>(value));
}

// A configured text up to its first NUL: it goes into length- or
// NUL-delimited protocol fields.
std::string_view CText(const std::string& text) { return std::string_view(text.c_str()); }

}  // namespace

TcpSocket::TcpSocket(BandwidthChannel* channel, bool exempt)
    : exempt_(exempt), channel_(channel ? channel : GetNetworkBandwidthChannel()) {
  SetStateFlags(kCheckPending | kTcpStream);
  remote_address_.InitAny(kPreferIPv6);
}

TcpSocket::~TcpSocket() {
  Reset(false, state_);
  if (stats_ && channel_) channel_->RemoveSocket(stats_);
  stats_ = nullptr;
}

uint32_t TcpSocket::GetEventMask() { return kEventMask; }

void TcpSocket::OnEvent(uint32_t readiness) {
  if (readiness & kEventWritable) {
    SetStateFlags(kWritable | kTcpStream);
    const bool queued = !send_queue_.empty();
    if (queued) Send();
    if (!queued || (state_flags() & kWritable)) SetStateFlags(kCheckPending);
    if (send_queue_.size() <= send_low_water_) OnSendSpace();
  }
  if (state_ == TcpState::kConnected && (readiness & (kEventReadable | kEventClosed))) {
    SetStateFlags(kReadPending);
    if (!(state_flags() & kReadBlocked)) SetStateFlags(kCheckPending);
    if (readiness & kEventClosed) {
      state_ = TcpState::kPeerClosed;
      SetStateFlags(kCheckPending);
    }
  }
  if (state_ == TcpState::kConnecting && (readiness & kEventConnected)) {
    const uint64_t elapsed = GetMonotonicMicroseconds() - connect_start_us_;
    connect_duration_us_ = std::max<uint64_t>(1, std::min(elapsed, kMaxConnectDurationUs));
    state_ = state_after_connect_;
    if (state_ != TcpState::kConnected) Reset(false, state_);
    OnConnected();
    SetStateFlags(kCheckPending);
  }
  UpdateEvents();
}

void TcpSocket::set_error(int code, const char* text) {
  // A busy local port of the outgoing range moves on to the next one.
  if (code == EADDRINUSE && state_ == TcpState::kConnecting && MayRetryNextPort(local_port_)) {
    state_ = TcpState::kIdle;
    ConnectTo(remote_address_, static_cast<uint16_t>(local_port_ + 1));
    return;
  }
  if (state_ == TcpState::kResolving || state_ == TcpState::kConnecting) {
    Reset(false, state_after_connect_ != TcpState::kConnected ? state_after_connect_ : TcpState::kIdle);
  }
  SetStateFlags(kCheckPending);
  error_code_ = code;
  error_text_ = text;
  // An error ends a handshake in progress, so that OnData reports it.
  proxy_handshake_ = 0;
  const std::string shown = text ? std::string(text) : GetSocketErrorText(code);
  LogMaskedStrict(kLogNetwork | kLogDetailed, "%S::%S[%p][%d] %d (%s)", GetClassName(), "set_error", this,
                  fd(), code, shown.c_str());
}

bool TcpSocket::Process() {
  if ((state_flags() & (kReadPending | kReadBlocked)) == kReadPending) ReadPump();
  bool first = true;
  for (;;) {
    if (state_ == TcpState::kClosing) {
      if (CanDelete()) {
        DeleteSocket(this);
        return true;
      }
      break;
    }
    const bool waiting = state_ == TcpState::kResolving || state_ == TcpState::kConnecting;
    if (waiting && !(first && error_code_ != 0)) break;
    first = false;
    if (OnData()) continue;
    if (state_ == TcpState::kClosing) continue;
    if (state_ != TcpState::kPeerClosed) break;
    // The peer has closed and the owner did not: once nothing holds the
    // socket back, the close becomes an error the owner must act on.
    if (outside_refs_.load(std::memory_order_acquire) > 0 || !send_queue_.empty() || error_code_ != 0) break;
    set_error(kErrorInvalidAddress, "EOF");
  }
  ClearStateFlags(kCheckPending);
  // Reading stopped at the owner's room with data left unread; edge-triggered
  // readiness will not report it again, so the next sweep reads on once
  // there is room.
  if ((state_flags() & (kReadPending | kReadBlocked)) == kReadPending && state_ == TcpState::kConnected &&
      ReadRoom() > 0) {
    SetStateFlags(kCheckPending);
  }
  if ((state_ == TcpState::kPeerClosed || (state_flags() & (kWritable | kTcpStream)) == (kWritable | kTcpStream)) &&
      !send_queue_.empty()) {
    Send();
  }
  UpdateEvents();
  if (read_queue_.empty()) read_queue_.ReleaseEmptyTail();
  return false;
}

void TcpSocket::OnTimeout() { set_error(kErrorInvalidAddress, "application protocol level timeout"); }

bool TcpSocket::CanDelete() {
  if (outside_refs_.load(std::memory_order_acquire) > 0) return false;
  if (error_code_ != 0) return true;
  // Without a descriptor (closed while resolving, or a buffer queued after
  // the close) the queue can never drain.
  return send_queue_.empty() || fd() < 0;
}

bool TcpSocket::IsNetworkProtocolDisabled(uint8_t family) {
  if (!Socket::IsNetworkProtocolDisabled(family)) return false;
  LogLine("%S::%S[%p][%d] Destination %A/%s is forbidden", GetClassName(), "IsNetworkProtocolDisabled", this, fd(),
          &remote_address_, "TCP");
  return true;
}

void TcpSocket::ConnectTo(const SockAddr& address) {
  ConnectTo(address, static_cast<uint16_t>(Network_GetConfig().outgoing_address.port));
}

void TcpSocket::ConnectTo(const SockAddr& address, uint16_t local_port) {
  remote_address_ = address;
  if (state_ == TcpState::kClosing) return;
  outgoing_ = true;
  if (!IsSpecifiedAddress(address) || address.port == 0) {
    set_error(kErrorInvalidAddress, "invalid address");
    return;
  }
  if (IsNetworkProtocolDisabled(WireFamily(address))) {
    LogLine("Connection to %A has been aborted. Used network protocol is disabled in advanced settings.", &address);
    set_error(kErrorInvalidAddress, "network protocol is disabled");
    return;
  }
  int error = StartConnect(local_port);
  while (error == EADDRINUSE && MayRetryNextPort(local_port)) {
    ++local_port;
    error = StartConnect(local_port);
  }
  if (error != 0) set_error(error, nullptr);
  AttachSocketStats();
}

bool TcpSocket::MayRetryNextPort(uint16_t local_port) const {
  if (local_port == 0) return false;
  const NetworkConfig config = Network_GetConfig();
  const int first = config.outgoing_address.port;
  const int last = config.outgoing_max_port;
  return first != 0 && last != 0 && local_port >= first && local_port < last;
}

int TcpSocket::StartConnect(uint16_t local_port) {
  Socket::Close(false);
  const bool v6 = WireFamily(remote_address_) == SockAddr::kFamilyIPv6;
  SockAddr local;
  local.InitAny(v6);
  if (!Create(v6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0, true)) return errno != 0 ? errno : ECONNREFUSED;
  if (local_port != 0) local.port = local_port;
  const NetworkConfig config = Network_GetConfig();
  const bool outgoing_specified = IsSpecifiedAddress(config.outgoing_address);
  if ((options() & kRestricted) && outgoing_specified) {
    // Applied whatever the remote family: a connection of the other family
    // then fails at the bind.
    local = config.outgoing_address;
    local.port = local_port;
  }
  if (outgoing_specified || local_port != 0) {
    if (!SetSocketReuseAddress(fd(), true)) {
      const int error = errno;
      LogLine("Can't make socket %d to reuse addr - %d %s", fd(), error, GetErrorString(error).c_str());
      return error;
    }
    if (bind(local) != 0) {
      const int error = errno;
      LogLine("Can't bind connecting socket %d to IP %A - %d %s", fd(), &local, error,
              GetErrorString(error).c_str());
      return error;
    }
  }
  local_port_ = local_port;
  connect_start_us_ = GetMonotonicMicroseconds();
  SetOptions(kConnecting);
  sockaddr_storage storage;
  const socklen_t length = ToSockaddr(remote_address_, &storage);
  if (::connect(fd(), reinterpret_cast<const sockaddr*>(&storage), length) == 0) {
    ClearOptions(kConnecting);
    state_ = TcpState::kConnected;
    connect_duration_us_ =
        std::max<uint64_t>(1, std::min(GetMonotonicMicroseconds() - connect_start_us_, kMaxConnectDurationUs));
    OnConnected();
    return 0;
  }
  const int error = errno;
  if (error == EAGAIN || error == EINPROGRESS) {
    state_ = TcpState::kConnecting;
    state_after_connect_ = TcpState::kConnected;
    return 0;
  }
  ClearOptions(kConnecting);
  connect_duration_us_ = 0;
  return error;
}

void TcpSocket::connect(const std::string& host, uint16_t port) {
  connect(host, port, static_cast<uint16_t>(Network_GetConfig().outgoing_address.port));
}

void TcpSocket::connect(const std::string& host, uint16_t port, uint16_t local_port) {
  // A closing socket is never revived.
  if (state_ == TcpState::kClosing) return;
  outgoing_ = true;
  const NetworkConfig config = Network_GetConfig();
  if (config.proxy_type != kProxyNone && SocketTable::Get().settings().IsOn(&MainSettings::no_local_dns) &&
      !(config.proxy_resolve && host == config.proxy_host)) {
    set_error(kErrorInvalidAddress, nullptr);
    return;
  }
  // A numeric address needs no lookup.
  if (std::optional<SockAddr> literal = ParseLiteral(host, port)) {
    ConnectTo(*literal, local_port);
    return;
  }
  // Without a running network thread there is no queue to complete on.
  DnsResolver* resolver = GetNetworkThreadState().resolver;
  std::optional<uint32_t> queue = Network_GetCompletionQueueId();
  if (!resolver || !queue) {
    set_error(1, nullptr);
    return;
  }
  state_ = TcpState::kResolving;
  auto request = std::make_shared<DnsRequest>(
      host, port, [this, local_port](DnsRequest& done) { OnResolved(done, local_port); });
  pending_dns_ = request;
  resolver->AddRequest(std::move(request), static_cast<int32_t>(*queue));
}

void TcpSocket::OnResolved(DnsRequest& request, uint16_t local_port) {
  // Keeps the request alive for this call; the completer holds it too.
  std::shared_ptr<DnsRequest> keep = std::move(pending_dns_);
  state_ = TcpState::kIdle;
  if (request.error() != 0 || request.results().empty()) {
    set_error(1, nullptr);
    return;
  }
  SockAddr first = *request.results().begin();
  first.port = request.port();
  ConnectTo(first, local_port);
}

void TcpSocket::AttachSocketStats() {
  if (!channel_) return;
  if (stats_) channel_->RemoveSocket(stats_);
  const bool local = remote_address_.IsLocalNetwork();
  const bool exempt = exempt_ || (local && !SocketTable::Get().settings().IsOn(&MainSettings::rate_limit_local_peers));
  stats_ = channel_->AddSocket(exempt, !local, true);
}

void TcpSocket::AttachAccepted(UniqueFd fd) {
  const int raw = fd.Get();
  if (SetNonBlocking(raw) == -1) {
    LogLine("Can't set bound socket %d to non-blocking", raw);
    return;  // fd closes it
  }
  Socket::Close(false);
  AdoptDescriptor(fd.Release());
  ClearStateFlags(0xFFFF);
  SetStateFlags(kCheckPending | kTcpStream);
  state_ = TcpState::kConnected;
  UpdatePeerAddress();
  SetOptions(kEdgeTriggered);
  AttachSocketStats();
  UpdateEvents();
}

void TcpSocket::TakeOver(TcpSocket* source, bool fresh_stats) {
  LOG_ASSERT(source->read_queue_.IsConsistent() && source->send_queue_.IsConsistent());
  Socket::Close(false);
  const uint16_t flags = source->state_flags();
  const bool edge = source->options() & kEdgeTriggered;
  AdoptDescriptor(source->ReleaseDescriptorForMove());
  ClearStateFlags(0xFFFF);
  SetStateFlags(flags);
  if (edge) {
    SetOptions(kEdgeTriggered);
  } else {
    ClearOptions(kEdgeTriggered);
  }
  state_ = source->state_;
  read_queue_.Clear();
  send_queue_.Clear();
  read_queue_.Swap(source->read_queue_);
  send_queue_.Swap(source->send_queue_);
  outgoing_ = source->outgoing_;
  connect_duration_us_ = source->connect_duration_us_;

  source->state_ = TcpState::kClosing;
  source->ClearStateFlags(0xFFFF);
  source->SetStateFlags(kTcpStream);

  UpdateEvents();
  remote_address_ = source->remote_address_;
  if (state_ == TcpState::kConnected) UpdatePeerAddress();
  if (fresh_stats && channel_) {
    if (stats_) channel_->RemoveSocket(stats_);
    stats_ = channel_->AddSocket(true, false, true);
  }
}

bool TcpSocket::Write(const void* bytes, size_t length) {
  if (length == 0 || state_ == TcpState::kClosing || state_ == TcpState::kPeerClosed) return false;
  send_queue_.Append({static_cast<const uint8_t*>(bytes), length});
  SetStateFlags(kCheckPending);
  return true;
}

void TcpSocket::QueueOwnedBuffer(std::vector<uint8_t> buffer) {
  send_queue_.AppendOwned(std::move(buffer));
  SetStateFlags(kCheckPending);
}

void TcpSocket::WriteFormatted(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = VFormatString(format, args);
  va_end(args);
  QueueOwnedBuffer(std::vector<uint8_t>(text.begin(), text.end()));
}

void TcpSocket::ConsumeSent(size_t count) {
  send_queue_.Consume(count);
  if (stats_) stats_->AddSent(static_cast<int64_t>(count));
  if (send_queue_.size() <= send_low_water_) OnSendSpace();
}

ssize_t TcpSocket::ReadSome(size_t maximum) {
  std::span<uint8_t> space = read_queue_.TailSpace();
  const bool fresh = space.empty();
  if (fresh) space = read_queue_.AppendChunk();
  const size_t wanted = std::min(maximum, space.size());
  ssize_t received;
  do {
    received = recv(fd(), space.data(), wanted, 0);
  } while (received < 0 && errno == EINTR);
  if (received > 0) {
    read_queue_.CommitTail(static_cast<size_t>(received));
  } else if (fresh) {
    const int error = errno;
    read_queue_.ReleaseEmptyTail();
    errno = error;
  }
  return received;
}

void TcpSocket::ReadPump() {
  for (;;) {
    size_t maximum = ReadRoom();
    // Full: the rest waits in the kernel until the owner has consumed some
    // (Process looks again then).
    if (maximum == 0) return;
    if (stats_) {
      if (std::optional<int64_t> allowance = stats_->DownloadAllowance()) {
        if (*allowance <= 0) {
          SetStateFlags(kReadBlocked);
          UpdateEvents();
          return;
        }
        maximum = std::min(maximum, static_cast<size_t>(*allowance));
      }
    }
    const ssize_t received = ReadSome(maximum);
    if (received < 0) {
      const int error = errno;
      ClearStateFlags(kReadPending);
      if (error != EAGAIN && error != EINPROGRESS) set_error(error, nullptr);
      UpdateEvents();
      return;
    }
    if (received == 0) {
      if (state_ != TcpState::kClosing) state_ = TcpState::kPeerClosed;
      if (stats_) {
        stats_->AddUploadAllowance(kCloseAllowanceBonus);
        stats_->AddDownloadAllowance(kCloseAllowanceBonus);
      }
      SetStateFlags(kWritable | kTcpStream);
      if (!send_queue_.empty()) Send();
      ClearStateFlags(kReadPending);
      UpdateEvents();
      return;
    }
    if (stats_) stats_->AddReceived(received);
    OnReceived(static_cast<size_t>(received));
  }
}

void TcpSocket::Send() {
  if (send_queue_.empty()) {
    OnSendSpace();
    return;
  }
  iovec vectors[kMaxIoVectors];
  const int max_vectors = std::clamp(GetMaxIoVectorCount(), 1, kMaxIoVectors);
  size_t written = 0;
  while (!send_queue_.empty()) {
    size_t wanted = send_queue_.size();
    if (stats_) {
      if (std::optional<int64_t> allowance = stats_->UploadAllowance(static_cast<int64_t>(wanted))) {
        if (*allowance <= 0) break;
        wanted = static_cast<size_t>(*allowance);
      }
    }
    const int count = send_queue_.FillIoVectors(vectors, max_vectors, wanted);
    size_t offered = 0;
    for (int i = 0; i < count; ++i) offered += vectors[i].iov_len;
    msghdr message{};
    message.msg_iov = vectors;
    message.msg_iovlen = static_cast<size_t>(count);
    std::shared_ptr<ProfilerMessage> sample = StartProfilerSample(kProfilerKindSend);
    ssize_t sent;
    // sendmsg is writev with MSG_NOSIGNAL: a reset peer must not raise
    // SIGPIPE on a thread that has not blocked it.
    do {
      sent = sendmsg(fd(), &message, MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    const int error = errno;
    FinishProfilerSample(sample, sent > 0 ? static_cast<uint64_t>(sent) : 0);
    if (sent < 0) {
      if (error == EAGAIN || error == EINPROGRESS) {
        ClearStateFlags(kWritable);
        if (state_flags() & kReadBlocked) ClearStateFlags(kCheckPending);
        UpdateEvents();
        break;
      }
      set_error(error, nullptr);
      return;
    }
    if (static_cast<size_t>(sent) < offered) ClearStateFlags(kWritable);
    SetStateFlags(kCheckPending);
    ConsumeSent(static_cast<size_t>(sent));
    written += static_cast<size_t>(sent);
    if (send_queue_.empty()) {
      OnSendSpace();
      break;
    }
  }
  if (written > 0) OnSent();
}

bool TcpSocket::Read(std::span<uint8_t> out) {
  if (read_queue_.size() < out.size()) return false;
  read_queue_.Copy(out);
  read_queue_.Consume(out.size());
  return true;
}

const uint8_t* TcpSocket::ReadContiguous(size_t count) {
  if (read_queue_.size() < count) return nullptr;
  if (const uint8_t* direct = read_queue_.ConsumeContiguous(count)) return direct;
  std::vector<uint8_t>& scratch = Scratch();
  if (scratch.size() < count) scratch.resize(count);
  read_queue_.Copy({scratch.data(), count});
  read_queue_.Consume(count);
  return scratch.data();
}

bool TcpSocket::ProxyReplyTooLong() const {
  return read_queue_.size() > kMaxProxyReplyLine;
}

std::optional<std::string> TcpSocket::ReadLine() {
  std::optional<size_t> end = read_queue_.Find('\n');
  if (!end) return std::nullopt;
  std::string line(*end + 1, '\0');
  read_queue_.Copy({reinterpret_cast<uint8_t*>(line.data()), line.size()});
  read_queue_.Consume(line.size());
  line.pop_back();
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

bool TcpSocket::StartsWithNoCase(std::string_view text) const {
  if (read_queue_.size() < text.size()) return false;
  std::string head(text.size(), '\0');
  read_queue_.Copy({reinterpret_cast<uint8_t*>(head.data()), head.size()});
  return strncasecmp(head.data(), text.data(), text.size()) == 0;
}

size_t TcpSocket::Peek(std::span<uint8_t> out, size_t offset) const { return read_queue_.Copy(out, offset); }

void TcpSocket::ReleaseRef() {
  outside_refs_.fetch_sub(1, std::memory_order_acq_rel);
  SetStateFlags(kCheckPending);
}

void TcpSocket::CloseWhenSent() {
  if (send_queue_.empty()) {
    Reset(false, TcpState::kClosing);
  } else {
    state_ = TcpState::kClosing;
    SetStateFlags(kCheckPending);
  }
}

void TcpSocket::Reset(bool abortive, TcpState state) {
  if (pending_dns_) {
    pending_dns_->Cancel();
    pending_dns_.reset();
  }
  Socket::Close(abortive);
  read_queue_.Clear();
  send_queue_.Clear();
  state_ = state;
  set_timeout(0);
}

void TcpSocket::UpdatePeerAddress() { remote_address_ = get_peer_ip(); }

// Proxies.

bool TcpSocket::GoesThroughProxy(const NetworkConfig& config, const SockAddr& destination) {
  return config.proxy_type != kProxyNone && !destination.IsLocalNetwork();
}

bool TcpSocket::IsProxyHostNameValid(std::string_view host_name) {
  if (host_name.empty() || host_name.size() > 255) return false;
  return std::all_of(host_name.begin(), host_name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == ':';
  });
}

void TcpSocket::ConnectViaProxy(std::string_view host_name) {
  outgoing_ = true;
  const NetworkConfig config = Network_GetConfig();
  if (config.proxy_type < kProxySocks4 || config.proxy_type > kProxyHttpConnect) {
    LogLine("%S::%S[%p] proxy type %u has no handshake for TCP connections", GetClassName(), "ConnectViaProxy", this,
            config.proxy_type);
    set_error(kProxyFailedCode, nullptr);
    return;
  }
  if (config.proxy_resolve && !host_name.empty() && !IsProxyHostNameValid(host_name)) {
    set_error(kErrorInvalidAddress, "invalid address");
    return;
  }
  proxy_handshake_ = static_cast<uint16_t>(config.proxy_type);
  connect(config.proxy_host, static_cast<uint16_t>(config.proxy_port));
}

const char* TcpSocket::ProxyResultText(int result) {
  switch (result) {
    case -1: return "Bad socks4 reply";
    case -2: return "Bad socks4 reply 2";
    case -3: return "Bad CONNECT reply";
    case -4: return "Invalid Username/Password";
    case -5: return "Authentication Required";
    case -6: return "Bad protocol version";
    case -7: return "Connection Refused";
    case -8: return "Host Unreachable";
    case -9: return "Network Unreachable";
    case -10: return "Not allowed by rule set";
    case -11: return "General Error";
    case -12: return "Other Error";
    case -13: return "Socks4 proxy, IPv6 destination";
    default: return "";
  }
}

void TcpSocket::SendRequest(std::span<const uint8_t> bytes) { Write(bytes.data(), bytes.size()); }

int TcpSocket::Socks5ConnectRequest(const SockAddr& destination, std::string_view host_name, bool through_proxy) {
  // Version, command, reserved, address type, then at most a length byte and
  // 255 name bytes, then the port.
  uint8_t request[4 + 1 + 255 + 2] = {5, 1, 0};
  size_t length = 3;
  if (through_proxy) {
    const size_t name_length = std::min<size_t>(host_name.size(), 255);
    request[length++] = 3;
    request[length++] = static_cast<uint8_t>(name_length);
    std::memcpy(request + length, host_name.data(), name_length);
    length += name_length;
  } else if (destination.IsIPv4Form()) {
    request[length++] = 1;
    std::memcpy(request + length, destination.address + 12, 4);
    length += 4;
  } else {
    request[length++] = 4;
    std::memcpy(request + length, destination.address, 16);
    length += 16;
  }
  request[length++] = static_cast<uint8_t>(destination.port >> 8);
  request[length++] = static_cast<uint8_t>(destination.port & 0xFF);
  SendRequest({request, length});
  return 5;
}

int TcpSocket::ProxyHandshakeStep(int step, const SockAddr& destination, std::string_view host_name) {
  const NetworkConfig config = Network_GetConfig();
  const bool through_proxy = config.proxy_resolve && !host_name.empty();
  // A name that could cut or extend a request never goes out.
  if (through_proxy && !IsProxyHostNameValid(host_name) && step <= 2) return -12;
  uint8_t reply[2];
  switch (step) {
    case 0: {
      if (!destination.IsIPv4Form()) return -13;
      std::vector<uint8_t> request = {4, 1};
      AppendBigEndian16(&request, destination.port);
      if (through_proxy) {
        request.insert(request.end(), {0, 0, 0, 1});
      } else {
        request.insert(request.end(), destination.address + 12, destination.address + 16);
      }
      if (config.proxy_auth) {
        std::string_view user = CText(config.proxy_username);
        request.insert(request.end(), user.begin(), user.end());
      }
      request.push_back(0);
      if (through_proxy) {
        request.insert(request.end(), host_name.begin(), host_name.end());
        request.push_back(0);
      }
      SendRequest(request);
      return 3;
    }
    case 1: {
      std::vector<uint8_t> greeting = config.proxy_auth ? std::vector<uint8_t>{5, 2, 0, 2}
                                                        : std::vector<uint8_t>{5, 1, 0};
      SendRequest(greeting);
      return 4;
    }
    case 2: {
      std::string request = through_proxy
                                ? FormatString("CONNECT %s:%d HTTP/1.0\r\n", std::string(host_name).c_str(),
                                               static_cast<int>(destination.port))
                                : FormatString("CONNECT %A HTTP/1.0\r\n", &destination);
      if (config.proxy_auth) {
        std::string credentials = config.proxy_username + ":" + config.proxy_password;
        std::string encoded =
            Base64Encode({reinterpret_cast<const uint8_t*>(credentials.data()), credentials.size()});
        request += "Proxy-Authorization: Basic " + encoded + "\r\n";
      }
      request += "\r\n";
      SendRequest({reinterpret_cast<const uint8_t*>(request.data()), request.size()});
      return 7;
    }
    case 3: {
      uint8_t socks4[8];
      if (!Read(socks4)) return 3;
      if (socks4[0] != 0) return -1;
      return socks4[1] == 90 ? kProxyHandshakeDone : -2;
    }
    case 4: {
      if (!Read(reply)) return 4;
      if (reply[0] != 5) return -6;
      if (reply[1] == 0) return Socks5ConnectRequest(destination, host_name, through_proxy);
      if (reply[1] == 2 && config.proxy_auth) {
        std::string_view user = CText(config.proxy_username);
        std::string_view password = CText(config.proxy_password);
        user = user.substr(0, 255);
        password = password.substr(0, 255);
        std::vector<uint8_t> request = {1, static_cast<uint8_t>(user.size())};
        request.insert(request.end(), user.begin(), user.end());
        request.push_back(static_cast<uint8_t>(password.size()));
        request.insert(request.end(), password.begin(), password.end());
        SendRequest(request);
        return 6;
      }
      return -5;
    }
    case 5: {
      if (Peek(reply) < sizeof reply) return 5;
      if (reply[0] != 5) return -6;
      if (reply[1] >= 1 && reply[1] <= 5) return reply[1] - 12;
      if (reply[1] > 5) return -12;
      uint8_t head[5];
      const size_t have = Peek(head);
      if (have < 4) return 5;
      size_t whole = kSocks5ReplyShortest;
      switch (head[3]) {
        case 1: whole = 10; break;
        case 4: whole = 22; break;
        case 3:
          if (have < 5) return 5;
          whole = 7 + size_t{head[4]};
          break;
        default: break;
      }
      if (read_queue_.size() < whole) return 5;
      read_queue_.Consume(whole);
      return kProxyHandshakeDone;
    }
    case 6: {
      if (!Read(reply)) return 6;
      if (reply[0] != 5 && reply[0] != 1) return -6;
      if (reply[1] != 0) return -4;
      return Socks5ConnectRequest(destination, host_name, through_proxy);
    }
    case 7: {
      std::optional<std::string> line = ReadLine();
      if (!line) return ProxyReplyTooLong() ? -3 : 7;
      if (line->size() <= 12 || line->compare(0, 6, "HTTP/1") != 0) return -3;
      const int status = atoi(line->c_str() + 9);
      if (status != 200) return status > 0 ? -status : -3;
      // The header lines may have arrived with the status line: no further
      // read would bring them to the next call.
      [[fallthrough]];
    }
    case 8:
      while (std::optional<std::string> line = ReadLine()) {
        if (line->empty()) return kProxyHandshakeDone;
      }
      return ProxyReplyTooLong() ? -3 : 8;
    default:
      return -12;
  }
}

// The network loop's services.

bool TcpSocket::NeedsPromptVisit() const {
  if (Socket::NeedsPromptVisit()) return true;
  if ((state_flags() & (kReadBlocked | kTcpStream)) == (kReadBlocked | kTcpStream)) return true;
  const bool may_send =
      state_ == TcpState::kPeerClosed || (state_flags() & (kWritable | kTcpStream)) == (kWritable | kTcpStream);
  // Without a descriptor the queue never drains: nothing to come back for.
  return may_send && !send_queue_.empty() && fd() >= 0;
}

void TcpSocket::ServiceThrottledSockets(int64_t read_unblock_threshold) {
  SocketTable& table = SocketTable::Get();
  for (size_t i = 0; i < table.size(); ++i) {
    auto* socket = dynamic_cast<TcpSocket*>(table.at(i));
    if (!socket) continue;
    const bool may_send = socket->state_ == TcpState::kPeerClosed ||
                          (socket->state_flags() & (kWritable | kTcpStream)) == (kWritable | kTcpStream);
    if (may_send && !socket->send_queue_.empty()) socket->Send();
  }
  for (size_t i = 0; i < table.size(); ++i) {
    auto* socket = dynamic_cast<TcpSocket*>(table.at(i));
    if (!socket || (socket->state_flags() & (kReadBlocked | kTcpStream)) != (kReadBlocked | kTcpStream)) continue;
    std::optional<int64_t> allowance =
        socket->stats_ ? socket->stats_->DownloadAllowance() : std::optional<int64_t>();
    if (allowance && *allowance <= read_unblock_threshold) continue;
    socket->ClearStateFlags(kReadBlocked);
    socket->SetStateFlags(kCheckPending);
    if (socket->fd() >= 0) socket->UpdateEvents();
  }
}

void TcpSocket::ReleaseCachedBuffers() {
  std::vector<uint8_t>().swap(Scratch());
  TcpBufferQueue::ReleasePool();
}

}  // namespace zuza
