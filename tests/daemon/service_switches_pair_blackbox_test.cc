// The tracker, relay and LAN search switches of vavo.conf hold from the
// first moment: a daemon whose file switches them off sends nothing to the
// built-in tracker and relay addresses and nothing to the LAN discovery
// port, groups or broadcast address, not at its start, not while it syncs,
// not at a reload and not as it stops. That holds for a folder made from the
// file at a first start, and for a folder loaded from saved state that had
// the switches on before the file turned them off.
//
// The story runs in a network namespace of its own in which the built-in
// addresses sit on loopback with a listener each, and a veth pair gives the
// daemons a local network for LAN discovery. A packet socket watches every
// packet that leaves any interface there.

#include <arpa/inet.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/ip6.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "daemon/daemon_node.h"
#include "daemon/folder_files.h"
#include "netconfig/service_addresses.h"
#include "platform/unique_fd.h"
#include "support/background_program.h"
#include "support/temp_dir.h"

namespace zuza {
namespace service_switches_pair_test {

using namespace daemon_pair;

constexpr std::chrono::seconds kArrive(150);
constexpr uint16_t kLanPort = 3838;
const char* const kLanDestinations[] = {"239.192.0.0", "255.255.255.255", "ff08::f:5f:1c:6f"};

struct ServiceAddress {
  std::string host;  // numeric, IPv6 without brackets
  uint16_t port = 0;
};

// Every "addr" and "addr6" of the built-in tracker and relay lists.
std::vector<ServiceAddress> BuiltInServiceAddresses() {
  std::vector<ServiceAddress> found;
  const std::string json = kDefaultFolderConfigJson;
  for (const std::string key : {"\"addr\": \"", "\"addr6\": \""}) {
    for (size_t at = json.find(key); at != std::string::npos; at = json.find(key, at + 1)) {
      const size_t start = at + key.size();
      const std::string text = json.substr(start, json.find('"', start) - start);
      const size_t colon = text.rfind(':');
      std::string host = text.substr(0, colon);
      if (!host.empty() && host.front() == '[') host = host.substr(1, host.size() - 2);
      found.push_back({host, static_cast<uint16_t>(std::stoi(text.substr(colon + 1)))});
    }
  }
  return found;
}

// Puts every built-in address on loopback, and a veth pair with a local
// network address up beside it.
std::string SetupCommand(const std::vector<ServiceAddress>& services) {
  std::string command = "ip link set lo up";
  std::vector<std::string> hosts;
  for (const ServiceAddress& service : services) {
    if (std::find(hosts.begin(), hosts.end(), service.host) != hosts.end()) continue;
    hosts.push_back(service.host);
    const bool v6 = service.host.find(':') != std::string::npos;
    command += v6 ? " && ip -6 addr add " + service.host + "/128 dev lo nodad"
                  : " && ip addr add " + service.host + "/32 dev lo";
  }
  command +=
      " && ip link add zzl0 type veth peer name zzl1"
      " && ip addr add 10.93.0.1/24 dev zzl0 && ip -6 addr add fd93::1/64 dev zzl0 nodad"
      " && ip link set zzl0 up && ip link set zzl1 up";
  return command;
}

// A listening TCP socket at the address, never accepting: the kernel
// finishes any handshake that reaches it.
UniqueFd ListenAt(const ServiceAddress& service) {
  const bool v6 = service.host.find(':') != std::string::npos;
  UniqueFd fd(socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.IsValid()) return fd;
  const int on = 1;
  setsockopt(fd.Get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_storage storage{};
  socklen_t length = 0;
  if (v6) {
    auto* address = reinterpret_cast<sockaddr_in6*>(&storage);
    address->sin6_family = AF_INET6;
    address->sin6_port = htons(service.port);
    inet_pton(AF_INET6, service.host.c_str(), &address->sin6_addr);
    length = sizeof *address;
  } else {
    auto* address = reinterpret_cast<sockaddr_in*>(&storage);
    address->sin_family = AF_INET;
    address->sin_port = htons(service.port);
    inet_pton(AF_INET, service.host.c_str(), &address->sin_addr);
    length = sizeof *address;
  }
  if (bind(fd.Get(), reinterpret_cast<sockaddr*>(&storage), length) != 0 || listen(fd.Get(), 64) != 0) {
    return UniqueFd();
  }
  return fd;
}

// Counts the packets leaving any interface of the namespace toward a
// built-in service address, and those of LAN discovery (its UDP port, its
// groups, the broadcast address), on a thread of its own from construction
// to destruction. Loss in the tap itself is counted too: a count taken
// while the tap dropped packets proves nothing.
class PacketTap {
 public:
  explicit PacketTap(const std::vector<ServiceAddress>& services)
      : fd_(socket(AF_PACKET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, htons(ETH_P_ALL))) {
    for (const ServiceAddress& service : services) service_hosts_.push_back(Canonical(service.host));
    for (const char* host : kLanDestinations) lan_hosts_.push_back(Canonical(host));
    if (!fd_.IsValid()) return;
    const int size = 8 << 20;
    setsockopt(fd_.Get(), SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size);
    thread_ = std::thread([this] { Run(); });
  }
  ~PacketTap() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  PacketTap(const PacketTap&) = delete;
  PacketTap& operator=(const PacketTap&) = delete;

  bool ok() const { return fd_.IsValid(); }
  uint64_t service() const { return service_; }
  uint64_t lan() const { return lan_; }
  uint64_t dropped() const { return dropped_; }
  std::string Describe() {
    std::lock_guard<std::mutex> lock(mutex_);
    return "service " + std::to_string(service_) + ", LAN " + std::to_string(lan_) + ", dropped " +
           std::to_string(dropped_) + (first_.empty() ? "" : ", first to " + first_);
  }
  // Zeroes the counts once every packet sent before the call is counted:
  // the thread reads what the socket holds then before it zeroes them.
  void Reset() {
    std::unique_lock<std::mutex> lock(mutex_);
    const uint64_t asked = ++resets_asked_;
    reset_.wait_for(lock, std::chrono::seconds(10), [&] { return resets_done_ >= asked; });
  }

 private:
  static std::string Canonical(const std::string& host) {
    uint8_t bytes[16];
    char text[INET6_ADDRSTRLEN] = {};
    const bool v6 = host.find(':') != std::string::npos;
    if (inet_pton(v6 ? AF_INET6 : AF_INET, host.c_str(), bytes) != 1) return host;
    inet_ntop(v6 ? AF_INET6 : AF_INET, bytes, text, sizeof text);
    return text;
  }

  void Run() {
    std::vector<uint8_t> buffer(65536);
    while (!stop_) {
      // A reset asked for from here on is done after this pass has read the
      // socket dry.
      uint64_t asked = 0;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        asked = resets_asked_;
      }
      pollfd wait{fd_.Get(), POLLIN, 0};
      poll(&wait, 1, 50);
      for (;;) {
        sockaddr_ll link{};
        socklen_t length = sizeof link;
        const ssize_t got =
            recvfrom(fd_.Get(), buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&link), &length);
        if (got <= 0) break;
        if (link.sll_pkttype == PACKET_OUTGOING) Count(buffer.data(), static_cast<size_t>(got));
      }
      tpacket_stats stats{};
      socklen_t length = sizeof stats;
      if (getsockopt(fd_.Get(), SOL_PACKET, PACKET_STATISTICS, &stats, &length) == 0) dropped_ += stats.tp_drops;
      std::lock_guard<std::mutex> lock(mutex_);
      if (asked > resets_done_) {
        service_ = 0;
        lan_ = 0;
        dropped_ = 0;
        first_.clear();
        resets_done_ = asked;
        reset_.notify_all();
      }
    }
  }

  void Count(const uint8_t* packet, size_t size) {
    char text[INET6_ADDRSTRLEN] = {};
    uint8_t protocol = 0;
    const uint8_t* transport = nullptr;
    if (size >= sizeof(ip) && (packet[0] >> 4) == 4) {
      const auto* header = reinterpret_cast<const ip*>(packet);
      inet_ntop(AF_INET, &header->ip_dst, text, sizeof text);
      protocol = header->ip_p;
      const size_t header_size = size_t{header->ip_hl} * 4;
      if (size >= header_size + 4) transport = packet + header_size;
    } else if (size >= sizeof(ip6_hdr) && (packet[0] >> 4) == 6) {
      const auto* header = reinterpret_cast<const ip6_hdr*>(packet);
      inet_ntop(AF_INET6, &header->ip6_dst, text, sizeof text);
      protocol = header->ip6_nxt;
      if (size >= sizeof(ip6_hdr) + 4) transport = packet + sizeof(ip6_hdr);
    } else {
      return;
    }
    const std::string destination = text;
    const bool lan_port =
        protocol == IPPROTO_UDP && transport && (transport[2] << 8 | transport[3]) == kLanPort;
    const bool service = std::find(service_hosts_.begin(), service_hosts_.end(), destination) != service_hosts_.end();
    const bool lan = lan_port || std::find(lan_hosts_.begin(), lan_hosts_.end(), destination) != lan_hosts_.end();
    if (!service && !lan) return;
    std::lock_guard<std::mutex> lock(mutex_);
    if (service) ++service_;
    if (lan) ++lan_;
    if (first_.empty()) first_ = destination;
  }

  UniqueFd fd_;
  std::vector<std::string> service_hosts_;
  std::vector<std::string> lan_hosts_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::condition_variable reset_;
  uint64_t resets_asked_ = 0;
  uint64_t resets_done_ = 0;
  std::atomic<uint64_t> service_{0};
  std::atomic<uint64_t> lan_{0};
  std::atomic<uint64_t> dropped_{0};
  std::string first_;
};

// What went wrong first, with the logs, or "quiet".
std::string RunSwitchedOff(const TempDir& dir, const std::string& secret,
                           const std::vector<ServiceAddress>& services) {
  std::vector<UniqueFd> listeners;
  for (const ServiceAddress& service : services) {
    listeners.push_back(ListenAt(service));
    if (!listeners.back().IsValid()) return "cannot listen at " + service.host + ":" + std::to_string(service.port);
  }
  PacketTap tap(services);
  if (!tap.ok()) return "no packet socket";
  const std::optional<std::pair<int, int>> ports = TwoFreeLoopbackPorts();
  if (!ports) return "no free loopback ports";
  DaemonPair pair(dir, secret, *ports);
  DaemonNode& a = pair.a;
  DaemonNode& b = pair.b;
  auto fail = [&](const std::string& what) { return pair.Fail(what + " (" + tap.Describe() + ")"); };

  // The watch sees what a daemon with the switches on sends; that run also
  // leaves a's folder saved with them on.
  a.SetFinding(true);
  if (!a.Start()) return fail("a did not start with its switches on");
  if (!WaitUntil([&] { return tap.service() > 0 && tap.lan() > 0; }, kFind)) {
    return fail("nothing reached the built-in addresses or the LAN with the switches on");
  }
  if (!a.Stop()) return fail("a did not stop on SIGTERM");
  tap.Reset();

  a.SetFinding(false);
  if (!a.Start()) return fail("a did not start");
  if (!b.Start()) return fail("b did not start");
  if (!a.WaitForPeer(b.id()) || !b.WaitForPeer(a.id())) return fail("a and b did not find each other");
  dir.WriteFile("a/folder/first.txt", "made before the reload");
  if (!WaitUntil([&] { return StateOf(b.folder() + "/first.txt").exists; }, kArrive)) {
    return fail("first.txt did not reach b");
  }
  if (!a.Reload() || !b.Reload()) return fail("a daemon did not reload its configuration");
  dir.WriteFile("b/folder/second.txt", "made after the reload");
  if (!WaitUntil([&] { return StateOf(a.folder() + "/second.txt").exists; }, kArrive)) {
    return fail("second.txt did not reach a");
  }
  if (!a.Stop() || !b.Stop()) return fail("a daemon did not stop on SIGTERM");
  if (tap.service() != 0 || tap.lan() != 0 || tap.dropped() != 0) return fail("the switched-off daemons sent");
  return "quiet";
}

TEST(ServiceSwitchesPairTest, SwitchedOffTrackerRelayAndLanSearchSendNothingFromStartToStop) {
  const std::vector<ServiceAddress> services = BuiltInServiceAddresses();
  ASSERT_GE(services.size(), 4u);
  const std::string setup = SetupCommand(services);
  ExpectPairStory([&](const TempDir& dir, const std::string& secret) { return RunSwitchedOff(dir, secret, services); },
                  "quiet", setup.c_str());
}

}  // namespace service_switches_pair_test
}  // namespace zuza
