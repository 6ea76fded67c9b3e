// The torrent session: the port its peer listeners take and when they move,
// the core listeners' port notices, the once-a-second tick, the external
// address reports and the shutdown. Everything that binds runs in a network
// namespace of its own (loopback up), in a forked child: the listeners bind
// the unspecified address, and the session's values are process-wide.

#include "torrent/torrent_session.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "base/exit_status.h"
#include "base/sockaddr.h"
#include "core/core_listeners.h"
#include "core/main_thread_queue.h"
#include "core/message_thread.h"
#include "http/webui_listener.h"
#include "net/bandwidth_channel.h"
#include "net/connection_pool.h"
#include "net/data_pipe.h"
#include "net/network_thread.h"
#include "net/socket_stats.h"
#include "netconfig/network_lock.h"
#include "netconfig/webui_settings.h"
#include "platform/thread_record.h"
#include "platform/unique_fd.h"
#include "platform/util_posix.h"
#include "port_mapping/port_mapping.h"
#include "settings/setting_ids.h"
#include "settings/settings_registry.h"
#include "settings/settings_values.h"
#include "settings/settings_view.h"
#include "settings/storage_path.h"
#include "settings/transfer_settings.h"
#include "support/capture_log.h"
#include "support/file_checks.h"
#include "support/fake_clock.h"
#include "support/net_namespace.h"
#include "support/scoped_log_mask.h"
#include "support/temp_dir.h"
#include "support/upnp_stand_in.h"
#include "support/veth_pair.h"

namespace zuza {
namespace {

constexpr char kLoopbackUp[] = "ip link set lo up";

// What a check inside the namespace child found wrong, one line each; empty
// when all held.
class Findings {
 public:
  void Check(bool ok, const std::string& what) {
    if (!ok) text_ += what + "\n";
  }
  template <typename T>
  void Equal(const T& got, const T& want, const std::string& what) {
    if (!(got == want)) text_ += what + ": got " + std::to_string(got) + ", want " + std::to_string(want) + "\n";
  }
  std::string text() const { return text_; }

 private:
  std::string text_;
};

// Runs the body in a fresh namespace with loopback up; skips where none can
// be made.
#define RUN_IN_SESSION_NAMESPACE(...)                                                         \
  do {                                                                                         \
    const std::optional<std::string> findings = RunInNetworkNamespace(__VA_ARGS__, kLoopbackUp); \
    if (!findings) GTEST_SKIP() << "no network namespace can be made here";                    \
    EXPECT_EQ(*findings, "");                                                                  \
  } while (false)

// A TCP socket of the family listening on its unspecified address and the
// port; invalid when the port is taken.
UniqueFd ListeningSocket(int family, uint16_t port) {
  UniqueFd fd(socket(family, SOCK_STREAM, 0));
  int one = 1;
  setsockopt(fd.Get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  int bound = -1;
  if (family == AF_INET) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    bound = bind(fd.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
  } else {
    setsockopt(fd.Get(), IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_port = htons(port);
    bound = bind(fd.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
  }
  if (bound != 0 || listen(fd.Get(), 4) != 0) return UniqueFd();
  return fd;
}

// Whether a connection to the loopback address of the family and the port
// is taken.
bool Connects(int family, uint32_t port) {
  UniqueFd fd(socket(family, SOCK_STREAM, 0));
  if (family == AF_INET) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    return connect(fd.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_addr = in6addr_loopback;
  address.sin6_port = htons(static_cast<uint16_t>(port));
  return connect(fd.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

uint32_t ActualPort() { return static_cast<uint32_t>(g_main_settings.actual_bind_port.load()); }

void ApplyListen(bool force) {
  NetworkLockGuard lock;
  TorrentSession::ApplyListenSettings(force);
}

// The ports the core listeners were told, in order.
class PortListener : public VavoCoreListener {
 public:
  void OnListenPortChanged(uint16_t port) override {
    std::lock_guard<std::mutex> lock(mutex_);
    ports_.push_back(port);
    changed_.notify_all();
  }
  // The first `count` ports heard, waiting up to 20 s for them.
  std::vector<uint16_t> WaitFor(size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(20), [&] { return ports_.size() >= count; });
    return ports_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<uint16_t> ports_;
};

TEST(TorrentSessionTest, AnAutomaticPortIsHeldByBothListenersAndSavedAsTheActualPort) {
  RUN_IN_SESSION_NAMESPACE([] {
    Findings found;
    g_main_settings.bind_port.store(0);
    g_main_settings.actual_bind_port.store(0);
    g_main_settings.net_disable_incoming_ipv6.store(0);
    TorrentSession::Start(nullptr, g_main_settings);
    BandwidthChannel* channel = GetNetworkBandwidthChannel();
    const uint32_t port = ActualPort();
    found.Check(port >= 10000 && port <= 64999, "automatic port out of range: " + std::to_string(port));
    found.Check(Connects(AF_INET, port), "no IPv4 listener");
    found.Check(Connects(AF_INET6, port), "no IPv6 listener");
    // A second start keeps the running thread and takes the saved port.
    TorrentSession::Start(nullptr, g_main_settings);
    found.Check(GetNetworkBandwidthChannel() == channel, "a second network start");
    found.Equal(ActualPort(), port, "second start");
    TorrentSession::Shutdown();
    found.Check(!IsNetworkThreadRunning(), "network thread still runs");
    found.Check(!Connects(AF_INET, port) && !Connects(AF_INET6, port), "listeners outlived the shutdown");
    return found.text();
  });
}

TEST(TorrentSessionTest, TheFirstPortAndTheWayUpFromABusyOne) {
  struct Case {
    const char* name;
    int32_t bind_port;
    int32_t actual_bind_port;
    int busy_family;  // 0: nothing busy
    uint16_t busy_port;
    uint32_t expected;
    bool ipv6;
  };
  const Case cases[] = {
      {"the last automatic port busy wraps to the first", 0, 65000, AF_INET, 65000, 10000, true},
      {"an earlier automatic port is taken again", 0, 12345, 0, 0, 12345, true},
      {"a configured port busy moves up by one", 80, 0, AF_INET, 80, 81, true},
      {"a configured port busy on IPv6 alone moves up", 80, 0, AF_INET6, 80, 81, true},
      {"a configured port is taken over an earlier one", 20000, 12345, 0, 0, 20000, true},
      {"a configured port above the automatic range is tried", 65001, 0, 0, 0, 65001, true},
      {"a configured port goes up to the last port", 65001, 0, AF_INET, 65001, 65002, true},
      {"the last port busy wraps to the first automatic one", 65535, 0, AF_INET, 65535, 10000, true},
      {"without incoming IPv6 only IPv4 listens", 80, 0, AF_INET, 80, 81, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RUN_IN_SESSION_NAMESPACE([&c] {
      Findings found;
      UniqueFd busy;
      if (c.busy_family != 0) busy = ListeningSocket(c.busy_family, c.busy_port);
      found.Check(c.busy_family == 0 || busy.IsValid(), "could not hold the busy port");
      g_main_settings.bind_port.store(c.bind_port);
      g_main_settings.actual_bind_port.store(c.actual_bind_port);
      g_main_settings.net_disable_incoming_ipv6.store(c.ipv6 ? 0 : 1);
      TorrentSession::Start(nullptr, g_main_settings);
      found.Equal(ActualPort(), c.expected, "actual_bind_port");
      found.Check(Connects(AF_INET, c.expected), "no IPv4 listener on the port");
      found.Check(Connects(AF_INET6, c.expected) == c.ipv6, "IPv6 listener present: " + std::to_string(!c.ipv6));
      TorrentSession::Shutdown();
      return found.text();
    });
  }
}

// What moves the listeners after the first bind: bind_port or force, never
// actual_bind_port alone; closed listeners stay closed until a forced
// application reopens them, as after a network reload.
TEST(TorrentSessionTest, OnlyBindPortOrForceMovesTheListeners) {
  RUN_IN_SESSION_NAMESPACE([] {
    Findings found;
    g_main_settings.bind_port.store(20000);
    g_main_settings.net_disable_incoming_ipv6.store(0);
    TorrentSession::Start(nullptr, g_main_settings);
    found.Equal(ActualPort(), 20000u, "first bind");

    g_main_settings.actual_bind_port.store(30000);
    ApplyListen(false);
    found.Equal(ActualPort(), 30000u, "actual_bind_port alone was rebound");
    found.Check(Connects(AF_INET, 20000) && Connects(AF_INET6, 20000), "listeners left 20000 without cause");
    found.Check(!Connects(AF_INET, 30000), "listening on the written actual_bind_port");

    g_main_settings.bind_port.store(20001);
    ApplyListen(false);
    found.Equal(ActualPort(), 20001u, "a changed bind_port");
    found.Check(Connects(AF_INET, 20001) && Connects(AF_INET6, 20001), "not listening on the new bind_port");
    found.Check(!Connects(AF_INET, 20000), "still listening on the old bind_port");

    TorrentSession::CloseListeners();
    found.Check(!Connects(AF_INET, 20001), "closed listeners still listen");
    ApplyListen(false);
    found.Check(!Connects(AF_INET, 20001), "an unchanged application reopened them");
    ApplyListen(true);
    found.Check(Connects(AF_INET, 20001) && Connects(AF_INET6, 20001), "force did not reopen them");
    TorrentSession::Shutdown();
    return found.text();
  });
}

// The web UI on, to listen on the address given.
void EnableWebui(const char* listen) {
  NetworkLockGuard lock;
  g_webui_settings.enable = 1;
  g_webui_settings.listen.Set(std::string(listen));
}

// The web server's listener handed to the session, as the daemon does.
void InstallWebListener() {
  TorrentSession::SetWebListener({&StartWebuiListenerFromSettings, &StopWebuiListener, &FlushWebuiEvents});
}

SockAddr WebListenerAddress() {
  NetworkLockGuard lock;
  return GetWebuiListenerAddress();
}

// The web server's listener follows the peer listeners: the start opens it
// and names its port in http.port, closing the listeners closes it and
// forgets the port, the next forced application opens it again; the network
// thread runs the web UI's event flusher on every pass.
TEST(TorrentSessionTest, TheWebServersListenerOpensAndClosesWithThePeerListeners) {
  RUN_IN_SESSION_NAMESPACE([] {
    Findings found;
    TempDir storage;
    SetStoragePath(storage.path());
    EnableWebui("127.0.0.1:0");
    static std::atomic<int> flushes{0};
    SetWebuiEventFlusher([] { flushes.fetch_add(1); });
    const auto port = [] { return WebListenerAddress().port; };
    InstallWebListener();
    TorrentSession::Start(nullptr, g_main_settings);
    const uint16_t first = port();
    found.Check(first != 0 && Connects(AF_INET, first), "not listening after the start");
    const std::string written = ContentsOf(storage.Path("http.port"));
    found.Check(written == std::to_string(first), "http.port holds " + written);
    // An iteration that ran a task has flushed by the time a second one runs.
    for (int task = 0; task < 2; ++task) {
      std::promise<void> ran;
      Network_PostTask([&] { ran.set_value(); });
      ran.get_future().wait();
    }
    found.Check(flushes.load() > 0, "the network thread never flushed the events");

    TorrentSession::CloseListeners();
    found.Check(port() == 0 && !Connects(AF_INET, first), "listening after the listeners closed");
    ApplyListen(true);
    found.Check(port() != 0 && Connects(AF_INET, port()), "a forced application did not reopen it");
    TorrentSession::Shutdown();
    found.Check(port() == 0, "listening after the shutdown");
    SetWebuiEventFlusher(nullptr);
    SetStoragePath("");
    return found.text();
  });
}

// With the client API switched on, the one web listener binds the loopback
// address and the client API's port, whatever webui.listen says.
TEST(TorrentSessionTest, TheClientApiTakesTheWebListenerToItsLoopbackPort) {
  RUN_IN_SESSION_NAMESPACE([] {
    Findings found;
    TempDir storage;
    SetStoragePath(storage.path());
    EnableWebui("0.0.0.0:0");
    auto settings = std::make_shared<TransferSettings>(nullptr);
    RegisterSettings(settings.get());
    settings->SetByIndex<bool>(kClientApiEnabled, true);
    InstallWebListener();
    TorrentSession::Start(nullptr, g_main_settings, settings);
    const SockAddr bound = WebListenerAddress();
    found.Check(bound.IsLoopback() && bound.GetIPv4() == INADDR_LOOPBACK && bound.port == 3840,
                "bound to port " + std::to_string(bound.port) + ", not 127.0.0.1:3840");
    found.Check(Connects(AF_INET, 3840), "nothing listens on the client API's port");
    TorrentSession::Shutdown();
    SetStoragePath("");
    return found.text();
  });
}

TEST(TorrentSessionTest, CoreListenersHearThePortOnEveryApplication) {
  RUN_IN_SESSION_NAMESPACE([] {
    Findings found;
    ThreadRecord record;
    GetVavoMessageThread()->Start(&record, nullptr);
    PortListener listener;
    RegisterCoreListener(CoreListenerEntry(&listener, "PortListener"));
    g_main_settings.bind_port.store(20000);
    TorrentSession::Start(nullptr, g_main_settings);
    ApplyListen(false);
    g_main_settings.bind_port.store(0);
    g_main_settings.actual_bind_port.store(25000);
    ApplyListen(false);
    const std::vector<uint16_t> heard = listener.WaitFor(3);
    found.Check(heard == std::vector<uint16_t>({20000, 20000, 25000}),
                "heard " + testing::PrintToString(heard));
    TorrentSession::Shutdown();
    UnregisterCoreListener(&listener);
    GetVavoMessageThread()->Stop(&record);
    GetVavoMessageThread()->DropPendingMessages();
    return found.text();
  });
}

TEST(TorrentSessionTest, ShutdownReleasesTheMappingsThenStopsTheNetworkThread) {
  RUN_IN_SESSION_NAMESPACE([] {
    Findings found;
    ScopedLogMask mask(1);
    CaptureLog log;
    TorrentSession::Start(nullptr, g_main_settings);
    found.Check(!TorrentSession::IsShuttingDown(), "shutting down before the shutdown");
    // Nothing is mapped, so the removal completes at once; a second call
    // starts nothing new and still answers 0.
    found.Equal(TorrentSession::ZkShutdown(), 0, "first ZkShutdown");
    found.Check(TorrentSession::IsShuttingDown(), "not shutting down after ZkShutdown");
    found.Equal(TorrentSession::ZkShutdown(), 0, "second ZkShutdown");
    TorrentSession::Shutdown();
    found.Check(!TorrentSession::IsShuttingDown(), "the shutdown left the flag set");
    found.Check(!IsNetworkThreadRunning(), "network thread not joined");
    const std::vector<std::string> lines = log.Lines();
    int done = -1;
    int stopping = -1;
    for (size_t i = 0; i < lines.size(); ++i) {
      if (lines[i].find("Torrent session shutdown: done waiting") != std::string::npos) done = static_cast<int>(i);
      if (lines[i].find("Stopping network threads") != std::string::npos) stopping = static_cast<int>(i);
    }
    found.Check(done >= 0 && stopping > done, "shutdown lines missing or out of order");
    // A second shutdown finds no thread to stop.
    log.Clear();
    TorrentSession::Shutdown();
    found.Check(!log.Contains("Stopping network threads"), "a stopped network was stopped again");
    return found.text();
  });
}

TEST(TorrentSessionTest, OnlyAPublicExternalAddressIsTaken) {
  RUN_IN_SESSION_NAMESPACE([] {
    Findings found;
    struct Report {
      const char* address;
      const char* stored;
      bool confirmed;
    };
    const Report reports[] = {
        {"192.168.1.10", "", false},   {"0.0.0.0", "", false},          {"::", "", false},
        {"10.1.2.3", "", false},       {"203.0.113.5", "203.0.113.5", true}, {"203.0.113.5", "203.0.113.5", true},
        {"198.51.100.7", "198.51.100.7", true}, {"127.0.0.1", "198.51.100.7", true},
    };
    for (const Report& report : reports) {
      TorrentSession::SetExternalAddress(SockAddr::Parse(report.address));
      bool confirmed = false;
      const std::string stored = TorrentSession::GetExternalAddress(&confirmed);
      found.Check(stored == report.stored && confirmed == report.confirmed,
                  std::string("after ") + report.address + ": \"" + stored + "\"");
    }
    found.Equal(TorrentSession::GetMappedPort(true), uint16_t{0}, "mapped TCP port");
    found.Equal(TorrentSession::GetMappedPort(false), uint16_t{0}, "mapped UDP port");
    return found.text();
  });
}

// The session's NAT-PMP mapping against a stand-in gateway: the child's
// namespace holds 192.168.77.20/24 on one end of a veth pair whose other end
// sits in a second namespace with the gateway at 192.168.77.1:5351. The
// session asks on its own ticks; the gateway's answers become the mapped
// port and the external address.
std::string NatPmpThroughTheSession() {
  Findings found;
  UniqueFd own_namespace(open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC));
  UniqueFd gateway;
  {
    ScopedNetworkNamespace gateway_side;
    const std::string commands = "ip link add zg1 type veth peer name zg0 netns /proc/" +
                                 std::to_string(getpid()) + "/fd/" + std::to_string(own_namespace.Get()) +
                                 " && ip addr add 192.168.77.1/24 dev zg1 && ip link set zg1 up";
    if (!gateway_side.entered() || system(commands.c_str()) != 0) return "no gateway namespace";
    gateway = UniqueFd(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(0xC0A84D01);
    address.sin_port = htons(5351);
    if (bind(gateway.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
      return "no gateway";
  }
  if (system("ip addr add 192.168.77.20/24 dev zg0 && ip link set zg0 up") != 0) return "no own address";
  g_main_settings.upnp.store(1);
  TorrentSession::Start(nullptr, g_main_settings);

  // The deletions of the first tick come first; then the TCP request.
  const uint8_t tcp_request_end[] = {0x00, 0x00, 0x0E, 0x10};
  sockaddr_in source{};
  bool requested = false;
  for (int datagrams = 0; datagrams < 10 && !requested; ++datagrams) {
    pollfd readable{gateway.Get(), POLLIN, 0};
    if (poll(&readable, 1, 20000) != 1) break;
    uint8_t request[64];
    socklen_t length = sizeof source;
    const ssize_t n =
        recvfrom(gateway.Get(), request, sizeof request, 0, reinterpret_cast<sockaddr*>(&source), &length);
    requested = n == 12 && request[1] == 2 && memcmp(request + 8, tcp_request_end, 4) == 0;
  }
  found.Check(requested, "no TCP mapping request");
  const uint16_t port = static_cast<uint16_t>(ActualPort());
  const uint8_t mapped[16] = {
      0,    130,  0, 0, 0,    0,   0, 1, static_cast<uint8_t>(port >> 8), static_cast<uint8_t>(port),
      0x9C, 0x41, 0, 0, 0x0E, 0x10};
  const uint8_t external[12] = {0, 128, 0, 0, 0, 0, 0, 1, 203, 0, 113, 7};
  for (const auto& reply : {std::span<const uint8_t>(mapped), std::span<const uint8_t>(external)}) {
    sendto(gateway.Get(), reply.data(), reply.size(), 0, reinterpret_cast<const sockaddr*>(&source),
           sizeof source);
  }
  bool confirmed = false;
  for (int wait = 0; wait < 2000; ++wait) {
    if (TorrentSession::GetMappedPort(true) == 40001 &&
        TorrentSession::GetExternalAddress(&confirmed) == "203.0.113.7") {
      break;
    }
    SleepMs(10);
  }
  found.Equal(TorrentSession::GetMappedPort(true), uint16_t{40001}, "mapped TCP port");
  found.Check(TorrentSession::GetExternalAddress(&confirmed) == "203.0.113.7" && confirmed,
              "external address \"" + TorrentSession::GetExternalAddress() + "\"");
  TorrentSession::Shutdown();
  return found.text();
}

TEST(TorrentSessionTest, NatPmpMapsThePortAndLearnsTheExternalAddress) {
  RUN_IN_SESSION_NAMESPACE(&NatPmpThroughTheSession);
}

// The session's UPnP mapping against a stand-in gateway: the child's thread
// moves into a namespace with 10.78.0.2/24 and a multicast route on a veth
// pair whose far side holds the gateway at 10.78.0.1, answering the search
// with its location and serving description and SOAP from a thread of the
// test. The session searches and maps on its own ticks, and its shutdown
// deletes the mappings.
std::string UpnpThroughTheSession() {
  Findings found;
  UniqueFd ssdp;
  upnp_stand_in::StandInGateway gateway;
  VethPair veth("ip addr add 10.78.0.2/24 dev %own && ip route add 224.0.0.0/4 dev %own",
                "ip addr add 10.78.0.1/24 dev %far", [&] {
                  ssdp = UniqueFd(socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
                  const sockaddr_in address = upnp_stand_in::Ipv4(0, 1900);
                  ip_mreq group{};
                  group.imr_multiaddr.s_addr = htonl(0xEFFFFFFA);
                  group.imr_interface.s_addr = htonl(0x0A4E0001);
                  return ssdp && bind(ssdp.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
                         setsockopt(ssdp.Get(), IPPROTO_IP, IP_ADD_MEMBERSHIP, &group, sizeof group) == 0 &&
                         gateway.Open(0x0A4E0001);
                });
  if (!veth.ready()) return "no veth pair";
  std::atomic<bool> stop{false};
  std::thread server([&] {
    const std::string answer =
        "HTTP/1.1 200 OK\r\nST: upnp:rootdevice\r\nLOCATION: http://10.78.0.1:5000/rootDesc.xml\r\n\r\n";
    while (!stop.load()) {
      char buffer[2048];
      sockaddr_in from{};
      socklen_t length = sizeof from;
      if (recvfrom(ssdp.Get(), buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &length) > 0 &&
          ntohl(from.sin_addr.s_addr) == 0x0A4E0002) {
        sendto(ssdp.Get(), answer.data(), answer.size(), 0, reinterpret_cast<const sockaddr*>(&from), sizeof from);
      }
      gateway.Serve();
      SleepMs(5);
    }
  });
  g_main_settings.upnp.store(1);
  // Where the manager would have UPnP report what it found.
  PortMapping::Instance().SetSettings(g_main_settings);
  TorrentSession::Start(nullptr, g_main_settings);
  const auto port = static_cast<uint16_t>(ActualPort());
  bool confirmed = false;
  for (int wait = 0; wait < 2000; ++wait) {
    if (TorrentSession::GetMappedPort(true) == port && TorrentSession::GetMappedPort(false) == port &&
        TorrentSession::GetExternalAddress(&confirmed) == "203.0.113.7") {
      break;
    }
    SleepMs(10);
  }
  found.Equal(TorrentSession::GetMappedPort(true), port, "mapped TCP port");
  found.Equal(TorrentSession::GetMappedPort(false), port, "mapped UDP port");
  found.Check(TorrentSession::GetExternalAddress(&confirmed) == "203.0.113.7" && confirmed,
              "external address \"" + TorrentSession::GetExternalAddress() + "\"");
  const std::string cached = g_main_settings.upnp_cached_host.Get().value_or("");
  found.Check(cached == "http://10.78.0.1:5000/rootDesc.xml", "cached host \"" + cached + "\"");
  TorrentSession::Shutdown();
  stop.store(true);
  server.join();
  found.Equal(gateway.Count("#DeletePortMapping"), size_t{2}, "deletions at shutdown");
  found.Equal(TorrentSession::GetMappedPort(true), uint16_t{0}, "mapped TCP port after shutdown");
  return found.text();
}

TEST(TorrentSessionTest, UpnpMapsThePortAndLearnsTheExternalAddress) {
  RUN_IN_SESSION_NAMESPACE(&UpnpThroughTheSession);
}

// Once a second the tick hands the limits to the bandwidth channel and posts
// the main thread's tick; while shutting down it does neither.
TEST(TorrentSessionTest, TheSecondsTickAppliesTheLimitsUnlessShuttingDown) {
  for (const bool shutting_down : {false, true}) {
    SCOPED_TRACE(shutting_down ? "shutting down" : "running");
    RUN_IN_SESSION_NAMESPACE([shutting_down] {
      Findings found;
      CreateMainThreadQueue();
      FakeClock clock;
      g_main_settings.max_ul_rate.store(100);
      g_main_settings.max_dl_rate.store(0);
      TorrentSession::Start(nullptr, g_main_settings);
      BandwidthChannel* channel = GetNetworkBandwidthChannel();
      SocketStats* entry = channel->AddSocket(false, true, true);
      found.Check(!entry->UploadAllowance(1).has_value(), "limited before the tick");
      // The start applied the network settings, which asked the main
      // thread for a network reload.
      MainThreadMessage message{};
      found.Check(TakeMainThreadMessage(&message) && message.id == kMainThreadCommand, "no reload command");
      if (shutting_down) TorrentSession::ZkShutdown();
      // The passes as the network thread runs them (under its lock), then
      // the end record as a marker: whatever the passes posted comes first.
      {
        NetworkLockGuard lock;
        TorrentSession::OnNetworkTick(false);
        TorrentSession::OnNetworkTick(true);
      }
      EndMainLoop();
      std::vector<int32_t> posted;
      while (TakeMainThreadMessage(&message)) {
        posted.push_back(message.id);
        if (message.id == kMainThreadEndLoop) break;
      }
      if (shutting_down) {
        found.Check(posted == std::vector<int32_t>{kMainThreadEndLoop}, "posted " + testing::PrintToString(posted));
        found.Check(!entry->UploadAllowance(1).has_value(), "limits applied while shutting down");
      } else {
        found.Check(posted == std::vector<int32_t>({kMainThreadTick, kMainThreadEndLoop}),
                    "posted " + testing::PrintToString(posted));
        // 100 KiB/s upward, the download side unlimited.
        found.Check(entry->UploadAllowance(1).has_value(), "upload not limited");
        found.Check(!entry->DownloadAllowance().has_value(), "download limited");
      }
      channel->RemoveSocket(entry);
      TorrentSession::Shutdown();
      return found.text();
    });
  }
}

// A connection whose teardown, once started, goes on until the test opens
// its gate.
class SlowTeardownPipe : public DataPipe {
 public:
  SlowTeardownPipe(DataPipe& prototype, std::promise<void>* started, std::shared_future<void> gate)
      : DataPipe(prototype, SockAddr(), TRANSPORT::TCP, false), started_(started), gate_(std::move(gate)) {}
  ~SlowTeardownPipe() override {
    started_->set_value();
    // Bounded: a gate never opened fails the test, not the run.
    gate_.wait_for(std::chrono::seconds(60));
  }

 private:
  std::promise<void>* const started_;
  std::shared_future<void> gate_;
};

// Stopping the network also finishes the connection pool's teardown: no
// stack is still being freed on the pool's thread once it returns, as the
// process may be exiting then.
TEST(TorrentSessionTest, TheShutdownWaitsForTheTeardownOfReleasedConnections) {
  RUN_IN_SESSION_NAMESPACE([] {
    Findings found;
    TorrentSession::Start(nullptr, g_main_settings);
    std::promise<void> started;
    std::promise<void> gate;
    std::shared_ptr<SlowTeardownPipe> connection =
        ConnectionPool::Instance().MakeConnection<SlowTeardownPipe>(&started, gate.get_future().share());
    found.Check(connection != nullptr, "no connection");
    if (!connection) return found.text();
    connection->SetState(nullptr, DataPipe::State::kClosed, DataPipeError());
    connection.reset();
    found.Check(started.get_future().wait_for(std::chrono::seconds(60)) == std::future_status::ready,
                "teardown never started");
    std::future<void> stopped = std::async(std::launch::async, [] { TorrentSession::Shutdown(); });
    // Cannot return while the teardown is held; the wait only bounds how
    // long a wrong early return has to show.
    found.Check(stopped.wait_for(std::chrono::milliseconds(200)) == std::future_status::timeout,
                "the shutdown returned during the teardown");
    gate.set_value();
    found.Check(stopped.wait_for(std::chrono::seconds(60)) == std::future_status::ready, "the shutdown never ended");
    return found.text();
  });
}

}  // namespace
}  // namespace zuza
