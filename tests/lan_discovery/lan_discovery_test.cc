// LAN discovery: its constant addresses, which datagrams a folder may use,
// how the flags build the sockets, and the sockets themselves. What goes on
// the wire is checked between two network namespaces this test makes, joined
// by a veth pair, with python3 at the far end; nothing is sent on the host's
// own interfaces (the loopback-only test binds 127.0.0.1).

#include <fcntl.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "base/no_destructor.h"
#include "base/sockaddr.h"
#include "base/strfmt.h"
#include "lan_discovery/datagram_socket.h"
#include "lan_discovery/lan_discovery.h"
#include "lan_discovery/lan_discovery_addresses.h"
#include "net/network_thread.h"
#include "netconfig/network_config.h"
#include "netconfig/network_lock.h"
#include "platform/thread_record.h"
#include "platform/unique_fd.h"
#include "settings/setting_ids.h"
#include "settings/settings_registry.h"
#include "settings/settings_values.h"
#include "settings/settings_view.h"
#include "settings/transfer_settings.h"
#include "support/address_text.h"
#include "support/background_program.h"
#include "support/capture_log.h"
#include "support/run_program.h"
#include "support/scoped_log_mask.h"
#include "support/temp_dir.h"

namespace zuza {

namespace {

// What the datagram listener was handed, one line per datagram:
// "<source ip> <destination> <length> <first 6 bytes>".
class DatagramRecorder {
 public:
  static DatagramRecorder& Get() {
    static auto* recorder = new DatagramRecorder();
    return *recorder;
  }

  static void Listener(std::span<const uint8_t> bytes, const SockAddr& source, const SockAddr& destination) {
    std::string head(reinterpret_cast<const char*>(bytes.data()), std::min<size_t>(bytes.size(), 5));
    DatagramRecorder& recorder = Get();
    std::lock_guard lock(recorder.mutex_);
    recorder.lines_.push_back(FormatString("%a %A %d %s", &source, &destination, static_cast<int>(bytes.size()),
                                           head.c_str()));
    recorder.changed_.notify_all();
  }

  // Until some line holds the text; false after 20 s.
  bool WaitFor(const std::string& text) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(20), [&] {
      for (const std::string& line : lines_) {
        if (line.find(text) != std::string::npos) return true;
      }
      return false;
    });
  }

  std::vector<std::string> Lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  void Clear() {
    std::lock_guard lock(mutex_);
    lines_.clear();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
};

// The tests' own settings record, which the process's LAN discovery reads
// while a recorder is installed. Never freed, as the process's LAN discovery
// is not.
MainSettings& LanSettings() {
  static NoDestructor<MainSettings> settings;
  return *settings;
}

// Installs the recorder as the datagram listener for one test and hands the
// process's LAN discovery the tests' own settings; LAN discovery is stopped
// before and after.
class ScopedLanRecorder {
 public:
  ScopedLanRecorder() {
    LANDiscovery::Instance().Stop();
    LANDiscovery::Instance().SetSettings(SettingsView(LanSettings()));
    DatagramRecorder::Get().Clear();
    LANDiscovery::SetDatagramListener(&DatagramRecorder::Listener);
  }
  ~ScopedLanRecorder() {
    LANDiscovery::Instance().Stop();
    LANDiscovery::Instance().SetSettings(std::nullopt);
    LANDiscovery::SetDatagramListener(nullptr);
    DatagramRecorder::Get().Clear();
  }
};

TEST(LanDiscoveryAddresses, GroupsAndBroadcastOnPort3838) {
  const LanDiscoveryAddresses& lan = GetLanDiscoveryAddresses();
  EXPECT_EQ(lan.ipv4_group.family, SockAddr::kFamilyIPv4);
  EXPECT_EQ(FormatString("%A", &lan.ipv4_group), "239.192.0.0:3838");
  EXPECT_EQ(lan.ipv4_broadcast.family, SockAddr::kFamilyIPv4);
  EXPECT_EQ(FormatString("%A", &lan.ipv4_broadcast), "255.255.255.255:3838");
  EXPECT_EQ(lan.ipv6_group.family, SockAddr::kFamilyIPv6);
  EXPECT_EQ(FormatString("%A", &lan.ipv6_group), "[ff08::f:5f:1c:6f]:3838");
  EXPECT_EQ(&GetLanDiscoveryAddresses(), &lan);  // built once
}

// A group datagram only for folders with multicast on, a broadcast one only
// for folders with broadcast on, any other for every folder; the port does
// not matter, and the folder's mode is read along its settings chain.
TEST(LanDiscoveryPackets, FolderModeDecidesWhichDestinationsItUses) {
  struct Case {
    const char* destination;
    bool allowed[4];  // by mode 0, 1, 2, 3
  };
  const Case cases[] = {
      {"239.192.0.0:3838", {false, true, false, true}},
      {"239.192.0.0:1", {false, true, false, true}},
      {"[ff08::f:5f:1c:6f]:3838", {false, true, false, true}},
      {"255.255.255.255:3838", {false, false, true, true}},
      {"255.255.255.255:9", {false, false, true, true}},
      {"10.77.0.1:3838", {true, true, true, true}},
      {"[fd00::1]:3838", {true, true, true, true}},
      {"239.192.0.1:3838", {true, true, true, true}},
  };
  auto global = std::make_shared<TransferSettings>(nullptr);
  RegisterSettings(global.get());
  auto folder = std::make_shared<TransferSettings>(global);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.destination);
    const SockAddr destination = Address(c.destination);
    for (int mode = 0; mode < 4; ++mode) {
      SCOPED_TRACE(mode);
      EXPECT_EQ(LANDiscovery::IsPacketAllowedForMode(mode, destination), c.allowed[mode]);
      // Inherited from the global store, then the folder's own value.
      ASSERT_TRUE(global->SetByIndex<int32_t>(kFolderDefaultsLanDiscoveryMode, mode));
      EXPECT_EQ(LANDiscovery::IsPacketAllowed(*folder, destination), c.allowed[mode]);
      ASSERT_TRUE(global->SetByIndex<int32_t>(kFolderDefaultsLanDiscoveryMode, 3 - mode));
      ASSERT_TRUE(folder->SetByIndex<int32_t>(kFolderDefaultsLanDiscoveryMode, mode));
      EXPECT_EQ(LANDiscovery::IsPacketAllowed(*folder, destination), c.allowed[mode]);
      folder = std::make_shared<TransferSettings>(global);
    }
  }
}

// Flags asked for without a build are only recorded: switching a folder's
// search on builds nothing, and stopping forgets them.
TEST(LanDiscoveryFlags, UnbuiltObjectOnlyTakesTheFlags) {
  ScopedLanRecorder recorder;
  LANDiscovery& lan = LANDiscovery::Instance();
  lan.Init();
  EXPECT_FALSE(lan.IsInitialised()) << "no flag: nothing to build";
  lan.AddFlags(3, false);
  EXPECT_EQ(lan.flags(), 3);
  EXPECT_TRUE(lan.IsMulticastEnabled());
  EXPECT_TRUE(lan.IsBroadcastEnabled());
  EXPECT_TRUE(lan.IsEnabled());
  EXPECT_FALSE(lan.IsInitialised());
  EXPECT_TRUE(lan.GetSenderAddresses().empty());
  EXPECT_FALSE(lan.HasIPv4Listener());
  lan.RemoveFlags(kLanMulticast, false);
  EXPECT_EQ(lan.flags(), kLanBroadcast);
  EXPECT_FALSE(lan.IsInitialised());
  lan.Stop();
  EXPECT_EQ(lan.flags(), 0);
  EXPECT_FALSE(lan.IsEnabled());
}

// The bytes in the receive queue of a socket (the kernel's accounting).
uint32_t QueuedMemory(int fd) {
  uint32_t info[SK_MEMINFO_VARS] = {};
  socklen_t length = sizeof info;
  if (getsockopt(fd, SOL_SOCKET, SO_MEMINFO, info, &length) != 0) return 0;
  return info[SK_MEMINFO_RMEM_ALLOC];
}

std::span<const uint8_t> TextSpan(const std::string& text) {
  return std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

bool WaitReadable(int fd) {
  pollfd entry{fd, POLLIN, 0};
  return poll(&entry, 1, 20000) == 1;
}

// One read event drains the socket: an empty datagram in front of others
// does not end it (the events are edge-triggered), a long datagram is cut to
// 1452 bytes, and each comes with the local address it was sent to.
TEST(DatagramSocketTest, ReadEventDrainsPastEmptyDatagramsAndCutsLongOnes) {
  ScopedLanRecorder recorder;
  std::unique_ptr<DatagramSocketV4> socket;
  {
    NetworkLockGuard lock;
    socket = DatagramSocketV4::Create(Address("127.0.0.1:0"), std::nullopt, std::nullopt);
  }
  ASSERT_NE(socket, nullptr);
  const SockAddr local = socket->local_address();
  const int port = local.port;
  ASSERT_NE(port, 0) << "the port the system picked";
  EXPECT_EQ(socket->GetLocalPort(), port);
  EXPECT_EQ(socket->GetEventMask(), Socket::kWantRead);

  UniqueFd sender(::socket(AF_INET, SOCK_DGRAM, 0));
  ASSERT_TRUE(sender);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(local.port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  auto send = [&](const std::string& bytes) {
    const uint32_t before = QueuedMemory(socket->fd());
    ASSERT_EQ(sendto(sender.Get(), bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to),
              static_cast<ssize_t>(bytes.size()));
    // Queued before the read starts.
    ASSERT_TRUE(WaitUntil([&] { return QueuedMemory(socket->fd()) > before; }));
  };
  send("");
  send(std::string("DRUMO\0d1:ai1ee", 14));
  send("");
  send("VELKA" + std::string(1995, 'x'));
  ASSERT_TRUE(WaitReadable(socket->fd()));
  {
    NetworkLockGuard lock;
    socket->OnReadable();
  }
  const std::string to_text = FormatString("%A", &local);
  EXPECT_EQ(DatagramRecorder::Get().Lines(),
            (std::vector<std::string>{"127.0.0.1 " + to_text + " 14 DRUMO", "127.0.0.1 " + to_text + " 1452 VELKA"}));
  char rest;
  EXPECT_EQ(recv(socket->fd(), &rest, 1, MSG_DONTWAIT), -1) << "drained";
  NetworkLockGuard lock;
  socket->Close(false);
  socket.reset();
}

int IntOption(int fd, int level, int name) {
  int value = -1;
  socklen_t length = sizeof value;
  if (getsockopt(fd, level, name, &value, &length) != 0) return -1;
  return value;
}

// Both families on the loopback addresses: the options each socket needs to
// share the port and to learn destinations, the hop limits of a sender and
// the loss of read interest that making it one brings, and the destination
// of a datagram read.
TEST(DatagramSocketTest, FamiliesSetTheirOptionsAndReportTheDestination) {
  ScopedLanRecorder recorder;
  struct Case {
    const char* bind;
    int level;
    int packet_info;
    int unicast_hops;
    int multicast_hops;
  };
  const Case cases[] = {
      {"127.0.0.1:0", IPPROTO_IP, IP_PKTINFO, IP_TTL, IP_MULTICAST_TTL},
      {"[::1]:0", IPPROTO_IPV6, IPV6_RECVPKTINFO, IPV6_UNICAST_HOPS, IPV6_MULTICAST_HOPS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bind);
    const SockAddr bind = Address(c.bind);
    const bool ipv6 = c.level == IPPROTO_IPV6;
    std::unique_ptr<DatagramSocket> socket;
    {
      NetworkLockGuard lock;
      if (ipv6) {
        socket = DatagramSocketV6::Create(bind, GetLanDiscoveryAddresses().ipv6_group);
      } else {
        socket = DatagramSocketV4::Create(bind, GetLanDiscoveryAddresses().ipv4_group, std::nullopt);
      }
    }
    if (!socket && ipv6) {
      SUCCEED() << "no IPv6 loopback here";
      continue;
    }
    ASSERT_NE(socket, nullptr);
    const int fd = socket->fd();
    EXPECT_EQ(IntOption(fd, SOL_SOCKET, SO_REUSEADDR), 1);
    EXPECT_EQ(IntOption(fd, SOL_SOCKET, SO_REUSEPORT), 1);
    EXPECT_EQ(IntOption(fd, c.level, c.packet_info), 1);
    EXPECT_EQ(IntOption(fd, IPPROTO_IPV6, IPV6_V6ONLY), ipv6 ? 1 : -1);

    // A datagram to itself comes back with the address it was sent to.
    const std::string packet("DRUMO\0d1:ai5ee", 14);
    {
      NetworkLockGuard lock;
      ASSERT_EQ(socket->SendTo(socket->local_address(), TextSpan(packet), 0), 14);
    }
    ASSERT_TRUE(WaitReadable(fd));
    {
      NetworkLockGuard lock;
      socket->OnReadable();
    }
    const std::string local = FormatString("%A", &socket->local_address());
    const std::string ip = FormatString("%a", &socket->local_address());
    EXPECT_EQ(DatagramRecorder::Get().Lines(), (std::vector<std::string>{ip + " " + local + " 14 DRUMO"}));
    DatagramRecorder::Get().Clear();

    NetworkLockGuard lock;
    EXPECT_EQ(socket->GetEventMask(), Socket::kWantRead);
    socket->SetOutgoingMulticastInterface(socket->local_address());
    EXPECT_EQ(socket->GetEventMask(), 0u) << "a sender reads nothing";
    EXPECT_EQ(IntOption(fd, c.level, c.unicast_hops), 255);
    EXPECT_EQ(IntOption(fd, c.level, c.multicast_hops), 3);
    EXPECT_TRUE(socket->EnableBroadcast());
    EXPECT_EQ(IntOption(fd, SOL_SOCKET, SO_BROADCAST), ipv6 ? 0 : 1) << "IPv6 has no broadcast";
    // Bound to loopback: a broadcast is skipped, and reported as done.
    EXPECT_TRUE(socket->SendBroadcast(TextSpan(packet)));
    socket->Close(false);
    socket.reset();
  }
}

// --- Two namespaces joined by a veth pair ---------------------------------

std::optional<std::string> FindProgram(const char* name) {
  const char* path = getenv("PATH");
  std::string directories = std::string(path ? path : "") + ":/usr/sbin:/sbin:/usr/bin:/bin";
  std::stringstream stream(directories);
  std::string directory;
  while (std::getline(stream, directory, ':')) {
    if (directory.empty()) continue;
    const std::string candidate = directory + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

// The far end: prints "ready" once it listens on 3838 and is in the group
// on 10.77.0.2, then one line per datagram: "<source> <destination>
// <length> <first 6 bytes in hex>".
constexpr char kFarListener[] = R"(import socket, sys
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.setsockopt(socket.IPPROTO_IP, 8, 1)
s.bind(('0.0.0.0', 3838))
s.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP,
             socket.inet_aton('239.192.0.0') + socket.inet_aton('10.77.0.2'))
print('ready', flush=True)
while True:
    data, ancillary, flags, source = s.recvmsg(4096, 1024)
    destination = '?'
    for level, kind, body in ancillary:
        if level == socket.IPPROTO_IP and kind == 8:
            destination = socket.inet_ntoa(body[8:12])
    sys.stdout.write('%s %s %d %s\n' % (source[0], destination, len(data), data[:6].hex()))
    sys.stdout.flush()
)";

// The far end's datagrams toward the near one: 2,000 bytes to the group,
// a short packet to the near end's address; its own copies stay home.
constexpr char kFarSender[] = R"(import socket
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_IF, socket.inet_aton('10.77.0.2'))
s.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_LOOP, 0)
s.bind(('10.77.0.2', 0))
s.sendto(b'DRUMO\0' + b'x' * 1994, ('239.192.0.0', 3838))
s.sendto(b'VELKA\0d1:ai7ee', ('10.77.0.1', 3838))
)";

// Two named namespaces: "near" (loopback up, veth 10.77.0.1/24 and a second
// veth end holding only the public 203.0.113.7) and "far" (the peers: veth
// 10.77.0.2/24 and one without an address). The test thread enters the near one for the sockets it
// makes; the network thread reads them wherever it runs.
class LanNamespaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "making network namespaces needs root";
    ip_ = FindProgram("ip");
    python_ = FindProgram("python3");
    if (!ip_) GTEST_SKIP() << "no ip program here";
    if (!python_) GTEST_SKIP() << "no python3 here";
    const std::string id = std::to_string(getpid());
    near_ = "zzlan-near-" + id;
    far_ = "zzlan-far-" + id;
    made_ = true;
    const std::string near_ip = *ip_ + " -n " + near_ + " ";
    const std::string far_ip = *ip_ + " -n " + far_ + " ";
    const std::vector<std::string> setup = {
        *ip_ + " netns add " + near_,
        *ip_ + " netns add " + far_,
        near_ip + "link set lo up",
        far_ip + "link set lo up",
        near_ip + "link add zzv0 type veth peer name zzv1 netns " + far_,
        near_ip + "addr add 10.77.0.1/24 dev zzv0",
        near_ip + "link set zzv0 up",
        far_ip + "addr add 10.77.0.2/24 dev zzv1",
        far_ip + "link set zzv1 up",
        // The public interface also leads to the far end: a datagram sent
        // out of it would be seen there.
        near_ip + "link add zzpub type veth peer name zzpubx netns " + far_,
        near_ip + "addr add 203.0.113.7/24 dev zzpub",
        near_ip + "link set zzpub up",
        far_ip + "link set zzpubx up",
    };
    for (const std::string& command : setup) {
      if (system(("{ " + command + "; } >/dev/null 2>&1").c_str()) != 0) {
        GTEST_SKIP() << "could not make the namespaces and veth pairs: " << command;
      }
    }
    original_.Reset(open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC));
    UniqueFd near(open(("/run/netns/" + near_).c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(original_ && near);
    ASSERT_EQ(setns(near.Get(), CLONE_NEWNET), 0);
    entered_ = true;
  }

  void TearDown() override {
    if (entered_) {
      EXPECT_EQ(setns(original_.Get(), CLONE_NEWNET), 0);
    }
    if (made_) {
      const std::string ip = ip_.value_or("ip");
      [[maybe_unused]] int ignored =
          system((ip + " netns del " + near_ + " >/dev/null 2>&1; " + ip + " netns del " + far_ + " >/dev/null 2>&1")
                     .c_str());
    }
  }

  std::string WriteScript(const char* name, const char* text) {
    const std::string path = dir_.Path(name);
    std::ofstream(path) << text;
    return path;
  }

  std::vector<std::string> FarArguments(const std::string& script) {
    return {"netns", "exec", far_, *python_, script};
  }

  std::optional<std::string> ip_;
  std::optional<std::string> python_;
  std::string near_;
  std::string far_;
  bool made_ = false;
  bool entered_ = false;
  UniqueFd original_;
  TempDir dir_;
};

// The network thread for one test, stopped however the test ends.
class NetworkThreadRun {
 public:
  NetworkThreadRun() { Network_Initialize(&record_, nullptr); }
  ~NetworkThreadRun() { Stop(); }
  void Stop() {
    if (running_) Network_Stop(&record_);
    running_ = false;
  }

 private:
  ThreadRecord record_;
  bool running_ = true;
};

// The finished lines of a program's output; one it is still writing is
// left out.
std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

bool HasLine(const std::string& text, std::string_view wanted) {
  const std::vector<std::string> lines = SplitLines(text);
  return std::ranges::find(lines, wanted) != lines.end();
}

TEST_F(LanNamespaceTest, PingsLeaveOnlyPrivateInterfacesAndDatagramsComeBackWithTheirDestination) {
  ScopedLanRecorder recorder;
  ScopedLogMask mask(0x1);
  CaptureLog log;
  NetworkThreadRun network;

  BackgroundProgram far_listener(*ip_, FarArguments(WriteScript("listen.py", kFarListener)), dir_.path(),
                                 dir_.Path("listener"));
  ASSERT_TRUE(WaitUntil([&] { return far_listener.Output().find("ready") != std::string::npos; }))
      << far_listener.Errors();

  LANDiscovery& lan = LANDiscovery::Instance();
  lan.Init();
  EXPECT_FALSE(lan.IsInitialised()) << "flags 0 build nothing";

  const std::string ping("DRUMO\0d1:ai1ee", 14);
  const std::span<const uint8_t> ping_bytes(reinterpret_cast<const uint8_t*>(ping.data()), ping.size());
  lan.SendMulticast(ping_bytes);
  EXPECT_TRUE(lan.IsInitialised()) << "the send builds the sockets";
  EXPECT_EQ(lan.flags(), kLanMulticast);
  EXPECT_TRUE(lan.HasIPv4Listener());
  std::vector<std::string> ipv4_senders;
  for (const SockAddr& sender : lan.GetSenderAddresses()) {
    if (sender.family == SockAddr::kFamilyIPv4) ipv4_senders.push_back(FormatString("%a", &sender));
    EXPECT_NE(int{sender.port}, 0);
  }
  // Interfaces in name order: lo, zzpub (public only: none), zzv0.
  EXPECT_EQ(ipv4_senders, (std::vector<std::string>{"127.0.0.1", "10.77.0.1"}));
  EXPECT_TRUE(log.Contains("Joining on interface zzpub"));
  EXPECT_FALSE(log.Contains("203.0.113.7"));
  ASSERT_TRUE(WaitUntil([&] { return HasLine(far_listener.Output(), "10.77.0.1 239.192.0.0 14 4452554d4f00"); }));

  lan.SendBroadcast(ping_bytes);
  EXPECT_EQ(lan.flags(), kLanMulticast | kLanBroadcast);
  ASSERT_TRUE(WaitUntil([&] { return HasLine(far_listener.Output(), "10.77.0.1 255.255.255.255 14 4452554d4f00"); }));

  // Everything seen at the far end came out of the veth end as a whole
  // "DRUMO" 00 packet.
  std::vector<std::string> seen = SplitLines(far_listener.Output());
  ASSERT_GE(seen.size(), 3u);
  EXPECT_EQ(seen[0], "ready");
  EXPECT_EQ(seen[1], "10.77.0.1 239.192.0.0 14 4452554d4f00");
  for (size_t i = 1; i < seen.size(); ++i) {
    EXPECT_TRUE(seen[i] == "10.77.0.1 239.192.0.0 14 4452554d4f00" ||
                seen[i] == "10.77.0.1 255.255.255.255 14 4452554d4f00")
        << seen[i];
  }

  // Back from the far end: through the listener with the group or the
  // unicast address they were sent to; a long one cut to 1452 bytes.
  DatagramRecorder::Get().Clear();
  const ProgramRun sent = RunProgram(*ip_, FarArguments(WriteScript("send.py", kFarSender)), dir_.path());
  EXPECT_EQ(sent.status, 0) << sent.errors;
  EXPECT_TRUE(DatagramRecorder::Get().WaitFor("10.77.0.2 239.192.0.0:3838 1452 DRUMO"));
  EXPECT_TRUE(DatagramRecorder::Get().WaitFor("10.77.0.2 10.77.0.1:3838 14 VELKA"));

  network.Stop();
  // The network thread stops LAN discovery as it ends.
  EXPECT_EQ(lan.flags(), 0);
  EXPECT_FALSE(lan.IsInitialised());
  EXPECT_TRUE(lan.GetSenderAddresses().empty());
}

// A folder's search switched on before the first ping only records the
// flags; the first ping still builds the sockets and goes out. With only the
// broadcast bit there is no IPv6 socket at all.
TEST_F(LanNamespaceTest, FlagsTakenBeforeTheFirstPingDoNotKeepItFromGoingOut) {
  ScopedLanRecorder recorder;
  ScopedLogMask mask(0x1);
  CaptureLog log;
  NetworkThreadRun network;
  BackgroundProgram far_listener(*ip_, FarArguments(WriteScript("listen.py", kFarListener)), dir_.path(),
                                 dir_.Path("listener"));
  ASSERT_TRUE(WaitUntil([&] { return far_listener.Output().find("ready") != std::string::npos; }))
      << far_listener.Errors();

  LANDiscovery& lan = LANDiscovery::Instance();
  lan.AddFlags(kLanMulticast | kLanBroadcast, false);
  EXPECT_FALSE(lan.IsInitialised());
  const std::string ping("DRUMO\0d1:ai2ee", 14);
  const std::span<const uint8_t> ping_bytes(reinterpret_cast<const uint8_t*>(ping.data()), ping.size());
  lan.SendMulticast(ping_bytes);
  EXPECT_TRUE(lan.IsInitialised());
  EXPECT_EQ(lan.flags(), kLanMulticast | kLanBroadcast);
  EXPECT_TRUE(WaitUntil([&] { return HasLine(far_listener.Output(), "10.77.0.1 239.192.0.0 14 4452554d4f00"); }));

  // Broadcast only: the IPv6 listener is reported missing, no IPv6 sender.
  lan.Stop();
  EXPECT_FALSE(lan.IsInitialised());
  log.Clear();
  lan.SendBroadcast(ping_bytes);
  EXPECT_EQ(lan.flags(), kLanBroadcast);
  EXPECT_TRUE(lan.HasIPv4Listener());
  EXPECT_FALSE(lan.HasIPv6Listener());
  EXPECT_TRUE(log.Contains("LANDiscovery::Init can't initialize IPv6 listening socket - error: "));
  std::vector<std::string> senders;
  for (const SockAddr& sender : lan.GetSenderAddresses()) senders.push_back(FormatString("%a", &sender));
  EXPECT_EQ(senders, (std::vector<std::string>{"127.0.0.1", "10.77.0.1"}));
  EXPECT_TRUE(
      WaitUntil([&] { return HasLine(far_listener.Output(), "10.77.0.1 255.255.255.255 14 4452554d4f00"); }));
  for (const std::string& line : SplitLines(far_listener.Output())) {
    EXPECT_TRUE(line == "ready" || line.starts_with("10.77.0.1 ")) << line;
  }
  network.Stop();
  EXPECT_EQ(lan.flags(), 0);
}

// A bind_interface that designates an address limits LAN discovery to that
// one address, which still has to be a private one.
TEST_F(LanNamespaceTest, BindInterfaceLimitsTheSendersToItsAddress) {
  ScopedLanRecorder recorder;
  ScopedLogMask mask(0x1);
  NetworkThreadRun network;
  struct Restore {
    ~Restore() {
      LanSettings().bind_interface.Set(std::nullopt);
      SockAddr any;
      any.InitAny(kPreferIPv6);
      SetCachedLocalAddress(any);
    }
  } restore;
  struct Case {
    const char* bind_interface;
    const char* address;
    std::vector<std::string> senders;
  };
  const Case cases[] = {
      {"zzpub", "203.0.113.7", {}},
      {"zzv0", "10.77.0.1", {"10.77.0.1"}},
  };
  const std::string ping("DRUMO\0d1:ai3ee", 14);
  const std::span<const uint8_t> ping_bytes(reinterpret_cast<const uint8_t*>(ping.data()), ping.size());
  LANDiscovery& lan = LANDiscovery::Instance();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bind_interface);
    CaptureLog log;
    LanSettings().bind_interface.Set(c.bind_interface);
    SetCachedLocalAddress(Address(c.address));
    lan.SendMulticast(ping_bytes);
    std::vector<std::string> senders;
    for (const SockAddr& sender : lan.GetSenderAddresses()) senders.push_back(FormatString("%a", &sender));
    EXPECT_EQ(senders, c.senders);
    EXPECT_TRUE(lan.HasIPv4Listener());
    EXPECT_FALSE(log.Contains("Joining on interface"));
    lan.Stop();
  }
}

// A family the settings turn off gets no listener and no sender; the
// settings handed in are read at each build.
TEST_F(LanNamespaceTest, AFamilyTurnedOffInTheSettingsBuildsNoSocketOfIt) {
  ScopedLanRecorder recorder;
  NetworkThreadRun network;
  struct Restore {
    ~Restore() {
      LanSettings().net_disable_ipv4.store(0);
      LanSettings().net_disable_ipv6.store(0);
    }
  } restore;
  struct Case {
    const char* what;
    bool ipv4_off;
    bool ipv6_off;
    std::vector<std::string> ipv4_senders;
  };
  const Case cases[] = {
      {"IPv4 off", true, false, {}},
      {"IPv6 off", false, true, {"127.0.0.1", "10.77.0.1"}},
  };
  const std::string ping("DRUMO\0d1:ai4ee", 14);
  const std::span<const uint8_t> ping_bytes(reinterpret_cast<const uint8_t*>(ping.data()), ping.size());
  LANDiscovery& lan = LANDiscovery::Instance();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LanSettings().net_disable_ipv4.store(c.ipv4_off ? 1 : 0);
    LanSettings().net_disable_ipv6.store(c.ipv6_off ? 1 : 0);
    lan.SendMulticast(ping_bytes);
    EXPECT_TRUE(lan.IsInitialised());
    EXPECT_EQ(lan.HasIPv4Listener(), !c.ipv4_off);
    if (c.ipv6_off) {
      EXPECT_FALSE(lan.HasIPv6Listener());
    }
    std::vector<std::string> ipv4_senders;
    for (const SockAddr& sender : lan.GetSenderAddresses()) {
      if (sender.family == SockAddr::kFamilyIPv4) {
        ipv4_senders.push_back(FormatString("%a", &sender));
      } else {
        EXPECT_FALSE(c.ipv6_off) << FormatString("%a", &sender);
      }
    }
    EXPECT_EQ(ipv4_senders, c.ipv4_senders);
    lan.Stop();
  }
}

}  // namespace

}  // namespace zuza
