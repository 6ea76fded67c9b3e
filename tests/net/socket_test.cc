#include "net/socket.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/localized_text_table.h"
#include "base/sockaddr.h"
#include "net/event_fd.h"
#include "net/socket_table.h"
#include "netconfig/network_config.h"
#include "platform/linux_vavo_platform_api.h"
#include "platform/unique_fd.h"
#include "settings/network_settings.h"
#include "settings/settings_values.h"
#include "settings/settings_view.h"
#include "support/capture_log.h"
#include "support/net_namespace.h"
#include "support/scoped_log_mask.h"

namespace zuza {
namespace {

struct Received {
  std::vector<uint32_t> events;
  std::vector<int> errors;
};

class TestSocket : public Socket {
 public:
  explicit TestSocket(uint32_t mask = kWantRead | kWantErrors, bool* destroyed = nullptr)
      : mask_(mask), destroyed_(destroyed) {}
  ~TestSocket() override {
    if (destroyed_) *destroyed_ = true;
  }

  void OnEvent(uint32_t readiness) override {
    received.events.push_back(readiness);
    if (on_event) on_event();
  }
  uint32_t GetEventMask() override { return mask_; }
  void set_error(int code, const char* /*text*/) override { received.errors.push_back(code); }
  bool CanDelete() override { return deletable || Socket::CanDelete(); }
  void OnTimeout() override { ++timeouts; }

  void Adopt(UniqueFd fd) {
    AdoptDescriptor(fd.Release());
    UpdateEvents();
  }

  Received received;
  std::function<void()> on_event;
  bool deletable = false;
  int timeouts = 0;

 private:
  uint32_t mask_;
  bool* destroyed_;
};

SockAddr Loopback4(uint16_t port = 0) {
  SockAddr address;
  address.SetIPv4(INADDR_LOOPBACK, port);
  return address;
}

// A connected loopback TCP pair: the first end for a socket under test, the
// second for the test to act as the peer.
std::pair<UniqueFd, UniqueFd> LoopbackPair() {
  UniqueFd listener(socket(AF_INET, SOCK_STREAM, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  EXPECT_EQ(::bind(listener.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  EXPECT_EQ(::listen(listener.Get(), 1), 0);
  EXPECT_EQ(getsockname(listener.Get(), reinterpret_cast<sockaddr*>(&address), &length), 0);
  UniqueFd client(socket(AF_INET, SOCK_STREAM, 0));
  EXPECT_EQ(connect(client.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  UniqueFd server(accept(listener.Get(), nullptr, nullptr));
  EXPECT_TRUE(server.IsValid());
  return {std::move(server), std::move(client)};
}

epoll_event Event(Socket* socket, uint32_t events) {
  epoll_event event{};
  event.events = events;
  event.data.ptr = socket;
  return event;
}

class SocketTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (SocketTable::Get().epoll_fd() < 0) {
      ASSERT_TRUE(SocketTable::Get().OpenEpoll());
    }
    ASSERT_TRUE(SocketTable::Get().empty());
  }
  void TearDown() override { EXPECT_TRUE(SocketTable::Get().empty()); }

  // Waits and dispatches until the condition holds; false after a bounded
  // number of passes.
  static bool PumpUntil(const std::function<bool()>& done) {
    for (int pass = 0; pass < 400 && !done(); ++pass) {
      if (SocketTable::Get().Wait(25) > 0) SocketTable::Get().DispatchEvents();
    }
    return done();
  }
};

TEST_F(SocketTableTest, DeletingTheMiddleMovesTheLastIntoItsPlace) {
  SocketTable& table = SocketTable::Get();
  auto* first = new TestSocket();
  bool middle_destroyed = false;
  auto* middle = new TestSocket(Socket::kWantRead, &middle_destroyed);
  auto* last = new TestSocket();
  auto [end, peer] = LoopbackPair();
  last->Adopt(std::move(end));
  ASSERT_EQ(table.size(), 3u);
  EXPECT_EQ(last->table_index(), 2u);

  DeleteSocket(middle);
  EXPECT_TRUE(middle_destroyed);
  ASSERT_EQ(table.size(), 2u);
  EXPECT_EQ(table.at(0), first);
  EXPECT_EQ(table.at(1), last);
  EXPECT_EQ(last->table_index(), 1u);

  // The moved socket is still watched and reached through its new index.
  ASSERT_EQ(write(peer.Get(), "x", 1), 1);
  EXPECT_TRUE(PumpUntil([&] { return !last->received.events.empty(); }));
  EXPECT_EQ(last->received.events[0] & Socket::kEventReadable, Socket::kEventReadable);

  DeleteSocket(last);
  DeleteSocket(first);
}

// Events of a socket closed earlier in the same pass are dropped; the ones it
// got before the close stand.
TEST_F(SocketTableTest, SocketClosedInDispatchGetsNoLaterEventsOfThePass) {
  enum class Action { kCloseAndReopen, kDelete };
  for (Action action : {Action::kCloseAndReopen, Action::kDelete}) {
    SCOPED_TRACE(static_cast<int>(action));
    auto* closer = new TestSocket();
    auto* victim = new TestSocket();
    ASSERT_TRUE(victim->Create(AF_INET, SOCK_STREAM, 0, true));
    ASSERT_TRUE(closer->Create(AF_INET, SOCK_STREAM, 0, true));
    int victim_events_before_close = -1;
    Received* victim_received = &victim->received;
    closer->on_event = [&] {
      victim_events_before_close = static_cast<int>(victim_received->events.size());
      if (action == Action::kDelete) {
        DeleteSocket(victim);
        victim = nullptr;
      } else {
        victim->Close(false);
        ASSERT_TRUE(victim->Create(AF_INET, SOCK_STREAM, 0, true));
      }
    };
    epoll_event events[] = {Event(victim, EPOLLIN), Event(closer, EPOLLIN), Event(victim, EPOLLIN),
                            Event(victim, EPOLLOUT)};
    SocketTable::Get().SetEventsForTest(events, 4);
    SocketTable::Get().DispatchEvents();
    EXPECT_EQ(victim_events_before_close, 1);
    if (victim) {
      EXPECT_EQ(victim->received.events.size(), 1u);
      DeleteSocket(victim);
    }
    DeleteSocket(closer);
  }
}

// A socket deleted between a wait and its dispatch (by a thread holding the
// network lock meanwhile) is not reached through the waited events.
TEST_F(SocketTableTest, SocketDeletedBeforeDispatchGetsNoEvents) {
  bool destroyed = false;
  auto* socket = new TestSocket(Socket::kWantRead, &destroyed);
  auto [end, peer] = LoopbackPair();
  socket->Adopt(std::move(end));
  ASSERT_EQ(write(peer.Get(), "x", 1), 1);
  ASSERT_EQ(SocketTable::Get().Wait(5000), 1);
  DeleteSocket(socket);
  ASSERT_TRUE(destroyed);
  SocketTable::Get().DispatchEvents();  // would reach the deleted socket
}

// Closed while a wait collected its events, then given a new descriptor
// (as a connect retry does): the old descriptor's events are dropped, and the
// same wait's events of the new one still arrive.
TEST_F(SocketTableTest, ANewDescriptorKeepsItsEventsFromTheWaitThatSawTheOldOneClose) {
  auto* socket = new TestSocket(Socket::kWantRead);
  auto [end, peer] = LoopbackPair();
  socket->Adopt(std::move(end));
  ASSERT_EQ(write(peer.Get(), "x", 1), 1);
  ASSERT_EQ(SocketTable::Get().Wait(5000), 1);
  socket->Close(false);
  SocketTable::Get().DispatchEvents();
  EXPECT_TRUE(socket->received.events.empty()) << "an event of the closed descriptor";

  auto [second_end, second_peer] = LoopbackPair();
  socket->Adopt(std::move(second_end));
  const epoll_event event = Event(socket, EPOLLIN);
  SocketTable::Get().SetEventsForTest(&event, 1);
  socket->Close(false);
  auto [third_end, third_peer] = LoopbackPair();
  socket->Adopt(std::move(third_end));
  SocketTable::Get().DispatchEvents();
  EXPECT_EQ(socket->received.events.size(), 1u) << "the new descriptor's event was dropped";
  DeleteSocket(socket);
}

TEST_F(SocketTableTest, ConnectEndingInHangUpReportsTheSocketError) {
  // A port nobody listens on: bound, then closed.
  int port = 0;
  {
    auto* probe = new TestSocket();
    ASSERT_TRUE(probe->Create(AF_INET, SOCK_STREAM, 0, false));
    ASSERT_TRUE(probe->listen(Loopback4()));
    port = probe->GetLocalPort();
    DeleteSocket(probe);
  }
  ASSERT_GT(port, 0);

  auto* socket = new TestSocket(Socket::kWantWrite | Socket::kWantConnect | Socket::kWantErrors);
  socket->SetOptions(Socket::kConnecting);
  ASSERT_TRUE(socket->Create(AF_INET, SOCK_STREAM, 0, true));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  int result = connect(socket->fd(), reinterpret_cast<sockaddr*>(&address), sizeof address);
  ASSERT_EQ(result, -1);
  ASSERT_EQ(errno, EINPROGRESS);
  EXPECT_TRUE(PumpUntil([&] { return !socket->received.errors.empty(); }));
  EXPECT_EQ(socket->received.errors, std::vector<int>{ECONNREFUSED});
  EXPECT_TRUE(socket->received.events.empty());
  EXPECT_FALSE(socket->options() & Socket::kConnecting);
  DeleteSocket(socket);
}

// The loop waits without the network lock, so a wait can collect the event
// of a descriptor registered before its connect() began: an unconnected TCP
// socket reads as hung up. That stale event must not end the connect.
TEST_F(SocketTableTest, AHangUpSeenBeforeConnectBeganDoesNotEndTheConnect) {
  auto* listener = new TestSocket();
  ASSERT_TRUE(listener->ListenOn(Loopback4()));
  auto* socket = new TestSocket(Socket::kWantWrite | Socket::kWantConnect | Socket::kWantErrors);
  socket->SetOptions(Socket::kConnecting);
  ASSERT_TRUE(socket->Create(AF_INET, SOCK_STREAM, 0, true));
  ASSERT_GE(SocketTable::Get().Wait(0), 1) << "an unconnected socket reports at once";
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(listener->GetLocalPort()));
  connect(socket->fd(), reinterpret_cast<sockaddr*>(&address), sizeof address);
  SocketTable::Get().DispatchEvents();
  EXPECT_TRUE(socket->received.errors.empty());
  EXPECT_TRUE(PumpUntil([&] { return !socket->received.events.empty(); }));
  ASSERT_FALSE(socket->received.events.empty());
  EXPECT_TRUE(socket->received.events[0] & Socket::kEventConnected);
  DeleteSocket(socket);
  DeleteSocket(listener);
}

TEST_F(SocketTableTest, ConnectCompletionIsReported) {
  auto* listener = new TestSocket();
  ASSERT_TRUE(listener->ListenOn(Loopback4()));
  auto* socket = new TestSocket(Socket::kWantWrite | Socket::kWantConnect | Socket::kWantErrors);
  socket->SetOptions(Socket::kConnecting);
  ASSERT_TRUE(socket->Create(AF_INET, SOCK_STREAM, 0, true));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(listener->GetLocalPort()));
  connect(socket->fd(), reinterpret_cast<sockaddr*>(&address), sizeof address);
  EXPECT_TRUE(PumpUntil([&] { return !socket->received.events.empty(); }));
  EXPECT_TRUE(socket->received.errors.empty());
  EXPECT_EQ(socket->received.events[0] & (Socket::kEventConnected | Socket::kEventWritable),
            Socket::kEventConnected | Socket::kEventWritable);

  SockAddr peer;
  UniqueFd accepted = listener->Accept(&peer);
  ASSERT_TRUE(accepted.IsValid());
  EXPECT_EQ(static_cast<int>(peer.port), socket->GetLocalPort());
  EXPECT_EQ(static_cast<int>(socket->get_peer_ip().port), listener->GetLocalPort());
  DeleteSocket(socket);
  DeleteSocket(listener);
}

TEST_F(SocketTableTest, RepeatedHangUpFailsWithConnectionReset) {
  struct Case {
    const char* name;
    std::vector<uint32_t> events;
    std::vector<uint32_t> expected_events;
    std::vector<int> expected_errors;
  };
  const Case cases[] = {
      {"one peer close", {EPOLLIN | EPOLLRDHUP}, {Socket::kEventReadable | Socket::kEventClosed}, {}},
      {"second peer close", {EPOLLRDHUP, EPOLLRDHUP}, {Socket::kEventClosed}, {ECONNRESET}},
      {"peer close then hang-up", {EPOLLRDHUP, EPOLLHUP}, {Socket::kEventClosed}, {ECONNRESET}},
      {"both in one event", {EPOLLRDHUP | EPOLLHUP}, {}, {ECONNRESET}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    auto* socket = new TestSocket();
    auto [end, peer] = LoopbackPair();
    socket->Adopt(std::move(end));
    for (uint32_t bits : test.events) {
      epoll_event event = Event(socket, bits);
      SocketTable::Get().SetEventsForTest(&event, 1);
      SocketTable::Get().DispatchEvents();
    }
    EXPECT_EQ(socket->received.events, test.expected_events);
    EXPECT_EQ(socket->received.errors, test.expected_errors);
    DeleteSocket(socket);
  }
}

TEST_F(SocketTableTest, RealPeerCloseArrivesAsClosed) {
  auto* socket = new TestSocket();
  auto [end, peer] = LoopbackPair();
  socket->Adopt(std::move(end));
  peer.Reset();
  EXPECT_TRUE(PumpUntil([&] { return !socket->received.events.empty(); }));
  EXPECT_TRUE(socket->received.events[0] & Socket::kEventClosed);
  EXPECT_TRUE(socket->options() & Socket::kHangUpSeen);
  DeleteSocket(socket);
}

TEST_F(SocketTableTest, SameMaskTwiceMakesNoSecondEpollCall) {
  auto* socket = new TestSocket();
  ASSERT_TRUE(socket->Create(AF_INET, SOCK_STREAM, 0, false));
  ASSERT_EQ(socket->registered_mask(), Socket::kWantRead | Socket::kWantErrors);
  ASSERT_TRUE(socket->options() & Socket::kRegistered);
  // Taken out of the set behind the socket's back: only a new epoll call
  // would put it back.
  const int epoll_fd = SocketTable::Get().epoll_fd();
  ASSERT_EQ(epoll_ctl(epoll_fd, EPOLL_CTL_DEL, socket->fd(), nullptr), 0);
  socket->SetEventMask(Socket::kWantRead | Socket::kWantErrors);
  epoll_event probe = Event(socket, EPOLLIN);
  EXPECT_EQ(epoll_ctl(epoll_fd, EPOLL_CTL_MOD, socket->fd(), &probe), -1);
  EXPECT_EQ(errno, ENOENT);

  // A different mask is applied: without a relevant bit the socket leaves the
  // set, with one it joins again.
  ASSERT_EQ(epoll_ctl(epoll_fd, EPOLL_CTL_ADD, socket->fd(), &probe), 0);
  socket->SetEventMask(Socket::kWantErrors);
  EXPECT_FALSE(socket->options() & Socket::kRegistered);
  EXPECT_EQ(epoll_ctl(epoll_fd, EPOLL_CTL_MOD, socket->fd(), &probe), -1);
  socket->SetEventMask(Socket::kWantWrite);
  EXPECT_TRUE(socket->options() & Socket::kRegistered);
  EXPECT_EQ(epoll_ctl(epoll_fd, EPOLL_CTL_MOD, socket->fd(), &probe), 0);
  DeleteSocket(socket);
}

TEST_F(SocketTableTest, UpdateEventsLeavesOutWhatIsAlreadyKnown) {
  auto* socket = new TestSocket(Socket::kWantRead | Socket::kWantWrite);
  ASSERT_TRUE(socket->Create(AF_INET, SOCK_STREAM, 0, true));
  EXPECT_EQ(socket->registered_mask(), Socket::kWantRead | Socket::kWantWrite);
  socket->SetStateFlags(Socket::kReadBlocked);
  socket->UpdateEvents();
  EXPECT_EQ(socket->registered_mask(), Socket::kWantWrite);
  socket->SetStateFlags(Socket::kWritable);
  socket->UpdateEvents();
  EXPECT_EQ(socket->registered_mask(), 0u);
  EXPECT_FALSE(socket->options() & Socket::kRegistered);
  DeleteSocket(socket);
}

TEST_F(SocketTableTest, IPv6ListenersAreIPv6Only) {
  // Listeners on the unspecified address stay inside a namespace of the
  // test's own.
  ScopedNetworkNamespace network_namespace;
  if (!network_namespace.entered()) GTEST_SKIP() << "no network namespace can be made here";
  UniqueFd probe(socket(AF_INET6, SOCK_STREAM, 0));
  if (!probe) GTEST_SKIP() << "no IPv6 on this machine";
  SockAddr any6;
  any6.InitAny(true);
  auto* listener6 = new TestSocket();
  ASSERT_TRUE(listener6->ListenOn(any6));
  ASSERT_GE(listener6->fd(), 0);
  int v6only = 0;
  socklen_t length = sizeof v6only;
  ASSERT_EQ(getsockopt(listener6->fd(), IPPROTO_IPV6, IPV6_V6ONLY, &v6only, &length), 0);
  EXPECT_EQ(v6only, 1);
  EXPECT_EQ(listener6->state_flags(), 0u);

  // The IPv4 port of the same number stays free for the IPv4 listener.
  SockAddr any4;
  any4.InitAny(false);
  any4.port = static_cast<uint16_t>(listener6->GetLocalPort());
  auto* listener4 = new TestSocket();
  EXPECT_TRUE(listener4->ListenOn(any4));
  EXPECT_GE(listener4->fd(), 0);
  DeleteSocket(listener4);
  DeleteSocket(listener6);
}

// An abortive close resets the connection; an ordinary one ends it. Either
// way the socket is left for the sweep to look at.
TEST_F(SocketTableTest, CloseEndsOrResetsTheConnection) {
  struct Case {
    bool abortive;
    ssize_t peer_read;
    int peer_errno;
  };
  for (const Case& test : {Case{false, 0, 0}, Case{true, -1, ECONNRESET}}) {
    SCOPED_TRACE(test.abortive);
    auto* socket = new TestSocket();
    auto [end, peer] = LoopbackPair();
    socket->Adopt(std::move(end));
    socket->SetStateFlags(Socket::kReadPending | Socket::kWritable);
    socket->ClearStateFlags(Socket::kCheckPending);
    socket->Close(test.abortive);
    EXPECT_EQ(socket->fd(), -1);
    EXPECT_EQ(socket->registered_mask(), 0u);
    EXPECT_EQ(socket->state_flags(), Socket::kCheckPending);
    char byte;
    errno = 0;
    EXPECT_EQ(read(peer.Get(), &byte, 1), test.peer_read);
    EXPECT_EQ(errno, test.peer_errno);
    DeleteSocket(socket);
  }
}

TEST_F(SocketTableTest, ListenFailureClosesTheDescriptor) {
  auto* first = new TestSocket();
  ASSERT_TRUE(first->Create(AF_INET, SOCK_STREAM, 0, false));
  ASSERT_TRUE(first->listen(Loopback4()));
  auto* second = new TestSocket();
  ASSERT_TRUE(second->Create(AF_INET, SOCK_STREAM, 0, false));
  EXPECT_FALSE(second->listen(Loopback4(static_cast<uint16_t>(first->GetLocalPort()))));
  EXPECT_EQ(second->fd(), -1);
  EXPECT_EQ(second->GetLocalPort(), -1);
  DeleteSocket(second);
  DeleteSocket(first);
}

// A peer listener's port is its own: another listener of the same user does
// not get it (with SO_REUSEPORT on both the kernel would hand each of them a
// share of the incoming connections). The reuse-address option stays, so a
// port whose last connection waits out TIME_WAIT is taken again at once.
TEST_F(SocketTableTest, AListeningPortIsNeverSharedButIsTakenAgainAfterItsConnectionsEnd) {
  auto* first = new TestSocket();
  ASSERT_TRUE(first->ListenOn(Loopback4()));
  const auto port = static_cast<uint16_t>(first->GetLocalPort());
  int reuse_port = 1;
  socklen_t length = sizeof reuse_port;
  ASSERT_EQ(getsockopt(first->fd(), SOL_SOCKET, SO_REUSEPORT, &reuse_port, &length), 0);
  EXPECT_EQ(reuse_port, 0);

  auto* second = new TestSocket();
  EXPECT_FALSE(second->ListenOn(Loopback4(port)));
  EXPECT_EQ(errno, EADDRINUSE);
  EXPECT_EQ(second->fd(), -1);

  // The listener's side closes first, so its end of the connection is left
  // in TIME_WAIT on the port.
  UniqueFd client(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  ASSERT_TRUE(client.IsValid());
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  ASSERT_EQ(connect(client.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // A finished connect on loopback is in the listener's queue already.
  SockAddr peer;
  UniqueFd accepted = first->Accept(&peer);
  ASSERT_TRUE(accepted.IsValid());
  accepted = UniqueFd();
  char byte;
  EXPECT_EQ(read(client.Get(), &byte, 1), 0) << "the listener's side did not close first";
  client = UniqueFd();
  DeleteSocket(first);

  EXPECT_TRUE(second->ListenOn(Loopback4(port)));
  EXPECT_GE(second->fd(), 0);
  DeleteSocket(second);
}

// The sweep visits every socket once, re-examining a position whose socket
// was deleted (it now holds the former last socket).
TEST_F(SocketTableTest, SweepDeletesAndRevisitsThePosition) {
  SocketTable& table = SocketTable::Get();
  bool a_gone = false, c_gone = false;
  auto* a = new TestSocket(Socket::kWantRead, &a_gone);
  auto* b = new TestSocket();
  auto* c = new TestSocket(Socket::kWantRead, &c_gone);
  a->deletable = true;
  c->deletable = true;
  table.Sweep(false);
  EXPECT_TRUE(a_gone);
  EXPECT_TRUE(c_gone);
  ASSERT_EQ(table.size(), 1u);
  EXPECT_EQ(table.at(0), b);
  EXPECT_FALSE(b->state_flags() & Socket::kCheckPending);
  DeleteSocket(b);
}

TEST_F(SocketTableTest, TimeoutsCountDownOnTicksOnly) {
  auto* socket = new TestSocket();
  socket->set_timeout(2);
  SocketTable& table = SocketTable::Get();
  table.Sweep(true);
  EXPECT_EQ(socket->timeout(), 1u);
  table.Sweep(false);
  EXPECT_EQ(socket->timeouts, 0);
  table.Sweep(true);
  EXPECT_EQ(socket->timeouts, 1);
  table.Sweep(true);
  EXPECT_EQ(socket->timeouts, 1);
  DeleteSocket(socket);
}

// The sockets read a settings record of the test's own.
class ProtocolRestrictionTest : public SocketTableTest {
 protected:
  void SetUp() override {
    SocketTableTest::SetUp();
    SocketTable::Get().SetSettings(SettingsView(settings_));
  }
  void TearDown() override {
    SocketTable::Get().SetSettings(std::nullopt);
    SockAddr any;
    any.InitAny(kPreferIPv6);
    SetCachedLocalAddress(any);
    SocketTableTest::TearDown();
  }

  MainSettings settings_;
};

TEST_F(ProtocolRestrictionTest, DisabledFamilyRefusesRestrictedSockets) {
  settings_.net_disable_ipv4.store(1);
  auto* restricted = new TestSocket();
  errno = 0;
  EXPECT_FALSE(restricted->Create(AF_INET, SOCK_STREAM, 0, false));
  EXPECT_EQ(errno, ECONNREFUSED);
  EXPECT_EQ(restricted->fd(), -1);
  // Not a reason to look for another port.
  EXPECT_TRUE(restricted->ListenOn(Loopback4()));
  EXPECT_EQ(restricted->fd(), -1);

  auto* server = new TestSocket();
  server->ClearOptions(Socket::kRestricted);
  EXPECT_TRUE(server->Create(AF_INET, SOCK_STREAM, 0, false));
  DeleteSocket(server);
  DeleteSocket(restricted);
}

TEST_F(ProtocolRestrictionTest, OnlyBindInterfaceFamilyIsAllowed) {
  ScopedLogMask mask(0xffffffff);
  CaptureLog log;
  settings_.use_only_bind_interface.store(1);
  settings_.bind_interface.Set("lo");
  SetCachedLocalAddress(Loopback4());
  auto* socket = new TestSocket();
  EXPECT_FALSE(socket->IsNetworkProtocolDisabled(SockAddr::kFamilyIPv4));
  EXPECT_TRUE(socket->IsNetworkProtocolDisabled(SockAddr::kFamilyIPv6));
  EXPECT_TRUE(log.Contains("Network protocol is disabled by bind_interface=lo, interface=127.0.0.1"));
  errno = 0;
  EXPECT_FALSE(socket->Create(AF_INET6, SOCK_STREAM, 0, false));
  EXPECT_EQ(errno, ECONNREFUSED);
  settings_.use_only_bind_interface.store(0);
  EXPECT_FALSE(socket->IsNetworkProtocolDisabled(SockAddr::kFamilyIPv6));
  DeleteSocket(socket);
}

// In a network namespace of its own, a bind interface with only an IPv4
// address, found the way the settings code finds it, keeps restricted
// sockets to IPv4.
TEST_F(ProtocolRestrictionTest, IPv4OnlyBindInterfaceDisablesIPv6InANamespace) {
  enum Outcome {
    kPassed = 0,
    kNoNamespace = 77,
    kIPv6Allowed = 1,
    kNoLogLine = 2,
    kIPv4Refused = 3,
    kNotBoundToDevice = 4,
  };
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The interface stays down, so it gets no IPv6 link-local address.
    if (unshare(CLONE_NEWNET) != 0 ||
        system("ip link add zz0 type veth peer name zz1 && ip addr add 10.9.9.1/24 dev zz0") != 0) {
      _exit(kNoNamespace);
    }
    ScopedLogMask mask(0xffffffff);
    CaptureLog log;
    // The settings code finds the interface's address in the process's
    // record, which the sockets read here too.
    SocketTable::Get().SetSettings(SettingsView(g_main_settings));
    g_main_settings.use_only_bind_interface.store(1);
    g_main_settings.bind_interface.Set("zz0");
    ApplyNetworkSettings(false, false);
    auto* socket = new TestSocket();
    int outcome = kPassed;
    if (socket->Create(AF_INET6, SOCK_STREAM, 0, false) || errno != ECONNREFUSED) {
      outcome = kIPv6Allowed;
    } else if (!log.Contains("Network protocol is disabled by bind_interface=zz0, interface=10.9.9.1")) {
      outcome = kNoLogLine;
    } else if (!socket->Create(AF_INET, SOCK_STREAM, 0, false)) {
      outcome = kIPv4Refused;
    } else {
      // Binding to the interface's address ties the socket to the device.
      SockAddr own;
      own.SetIPv4(0x0a090901, 0);
      char device[IFNAMSIZ] = {};
      socklen_t length = sizeof device;
      if (!socket->listen(own) ||
          getsockopt(socket->fd(), SOL_SOCKET, SO_BINDTODEVICE, device, &length) != 0 ||
          std::string(device) != "zz0") {
        outcome = kNotBoundToDevice;
      }
    }
    DeleteSocket(socket);
    _exit(outcome);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == kNoNamespace) GTEST_SKIP() << "no network namespace with a veth pair here";
  EXPECT_EQ(WEXITSTATUS(status), kPassed);
}

TEST_F(SocketTableTest, EventFdWakesTheWaitAndDrains) {
  auto* wake = new EventFD();
  ASSERT_TRUE(wake->Open());
  EXPECT_EQ(wake->registered_mask(), 5u);
  std::thread writer([wake] { wake->Signal(); });
  writer.join();
  wake->Signal();
  ASSERT_EQ(SocketTable::Get().Wait(5000), 1);
  SocketTable::Get().DispatchEvents();
  EXPECT_EQ(SocketTable::Get().Wait(0), 0);
  DeleteSocket(wake);
}

TEST(SocketErrorTextTest, OwnTextsAndSystemTexts) {
  LocalizedTextTable::BuildDefaultStrings();
  struct Case {
    int code;
    std::string text;
  };
  const Case cases[] = {
      {1, "hostname not found"},
      {27, "File exceeds filesystem size limit"},
      {103, "software caused connection abort"},
      {110, "offline (timed out)"},
      {0x70000001, "Volume unmounted"},
      {ECONNREFUSED, GetErrorString(ECONNREFUSED)},
  };
  for (const Case& test : cases) EXPECT_EQ(GetSocketErrorText(test.code), test.text) << test.code;
}

}  // namespace
}  // namespace zuza
