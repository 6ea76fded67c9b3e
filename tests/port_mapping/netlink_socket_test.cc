// The interface watcher: datagrams fed through a socket pair with a scripted
// interface list (how each notification datagram is read), and the real
// kernel notifications of a network namespace the test makes (what a change
// posts to the core thread).
#include "port_mapping/netlink_socket.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/message_thread_fixture.h"
#include "net/socket_table.h"
#include "netconfig/network_lock.h"
#include "netconfig/network_state.h"
#include "platform/unique_fd.h"
#include "port_mapping/vavo_network_change_thread_message.h"
#include "support/capture_log.h"
#include "support/net_namespace.h"
#include "support/scoped_log_mask.h"

namespace zuza {

namespace netlink_test {

constexpr char kChangedLine[] = "[NETLINK] Network intrfaces configuration was changed";

// One netlink message: the 16-byte header in host order, then zeros up to
// the length (padding to 4 bytes is the caller's).
std::vector<uint8_t> Message(uint32_t length, uint16_t type) {
  std::vector<uint8_t> bytes(std::max<uint32_t>(length, 16));
  memcpy(bytes.data(), &length, sizeof length);
  memcpy(bytes.data() + 4, &type, sizeof type);
  return bytes;
}

// A header alone whose length field says what the test wants.
std::vector<uint8_t> Header(uint32_t claimed_length, uint16_t type) {
  std::vector<uint8_t> bytes = Message(16, type);
  memcpy(bytes.data(), &claimed_length, sizeof claimed_length);
  return bytes;
}

std::vector<uint8_t> Join(const std::vector<std::vector<uint8_t>>& parts) {
  std::vector<uint8_t> out;
  for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

constexpr uint16_t kNewLink = 16;
constexpr uint16_t kNewAddr = 20;
constexpr uint16_t kDelAddr = 21;
constexpr uint16_t kNewRoute = 24;

TEST(NetlinkChanges, LinkAndAddressTypesCount) {
  for (uint16_t type = 0; type < 40; ++type) {
    const bool change = (type >= 16 && type <= 18) || (type >= 20 && type <= 22);
    EXPECT_EQ(CountNetlinkChanges(Message(20, type)), change ? 1u : 0u) << type;
  }
}

TEST(NetlinkChanges, MessagesSitAtAlignedOffsetsAndABadLengthEndsTheWalk) {
  struct Case {
    const char* what;
    std::vector<uint8_t> datagram;
    size_t changes;
  };
  // A 17-byte message takes 20 bytes; a reader that skipped 17 would read
  // the next header from its padding.
  std::vector<uint8_t> padded = Message(17, kNewAddr);
  padded.resize(20, 0xFF);
  std::vector<uint8_t> unpadded_last = Message(18, kDelAddr);
  const Case cases[] = {
      {"empty", {}, 0},
      {"shorter than a header", std::vector<uint8_t>(15, 0), 0},
      {"three aligned", Join({padded, Message(20, kNewLink), unpadded_last}), 3},
      {"others between", Join({Message(20, kNewRoute), Message(16, kNewAddr), Message(24, 19)}), 1},
      {"length 15 ends it", Join({Message(16, kNewAddr), Header(15, kNewAddr), Message(16, kNewAddr)}), 1},
      {"length 0 ends it", Join({Header(0, kNewAddr), Message(16, kNewAddr)}), 0},
      {"length beyond the end", Join({Message(16, kNewAddr), Header(64, kNewAddr)}), 1},
      {"huge length", Header(0xFFFFFFF0u, kNewAddr), 0},
  };
  for (const Case& c : cases) EXPECT_EQ(CountNetlinkChanges(c.datagram), c.changes) << c.what;
}

// Records the types the network-change messages carry, on the core thread.
class RecordedChanges {
 public:
  static void Record(NetworkState::ConnectionType type) {
    std::lock_guard<std::mutex> lock(Mutex());
    Types().push_back(type);
  }
  static std::vector<NetworkState::ConnectionType> Take() {
    std::lock_guard<std::mutex> lock(Mutex());
    return std::exchange(Types(), {});
  }

 private:
  static std::mutex& Mutex() {
    static std::mutex mutex;
    return mutex;
  }
  static std::vector<NetworkState::ConnectionType>& Types() {
    static std::vector<NetworkState::ConnectionType> types;
    return types;
  }
};

// The core thread runs and the messages reach the recorder; the log keeps
// the watcher's lines.
class WatcherTest : public MessageThreadTest {
 protected:
  void SetUp() override {
    MessageThreadTest::SetUp();
    RecordedChanges::Take();
    VavoNetworkChangeThreadMessage::SetHandler(&RecordedChanges::Record);
  }
  void TearDown() override {
    VavoNetworkChangeThreadMessage::SetHandler(nullptr);
    MessageThreadTest::TearDown();
  }

  // What was posted until now.
  std::vector<NetworkState::ConnectionType> Posted() {
    SyncWithMessageThread();
    return RecordedChanges::Take();
  }

  size_t ChangedLines() const {
    size_t count = 0;
    for (const std::string& line : log_.Lines()) count += line.find(kChangedLine) != std::string::npos;
    return count;
  }

  ScopedLogMask mask_{kLogNetwork};
  CaptureLog log_;
};

// A watcher reading one end of a datagram socket pair, with the interface
// list the test sets.
class FedNetlinkSocket : public NetlinkSocket {
 public:
  FedNetlinkSocket(int fd, std::function<NetworkInterfaceList()> lister) : NetlinkSocket(std::move(lister)) {
    AdoptDescriptor(fd);
  }
};

NetworkInterface Interface(const std::string& name, uint32_t index, std::vector<uint32_t> ipv4) {
  NetworkInterface interface;
  interface.name = name;
  interface.index = index;
  interface.primary.InitAny(false);
  for (uint32_t ip : ipv4) {
    SockAddr address;
    address.SetIPv4(ip, 0);
    if (interface.addresses.empty()) interface.primary = address;
    interface.addresses.insert(address);
  }
  return interface;
}

NetworkInterfaceList List(std::vector<NetworkInterface> interfaces) {
  NetworkInterfaceList list;
  for (NetworkInterface& interface : interfaces) list[interface.name] = std::move(interface);
  return list;
}

class FedWatcherTest : public WatcherTest {
 protected:
  void SetUp() override {
    WatcherTest::SetUp();
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds), 0);
    sender_.Reset(fds[1]);
    current_ = List({Interface("lo", 1, {}), Interface("eth0", 2, {0xC0A80114})});
    NetworkLockGuard lock;
    watcher_ = new FedNetlinkSocket(fds[0], [this] {
      ++checks_;
      return current_;
    });
    checks_ = 0;  // the first snapshot is not a check
  }
  void TearDown() override {
    {
      NetworkLockGuard lock;
      DeleteSocket(watcher_);
    }
    WatcherTest::TearDown();
  }

  void Send(const std::vector<uint8_t>& datagram) {
    ASSERT_EQ(send(sender_.Get(), datagram.data(), datagram.size(), 0),
              static_cast<ssize_t>(datagram.size()));
  }
  void Read() {
    NetworkLockGuard lock;
    watcher_->OnEvent(Socket::kEventReadable);
  }

  UniqueFd sender_;
  NetworkInterfaceList current_;
  int checks_ = 0;
  FedNetlinkSocket* watcher_ = nullptr;
};

TEST_F(FedWatcherTest, OnlyARealDifferencePosts) {
  // The index alone changed: the same interfaces.
  current_["eth0"].index = 7;
  Send(Message(16, kNewLink));
  Read();
  EXPECT_EQ(checks_, 1);
  EXPECT_TRUE(Posted().empty());
  EXPECT_EQ(ChangedLines(), 0u);

  // A second address: one message, a wired network.
  current_ = List({Interface("lo", 1, {}), Interface("eth0", 2, {0xC0A80114, 0xC0A80115})});
  Send(Message(16, kNewAddr));
  Read();
  EXPECT_EQ(Posted(), std::vector{NetworkState::ConnectionType::WIRED_NETWORK});
  EXPECT_EQ(ChangedLines(), 1u);

  // Two changes in one datagram: the second finds the snapshot current.
  current_ = List({Interface("lo", 1, {}), Interface("eth0", 2, {0xC0A80115})});
  Send(Join({Message(16, kDelAddr), Message(16, kNewAddr)}));
  Read();
  EXPECT_EQ(checks_, 4);
  EXPECT_EQ(Posted(), std::vector{NetworkState::ConnectionType::WIRED_NETWORK});

  // No address left anywhere; then no interface at all.
  current_ = List({Interface("lo", 1, {}), Interface("eth0", 2, {})});
  Send(Message(16, kDelAddr));
  Read();
  current_.clear();
  Send(Message(16, kNewLink));
  Read();
  EXPECT_EQ(Posted(), (std::vector{NetworkState::ConnectionType::NO_NETWORK,
                                   NetworkState::ConnectionType::NO_NETWORK}));

  // Other messages run no check at all.
  const int before = checks_;
  Send(Join({Message(20, kNewRoute), Message(16, 19), Message(16, 23)}));
  Read();
  EXPECT_EQ(checks_, before);
}

TEST_F(FedWatcherTest, EachDatagramIsParsedAlone) {
  // Every datagram waiting is read in one event. A cut one runs one check
  // and is dropped; its rest is never taken for the next one's start.
  std::vector<uint8_t> long_datagram;
  for (int i = 0; i < 400; ++i) {
    std::vector<uint8_t> message = Message(16, kNewAddr);
    long_datagram.insert(long_datagram.end(), message.begin(), message.end());
  }
  ASSERT_GT(long_datagram.size(), 4096u);
  Send(long_datagram);
  // A bad length drops the rest of its datagram only.
  Send(Join({Message(16, kNewAddr), Header(8, kNewAddr), Message(16, kNewAddr), Message(16, kNewAddr)}));
  // A message cut at the datagram's end is not completed by the next one.
  std::vector<uint8_t> cut = Message(32, kNewAddr);
  cut.resize(20);
  Send(cut);
  Send(Join({Message(16, kNewLink), Message(16, kNewAddr)}));
  Read();
  EXPECT_EQ(checks_, 1 + 1 + 0 + 2);

  // Everything was read: nothing is left for the next event.
  Read();
  EXPECT_EQ(checks_, 4);
  EXPECT_TRUE(Posted().empty());
}

// The real kernel notifications, in a namespace with one veth pair whose
// near end holds 192.168.77.20/24.
class NamespaceWatcherTest : public WatcherTest {
 protected:
  void SetUp() override {
    if (!namespace_.entered()) GTEST_SKIP() << "no network namespace can be made here";
    if (system("ip link set lo up && ip link add zw0 type veth peer name zw1 && "
               "ip addr add 192.168.77.20/24 dev zw0 && ip link set zw0 up && ip link set zw1 up") != 0) {
      GTEST_SKIP() << "no veth pair can be made here";
    }
    WatcherTest::SetUp();
    started_ = true;
    if (SocketTable::Get().epoll_fd() < 0) {
      ASSERT_TRUE(SocketTable::Get().OpenEpoll());
    }
    NetworkLockGuard lock;
    watcher_ = &NetlinkSocket::Instance();
    watcher_->Open();
    ASSERT_GE(watcher_->fd(), 0);
  }
  void TearDown() override {
    if (watcher_) {
      NetworkLockGuard lock;
      DeleteSocket(watcher_);
    }
    if (started_) WatcherTest::TearDown();
  }

  // Runs the commands, then lets the watcher read what the kernel sent
  // (its notifications are queued before the command returns).
  void Run(const char* commands) {
    ASSERT_EQ(system(commands), 0) << commands;
    NetworkLockGuard lock;
    watcher_->OnEvent(Socket::kEventReadable);
  }
  // Waits for a notification to be queued, then reads.
  void RunAndWait(const char* commands) {
    ASSERT_EQ(system(commands), 0) << commands;
    pollfd readable{watcher_->fd(), POLLIN, 0};
    ASSERT_EQ(poll(&readable, 1, 10000), 1);
    NetworkLockGuard lock;
    watcher_->OnEvent(Socket::kEventReadable);
  }

  ScopedNetworkNamespace namespace_;
  bool started_ = false;
  NetlinkSocket* watcher_ = nullptr;
};

TEST_F(NamespaceWatcherTest, AddressChangesPostTheNetworkType) {
  RunAndWait("ip addr add 192.168.77.21/24 dev zw0");
  EXPECT_EQ(Posted(), std::vector{NetworkState::ConnectionType::WIRED_NETWORK});
  EXPECT_EQ(ChangedLines(), 1u);

  // Replacing an address notifies without changing anything; adding one
  // that is there fails without a notification.
  RunAndWait("ip addr replace 192.168.77.21/24 dev zw0");
  Run("ip addr add 192.168.77.21/24 dev zw0 2>/dev/null; true");
  EXPECT_TRUE(Posted().empty());

  // Added and deleted before the watcher reads: the list ends as it began.
  RunAndWait("ip addr add 192.168.77.22/24 dev zw0 && ip addr del 192.168.77.22/24 dev zw0");
  EXPECT_TRUE(Posted().empty());
  EXPECT_EQ(ChangedLines(), 1u);

  // The veth goes with the machine's last addresses; lo stays, empty.
  RunAndWait("ip link del zw0");
  EXPECT_EQ(Posted(), std::vector{NetworkState::ConnectionType::NO_NETWORK});
  EXPECT_EQ(ChangedLines(), 2u);
}

TEST_F(NamespaceWatcherTest, NotificationsLostToAFullBufferStillCountAndTheRestIsRead) {
  // A receive buffer far too small for the batch: the kernel drops
  // notifications and reports it once, before the ones still queued.
  const int tiny = 1;
  ASSERT_EQ(setsockopt(watcher_->fd(), SOL_SOCKET, SO_RCVBUF, &tiny, sizeof tiny), 0);
  std::string batch =
      "for i in $(seq 30 93); do echo \"addr add 192.168.77.$i/24 dev zw0\"; done | ip -batch -";
  ASSERT_EQ(system(batch.c_str()), 0);
  {
    NetworkLockGuard lock;
    watcher_->OnEvent(Socket::kEventReadable);
  }
  EXPECT_EQ(Posted(), std::vector{NetworkState::ConnectionType::WIRED_NETWORK});
  EXPECT_FALSE(log_.Contains("[NETLINK] Failed to recv from netlink socket"));
  // Read to the end: an edge-triggered socket gets no new event for what is
  // left.
  pollfd readable{watcher_->fd(), POLLIN, 0};
  EXPECT_EQ(poll(&readable, 1, 0), 0);
}

TEST_F(NamespaceWatcherTest, ReleasingTheSocketsForgetsTheWatcher) {
  // Deleted with the table, the watcher is not handed out again: the next
  // one is new and watches from its own snapshot.
  NetlinkSocket* first = watcher_;
  {
    NetworkLockGuard lock;
    first->Close(false);
    DeleteSocket(first);
    watcher_ = nullptr;
    watcher_ = &NetlinkSocket::Instance();
    watcher_->Open();
  }
  RunAndWait("ip addr add 192.168.77.23/24 dev zw0");
  EXPECT_EQ(Posted(), std::vector{NetworkState::ConnectionType::WIRED_NETWORK});
}

}  // namespace netlink_test

}  // namespace zuza
