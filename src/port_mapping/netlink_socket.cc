#include "port_mapping/netlink_socket.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <utility>

#include "base/log.h"
#include "core/message_thread.h"
#include "netconfig/network_lock.h"
#include "netconfig/network_state.h"
#include "port_mapping/vavo_network_change_thread_message.h"

namespace zuza {

namespace {

// The kernel's notifications are far smaller; a longer datagram is cut and
// handled as one whose contents are unknown.
constexpr size_t kReadSize = 4096;
constexpr size_t kHeaderSize = 16;
// Bit n set: message type n (up to 22) is a link or address change.
constexpr uint32_t kChangeTypes = 0x770000;
constexpr uint16_t kLastChangeType = 22;

// Guarded by the network lock.
NetlinkSocket* g_instance = nullptr;

NetworkInterfaceList ListWatchedInterfaces() {
  return GetNetworkInterfaces(kSkipLoopbackAddresses);
}

bool IsChangeType(uint16_t type) {
  return type <= kLastChangeType && ((kChangeTypes >> type) & 1) != 0;
}

}  // namespace

size_t CountNetlinkChanges(std::span<const uint8_t> datagram) {
  size_t changes = 0;
  size_t at = 0;
  while (datagram.size() - at >= kHeaderSize) {
    uint32_t length;
    uint16_t type;
    memcpy(&length, datagram.data() + at, sizeof length);
    memcpy(&type, datagram.data() + at + sizeof length, sizeof type);
    if (length < kHeaderSize || length > datagram.size() - at) break;
    if (IsChangeType(type)) ++changes;
    // The last message may lack its padding.
    at += std::min<size_t>((size_t{length} + 3) & ~size_t{3}, datagram.size() - at);
  }
  return changes;
}

NetlinkSocket& NetlinkSocket::Instance() {
  NetworkLockGuard lock;
  if (!g_instance) g_instance = new NetlinkSocket(&ListWatchedInterfaces);
  return *g_instance;
}

NetlinkSocket::NetlinkSocket(InterfaceLister lister) : lister_(std::move(lister)), snapshot_(lister_()) {
  // Not a peer protocol: the watcher must see interfaces come back even
  // while the bind interface restriction leaves the daemon no address.
  ClearOptions(kRestricted);
}

NetlinkSocket::~NetlinkSocket() {
  if (g_instance == this) g_instance = nullptr;
}

void NetlinkSocket::Open() {
  if (fd() >= 0) Close(false);
  if (!Create(AF_NETLINK, SOCK_RAW, NETLINK_ROUTE, true)) {
    const int error = errno;
    LogMasked(kLogNetwork, "[NETLINK] Could not create socket: (%d) %s", error,
              GetSocketErrorText(error).c_str());
    return;
  }
  sockaddr_nl address{};
  address.nl_family = AF_NETLINK;
  address.nl_pid = 0;
  address.nl_groups = RTMGRP_IPV4_IFADDR;
  if (::bind(fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    const int error = errno;
    LogMasked(kLogNetwork, "[NETLINK] bind failed: (%d) %s", error, GetSocketErrorText(error).c_str());
    return;
  }
  UpdateEvents();
}

void NetlinkSocket::OnEvent(uint32_t readiness) {
  if (!(readiness & kEventReadable)) return;
  std::array<uint8_t, kReadSize> buffer;
  for (;;) {
    iovec vector{buffer.data(), buffer.size()};
    msghdr message{};
    message.msg_iov = &vector;
    message.msg_iovlen = 1;
    // MSG_TRUNC: the datagram's whole length, to tell a cut one.
    const ssize_t received = recvmsg(fd(), &message, MSG_TRUNC);
    if (received > 0) {
      if ((message.msg_flags & MSG_TRUNC) || static_cast<size_t>(received) > buffer.size()) {
        CheckForChange();
        continue;
      }
      for (size_t n = CountNetlinkChanges(std::span(buffer.data(), static_cast<size_t>(received))); n > 0;
           --n) {
        CheckForChange();
      }
      continue;
    }
    if (received == 0) {
      LogMasked(kLogNetwork, "[NETLINK] Unexpected shutdown of NETLINK socket.");
      return;
    }
    if (errno == EINTR) continue;
    // The kernel dropped notifications that did not fit: the list may have
    // changed unseen, and what is still queued must be read.
    if (errno == ENOBUFS) {
      CheckForChange();
      continue;
    }
    if (errno != EAGAIN && errno != EWOULDBLOCK)
      LogMasked(kLogNetwork, "[NETLINK] Failed to recv from netlink socket");
    return;
  }
}

void NetlinkSocket::CheckForChange() {
  NetworkInterfaceList fresh = lister_();
  if (fresh == snapshot_) return;
  snapshot_ = std::move(fresh);
  auto type = NetworkState::ConnectionType::NO_NETWORK;
  for (const auto& [name, interface] : snapshot_) {
    if (!interface.addresses.empty()) {
      type = NetworkState::ConnectionType::WIRED_NETWORK;
      break;
    }
  }
  LogMaskedStrict(kLogNetwork, "[NETLINK] Network intrfaces configuration was changed");
  PostThreadMessage(std::make_unique<VavoNetworkChangeThreadMessage>(type));
}

}  // namespace zuza
