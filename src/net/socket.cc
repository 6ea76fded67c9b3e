#include "net/socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "base/localized_text_table.h"
#include "base/log.h"
#include "netconfig/network_config.h"
#include "netconfig/network_interfaces.h"
#include "netconfig/network_lock.h"
#include "netconfig/network_state.h"
#include "net/network_thread.h"
#include "net/socket_table.h"
#include "platform/linux_vavo_platform_api.h"
#include "settings/network_settings.h"

namespace zuza {

namespace {

constexpr int kNoSocketError = ENOTSOCK;

// The cached interface that holds the address (port ignored), if any.
const NetworkInterface* FindInterfaceOf(const NetworkInterfaceList& interfaces, const SockAddr& address) {
  SockAddr bare = address;
  bare.port = 0;
  for (const auto& [name, interface] : interfaces) {
    for (const SockAddr& own : interface.addresses) {
      if (own.family == bare.family && memcmp(own.address, bare.address, sizeof own.address) == 0) {
        return &interface;
      }
    }
  }
  return nullptr;
}

}  // namespace

bool IsSpecifiedAddress(const SockAddr& address) {
  SockAddr any;
  any.InitAny(address.family == SockAddr::kFamilyIPv6);
  return memcmp(address.address, any.address, sizeof address.address) != 0;
}

uint8_t WireFamily(const SockAddr& address) {
  return address.family == SockAddr::kFamilyIPv6 && !address.IsV4Mapped() ? SockAddr::kFamilyIPv6
                                                                           : SockAddr::kFamilyIPv4;
}

socklen_t ToSockaddr(const SockAddr& address, sockaddr_storage* out) {
  memset(out, 0, sizeof *out);
  if (WireFamily(address) == SockAddr::kFamilyIPv6) {
    auto* in6 = reinterpret_cast<sockaddr_in6*>(out);
    in6->sin6_family = AF_INET6;
    in6->sin6_port = htons(address.port);
    in6->sin6_flowinfo = 0;
    memcpy(&in6->sin6_addr, address.address, 16);
    in6->sin6_scope_id = address.scope_id;
    return sizeof *in6;
  }
  auto* in4 = reinterpret_cast<sockaddr_in*>(out);
  in4->sin_family = AF_INET;
  in4->sin_port = htons(address.port);
  memcpy(&in4->sin_addr, address.address + 12, 4);
  return sizeof *in4;
}

Socket::Socket() {
  SocketTable::Get().Add(this);
  // A new socket starts with the check flag.
  WakeLoopForCheck();
}

void Socket::WakeLoopForCheck() { Network_Wakeup(false); }

Socket::~Socket() {
  ReleaseDescriptor();
  if (table_index_ != kNotInTable) SocketTable::Get().Remove(this);
}

void Socket::set_error(int /*code*/, const char* /*text*/) {}

bool Socket::Process() {
  if (CanDelete()) {
    DeleteSocket(this);
    return true;
  }
  ClearStateFlags(kCheckPending);
  return false;
}

void Socket::OnTimeout() {}

bool Socket::CanDelete() { return state_flags_ == 0; }

void Socket::Poll() {}

bool Socket::IsNetworkProtocolDisabled(uint8_t family) {
  if (!(options_ & kRestricted)) return false;
  const SettingsViewSlot& settings = SocketTable::Get().settings();
  if ((family == SockAddr::kFamilyIPv4 && settings.IsOn(&MainSettings::net_disable_ipv4)) ||
      (family == SockAddr::kFamilyIPv6 && settings.IsOn(&MainSettings::net_disable_ipv6)) ||
      NetworkState::GetCurrent().type == NetworkState::ConnectionType::NO_NETWORK) {
    return true;
  }
  if (!settings.IsOn(&MainSettings::use_only_bind_interface)) return false;
  SockAddr interface_address = GetCachedLocalAddress();
  if (IsSpecifiedAddress(interface_address) && WireFamily(interface_address) == family) return false;
  std::string bind_interface = settings.Text(&MainSettings::bind_interface);
  LogMaskedStrict(kLogNetwork | kLogDetailed,
                  "%S::%S[%p][%d] Network protocol is disabled by bind_interface=%s, interface=%a",
                  GetClassName(), "IsNetworkProtocolDisabled", this, fd_, bind_interface.c_str(),
                  &interface_address);
  return true;
}

int Socket::bind(const SockAddr& address) {
  std::string bind_interface = SocketTable::Get().settings().Text(&MainSettings::bind_interface);
  if (!bind_interface.empty()) {
    NetworkInterfaceList interfaces = GetCachedNetworkInterfaces();
    if (const NetworkInterface* owner = FindInterfaceOf(interfaces, address)) {
      const std::string& name = owner->name;
      if (setsockopt(fd_, SOL_SOCKET, SO_BINDTODEVICE, name.c_str(), static_cast<socklen_t>(name.size())) != 0) {
        uint32_t index = htonl(owner->index);
        if (setsockopt(fd_, IPPROTO_IP, IP_UNICAST_IF, &index, sizeof index) != 0) {
          LogMaskedStrict(
              kLogNetwork | kLogDetailed,
              "%S::%S[%p][%d] [bind] Failed to set socket option IP_UNICAST_IF to interface: %s, error %d",
              GetClassName(), "bind", this, fd_, name.c_str(), errno);
        }
        if (WireFamily(address) == SockAddr::kFamilyIPv6 &&
            setsockopt(fd_, IPPROTO_IPV6, IPV6_UNICAST_IF, &index, sizeof index) != 0) {
          LogMaskedStrict(
              kLogNetwork | kLogDetailed,
              "%S::%S[%p][%d] [bind] Failed to set socket option IPV6_UNICAST_IF to interface: %s, error %d",
              GetClassName(), "bind", this, fd_, name.c_str(), errno);
        }
      }
    }
  }
  sockaddr_storage storage;
  socklen_t length = ToSockaddr(address, &storage);
  return ::bind(fd_, reinterpret_cast<const sockaddr*>(&storage), length);
}

void Socket::UpdateEvents() {
  if (fd_ < 0) return;
  uint32_t mask = GetEventMask();
  if (state_flags_ & (kReadPending | kReadBlocked)) mask &= ~kWantRead;
  if (state_flags_ & kWritable) mask &= ~kWantWrite;
  SetEventMask(mask);
}

void Socket::SetEventMask(uint32_t mask) {
  if (mask == registered_mask_) return;
  registered_mask_ = mask;
  const uint32_t relevant = (options_ & kConnecting) ? (kWantRead | kWantWrite | kWantConnect) : (kWantRead | kWantWrite);
  const int epoll_fd = SocketTable::Get().epoll_fd();
  if (mask & relevant) {
    epoll_event event{};
    if (mask & kWantWrite) event.events |= EPOLLOUT | EPOLLRDHUP;
    if (mask & (kWantRead | (relevant & kWantConnect))) event.events |= EPOLLIN | EPOLLRDHUP;
    if (options_ & kEdgeTriggered) event.events |= EPOLLET;
    event.data.ptr = this;
    int op = (options_ & kRegistered) ? EPOLL_CTL_MOD : EPOLL_CTL_ADD;
    if (op == EPOLL_CTL_ADD) SocketTable::Get().OnDescriptorRegistered(this);
    if (epoll_ctl(epoll_fd, op, fd_, &event) != 0 && op == EPOLL_CTL_ADD && errno == EEXIST) {
      epoll_ctl(epoll_fd, EPOLL_CTL_MOD, fd_, &event);
    }
    SetOptions(kRegistered);
  } else if (options_ & kRegistered) {
    epoll_ctl(epoll_fd, EPOLL_CTL_DEL, fd_, nullptr);
    ClearOptions(kRegistered);
  }
}

bool Socket::Create(int family, int type, int protocol, bool edge_triggered) {
  if (IsNetworkProtocolDisabled(static_cast<uint8_t>(family))) {
    errno = ECONNREFUSED;
    return false;
  }
  int fd = socket(family, type, protocol);
  if (fd < 0) return false;
  if (SetNonBlocking(fd) == -1) {
    int error = errno;
    LogLine("can't set created socket %d (%d,%d,%d) to nonblocking", fd, family, type, protocol);
    close(fd);
    errno = error;
    return false;
  }
  fd_ = fd;
  if (edge_triggered) {
    SetOptions(kEdgeTriggered);
  } else {
    ClearOptions(kEdgeTriggered);
  }
  UpdateEvents();
  return true;
}

void Socket::ReleaseDescriptor() {
  const int fd = ReleaseDescriptorForMove();
  if (fd >= 0) close(fd);
}

int Socket::ReleaseDescriptorForMove() {
  if (fd_ < 0) return -1;
  if (options_ & kRegistered) {
    epoll_ctl(SocketTable::Get().epoll_fd(), EPOLL_CTL_DEL, fd_, nullptr);
    ClearOptions(kRegistered);
  }
  // A later descriptor starts unregistered.
  registered_mask_ = 0;
  SocketTable::Get().CancelPendingEvents(this);
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

void Socket::Close(bool abortive) {
  registered_mask_ = 0;
  if (fd_ >= 0 && abortive) {
    linger option{1, 0};
    setsockopt(fd_, SOL_SOCKET, SO_LINGER, &option, sizeof option);
  }
  ReleaseDescriptor();
  ClearStateFlags(kReadPending | kWritable | kReadBlocked);
  SetStateFlags(kCheckPending);
}

bool Socket::listen(const SockAddr& address, int backlog) {
  if (fd_ < 0) return false;
  if (!SetSocketReuseAddress(fd_, false)) {
    int error = errno;
    LogLine("Can't make socket %d to reuse addr - %d %s", fd_, error, GetErrorString(error).c_str());
  }
  // IPv6-only, so that the IPv4 listener of the same port can bind it too.
  int on = 1;
  if (WireFamily(address) == SockAddr::kFamilyIPv6 &&
      setsockopt(fd_, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on) != 0) {
    LogMaskedStrict(kLogNetwork | kLogVerbose, "%S::%S[%p][%d] failed to set IPV6_V6ONLY for %A: %d",
                    GetClassName(), "listen", this, fd_, &address, errno);
  }
  if (bind(address) == 0) {
    // A port of 0 is the one the system chose.
    const SockAddr bound = address.port == 0 ? GetLocalAddress() : address;
    LogMaskedStrict(kLogNetwork | kLogDetailed, "%S::%S[%p][%d] bound listening socket %d to IP %A",
                    GetClassName(), "listen", this, fd_, fd_, &bound);
    if (::listen(fd_, backlog) == 0) {
      state_flags_ = 0;
      return true;
    }
  }
  int error = errno;
  ReleaseDescriptor();
  errno = error;
  return false;
}

bool Socket::ListenOn(const SockAddr& address) {
  Close(false);
  int family = WireFamily(address) == SockAddr::kFamilyIPv6 ? AF_INET6 : AF_INET;
  if (!Create(family, SOCK_STREAM, 0, false)) return true;
  return listen(address);
}

UniqueFd Socket::Accept(SockAddr* peer) {
  sockaddr_storage storage{};
  socklen_t length = sizeof storage;
  UniqueFd accepted(accept(fd_, reinterpret_cast<sockaddr*>(&storage), &length));
  if (accepted && peer) *peer = SockAddr::FromSockaddr(reinterpret_cast<const sockaddr*>(&storage));
  return accepted;
}

SockAddr Socket::get_peer_ip() {
  sockaddr_storage storage{};
  socklen_t length = sizeof storage;
  if (getpeername(fd_, reinterpret_cast<sockaddr*>(&storage), &length) != 0) {
    LogMaskedStrict(kLogNetwork | kLogDetailed, "%S::%S[%p][%d] failed to getpeername(): %d", GetClassName(),
                    "get_peer_ip", this, fd_, errno);
    SockAddr any;
    any.InitAny(kPreferIPv6);
    return any;
  }
  return SockAddr::FromSockaddr(reinterpret_cast<const sockaddr*>(&storage));
}

SockAddr Socket::GetLocalAddress() const {
  sockaddr_storage storage{};
  socklen_t length = sizeof storage;
  if (fd_ >= 0 && getsockname(fd_, reinterpret_cast<sockaddr*>(&storage), &length) == 0) {
    return SockAddr::FromSockaddr(reinterpret_cast<const sockaddr*>(&storage));
  }
  SockAddr any;
  any.InitAny(kPreferIPv6);
  return any;
}

SockAddr Socket::GetLocalAddressLocked() const {
  NetworkLockGuard lock;
  return GetLocalAddress();
}

int Socket::GetLocalPort() const {
  if (fd_ < 0) return -1;
  sockaddr_storage storage{};
  socklen_t length = sizeof storage;
  if (getsockname(fd_, reinterpret_cast<sockaddr*>(&storage), &length) != 0) return -1;
  return SockAddr::FromSockaddr(reinterpret_cast<const sockaddr*>(&storage)).port;
}

bool Socket::IsAddressAllowed(const SockAddr& address) { return Network_IsAddressAllowed(address); }

int Socket::ReadSocketError() {
  int error = 0;
  socklen_t length = sizeof error;
  if (getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return kNoSocketError;
  return error;
}

bool Socket::Decode(uint32_t epoll_events, uint32_t* readiness, int* error) {
  *readiness = 0;
  *error = 0;
  if (epoll_events & EPOLLIN) *readiness |= kEventReadable;
  if (epoll_events & EPOLLOUT) *readiness |= kEventWritable;
  if (options_ & kConnecting) {
    if (epoll_events & EPOLLHUP) {
      const int socket_error = ReadSocketError();
      // A wait running beside the registration can report the descriptor as
      // it was before connect() began (an unconnected TCP socket reads as
      // hung up). Without a socket error the connect is still under way, and
      // its completion comes as an event of its own.
      if (socket_error == 0) return false;
      ClearOptions(kConnecting);
      *readiness |= kEventClosed;
      *error = socket_error;
      return false;
    }
    ClearOptions(kConnecting);
    *readiness |= kEventConnected;
  } else {
    for (uint32_t hang_up : {uint32_t{EPOLLRDHUP}, uint32_t{EPOLLHUP}}) {
      if (!(epoll_events & hang_up)) continue;
      *readiness |= kEventClosed;
      if (options_ & kHangUpSeen) {
        *error = ECONNRESET;
      } else {
        SetOptions(kHangUpSeen);
      }
    }
  }
  if (epoll_events & EPOLLERR) *error = ReadSocketError();
  return !(*error == kNoSocketError || (*error == ECONNRESET && (options_ & kHangUpSeen)));
}

void Socket::DispatchEvent(uint32_t epoll_events) {
  if (fd_ < 0) return;
  uint32_t readiness = 0;
  int error = 0;
  if (!Decode(epoll_events, &readiness, &error)) {
    if (error != 0) set_error(error, nullptr);
    return;
  }
  if ((readiness & kEventClosed) && error != 0) readiness |= kEventReadable;
  if ((readiness & kEventConnected) && error != 0) {
    // The TCP socket retries an EADDRINUSE connect on the next outgoing port
    // in its own set_error.
    set_error(error, nullptr);
    return;
  }
  OnEvent(readiness);
}

int SetNonBlocking(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  return fcntl(fd, F_SETFL, flags == -1 ? O_NONBLOCK : flags | O_NONBLOCK);
}

bool SetSocketReuseAddress(int fd, bool reuse_port) {
  int on = 1;
  if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) return false;
  if (reuse_port && setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on) != 0 && errno != ENOPROTOOPT) {
    return false;
  }
  return true;
}

std::string GetSocketErrorText(int code) {
  int row = -1;
  switch (code) {
    case 1: row = 237; break;           // hostname not found
    case 27: row = 228; break;          // file exceeds filesystem size limit
    case 103: row = 226; break;         // software caused connection abort
    case 110: row = 245; break;         // offline (timed out)
    case 0x70000001: row = 249; break;  // volume unmounted
    default: break;
  }
  if (row >= 0) return LocalizedTextTable::Get(row);
  return GetErrorString(code);
}

}  // namespace zuza
