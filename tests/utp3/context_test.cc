#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "utp3/context_test_support.h"
#include "utp3/engine_test_support.h"
#include "utp3/in_mem_log.h"

namespace zuza {

namespace Utp3 {

namespace {

// Small queues, so that thousands of sockets fit in a test.
SocketConfig TinyConfig() {
  SocketConfig config = SizedConfig(1440);
  config.initial_recv_buf_pkts = 16;
  config.max_recv_buf_pkts = 256;
  config.initial_send_buf_pkts = 16;
  config.max_send_buf_pkts = 256;
  return config;
}

bool Listed(Context& context, const ISocket* socket) {
  for (const std::shared_ptr<Socket>& listed : context.socket_list().sockets()) {
    if (listed.get() == socket) return true;
  }
  return false;
}

// An owner that gives its socket up as soon as it fails.
class RemovingOwner : public TestSocketHandler {
 public:
  void OnError(int32_t code, std::string_view text) override {
    TestSocketHandler::OnError(code, text);
    if (std::shared_ptr<ISocket> owned = socket.lock()) {
      owned->SetEventHandler(nullptr);
      context->ScheduleRemoval(owned);
    }
  }

  std::weak_ptr<ISocket> socket;
  Context* context = nullptr;
};

TEST(ContextTest, MoreThanTenSocketThreadsAreRefused) {
  ContextConfig config = SmallRingContext();
  config.max_socket_threads = 11;
  try {
    Context::Create(config);
    FAIL() << "no exception";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "RecvMsgsFromSocketThreads buffer overflow");
  }
  config.max_socket_threads = 10;
  std::shared_ptr<Context> context = Context::Create(config);
  EXPECT_EQ(context->waiters().size(), 10u);
  for (size_t i = 0; i < 10; ++i) EXPECT_EQ(context->waiters()[i].id(), static_cast<int64_t>(i));
}

TEST(ContextTest, TickTellsWhetherAnyConnectionSocketExists) {
  TestContext context(kSelf);
  EXPECT_FALSE(context.Tick());
  std::shared_ptr<ISocket> listener = context.context->Listen(nullptr, TinyConfig());
  EXPECT_FALSE(context.Tick());
  std::shared_ptr<ISocket> connection = context.context->Connect(nullptr, kPeer, TinyConfig());
  EXPECT_TRUE(context.Tick());
  context.context->ScheduleRemoval(connection);
  EXPECT_FALSE(context.Tick());
  EXPECT_EQ(context.context->socket_list().sockets().size(), 1u);
}

TEST(ContextTest, TickWithoutATimeTakesTheHandlersClock) {
  TestContext context(kSelf);
  std::shared_ptr<ISocket> socket = context.context->Connect(nullptr, kPeer, TinyConfig());
  socket->Connect(kPeer);
  context.Dispatch();
  context.Tick();  // arms the handshake timer at the handler's time
  context.handler->now_us += 7 * RetransmitTimer::kShortestRtoUs;
  for (int i = 0; i < 7; ++i) {
    context.handler->now_us += RetransmitTimer::kShortestRtoUs + 1;
    context.context->Tick();
  }
  EXPECT_EQ(static_cast<Socket&>(*socket).state()->name(), "disconnected");
}

TEST(ContextTest, ASocketScheduledForRemovalDuringATickIsGoneWhenItReturns) {
  ContextPair pair;
  pair.Connect(TinyConfig(), TinyConfig());
  pair.Pump(10);
  auto owner = std::make_shared<RemovingOwner>();
  owner->socket = pair.connector;
  owner->context = pair.c.context.get();
  pair.connector->SetEventHandler(owner);
  const ISocket* connector = pair.connector.get();
  pair.connector.reset();

  const Socket& socket = static_cast<const Socket&>(*connector);
  pair.delivery.Deliver(pair.c,
                        {MakeDatagram(pair.s.handler->self, PktType::Reset, socket.ConnectionId(), 0)});
  ASSERT_TRUE(Listed(*pair.c.context, connector));
  pair.c.Tick();
  EXPECT_EQ(owner->errors.size(), 1u);
  EXPECT_FALSE(Listed(*pair.c.context, connector));
  EXPECT_TRUE(owner->socket.expired());
}

// A connection whose owner lets its socket go at once: the handler goes,
// the socket closes and is scheduled for removal, as a stream's wrapper
// does when its stack stops. The Fin must still reach the peer.
struct ClosedConnection {
  ClosedConnection() {
    pair.Connect(TinyConfig(), TinyConfig());
    pair.Pump(10);
    EXPECT_NE(pair.Accepted(), nullptr);
    EXPECT_EQ(pair.s_owner->writable, 1u);
    closed = pair.connector.get();
    pair.connector->SetEventHandler(nullptr);
    pair.connector->Close();
    pair.c.context->ScheduleRemoval(pair.connector);
    pair.connector.reset();
    // The Fin has not gone out yet: the socket stays through a tick.
    pair.c.Tick();
    EXPECT_TRUE(StillListed());
  }

  bool StillListed() { return Listed(*pair.c.context, closed); }

  ContextPair pair;
  const ISocket* closed = nullptr;
};

TEST(ContextTest, AClosedSocketScheduledForRemovalStaysUntilThePeerHasItsFin) {
  // Whether the peer's answering Reset arrives or is lost, its
  // acknowledgement of the Fin lets the socket go.
  for (const bool reset_lost : {false, true}) {
    SCOPED_TRACE(reset_lost ? "reset lost" : "reset arrives");
    ClosedConnection connection;
    if (reset_lost) connection.pair.drop = [](const SentDatagram& datagram) { return datagram.type() == PktType::Reset; };
    for (int round = 0; round < 50 && connection.StillListed(); ++round) connection.pair.Pump(1);
    EXPECT_FALSE(connection.StillListed());
    EXPECT_EQ(connection.pair.s_owner->closes, 1u);
    EXPECT_TRUE(connection.pair.s_owner->errors.empty());
    ASSERT_NE(connection.pair.Accepted(), nullptr);
    EXPECT_EQ(connection.pair.Accepted()->state()->name(), "disconnected");
  }
}

TEST(ContextTest, AClosedSocketWhosePeerNeverAnswersStaysOnlyUntilTheTimerGivesUp) {
  ClosedConnection connection;
  ContextPair& pair = connection.pair;
  pair.drop = [](const SentDatagram&) { return true; };
  pair.Pump(10);
  EXPECT_TRUE(connection.StillListed());
  // Four firings with back-off 2 from the one-second timeout: about 15 s.
  for (int round = 0; round < 100 && connection.StillListed(); ++round) pair.Pump(1, 500000);
  EXPECT_FALSE(connection.StillListed());
  EXPECT_EQ(pair.s_owner->closes, 0u);
  // The giving up's Reset, sent in the last tick, goes out in the next round.
  pair.Pump(1);
  const std::vector<SentDatagram> resets = OfType(pair.dropped, PktType::Reset);
  ASSERT_FALSE(resets.empty());
  EXPECT_TRUE(resets.back().to == pair.s.handler->self);
}

TEST(ContextTest, ConnectDrawsAgainWhileTheIdIsInUse) {
  TestContext context(kSelf);
  // Ids from the low 16 bits; each socket then draws its first sequence
  // number.
  context.handler->random = {0xAAAA0005, 0x100, 0xBBBB0005, 0xCCCC0005, 0x00000006, 0x200};
  std::shared_ptr<ISocket> first = context.context->Connect(nullptr, kPeer, TinyConfig());
  std::shared_ptr<ISocket> second = context.context->Connect(nullptr, kPeer, TinyConfig());
  EXPECT_EQ(static_cast<Socket&>(*first).ConnectionId(), 5);
  EXPECT_EQ(static_cast<Socket&>(*second).ConnectionId(), 6);
  EXPECT_EQ(static_cast<Socket&>(*first).send_queue().next_sequence(), 0x100u);
  EXPECT_EQ(static_cast<Socket&>(*second).send_queue().next_sequence(), 0x200u);
  EXPECT_TRUE(context.handler->random.empty());
}

// A random source that keeps giving a taken id (a fixed one, for a long
// while) cannot keep Connect drawing: after a bounded number of draws it
// walks up from the taken id to the next free one.
TEST(ContextTest, ConnectsGetDistinctIdsEvenFromAFixedRandomSource) {
  class StuckRandom : public TestCtxHandler {
   public:
    using TestCtxHandler::TestCtxHandler;
    uint32_t Random32() override { return ++calls < 100000 ? 0x1234abcd : calls; }
    uint32_t calls = 0;
  };
  TestContext context(kSelf);
  auto stuck = std::make_shared<StuckRandom>(kSelf);
  context.context->SetEventHandler(stuck);
  std::vector<uint16_t> ids;
  for (int i = 0; i < 3; ++i) {
    std::shared_ptr<ISocket> socket = context.context->Connect(nullptr, kPeer, TinyConfig());
    ASSERT_NE(socket, nullptr);
    ids.push_back(static_cast<Socket&>(*socket).ConnectionId());
  }
  EXPECT_EQ(ids, (std::vector<uint16_t>{0xabcd, 0xabce, 0xabcf}));
  EXPECT_LT(stuck->calls, 1000u);
}

TEST(ContextTest, CreateSocketAdjustsItsCopyOfTheConfiguration) {
  TestContext context(kSelf);
  context.handler->random = {0x12345678};
  SocketConfig config = TinyConfig();
  config.max_payload_size = 1207;
  config.max_send_threads = 5;
  std::shared_ptr<Socket> socket = context.context->CreateSocket(config, kPeer, 9);
  EXPECT_EQ(socket->config().max_payload_size, 1200u);
  EXPECT_EQ(socket->packet_size(), 1200u);
  EXPECT_EQ(socket->config().max_send_threads, context.context->config().max_socket_threads);
  EXPECT_NE(socket->BatchRing(1), nullptr);
  EXPECT_EQ(socket->BatchRing(2), nullptr);
  EXPECT_EQ(socket->send_queue().next_sequence(), 0x12345678u);
  EXPECT_EQ(socket->ConnectionId(), 9);
  EXPECT_TRUE(socket->RemoteAddress() == kPeer);
  EXPECT_EQ(socket->state()->name(), "disconnected");
  EXPECT_FALSE(Listed(*context.context, socket.get()));
}

TEST(ContextTest, AListenerHasTheAnyAddressAndIdZero) {
  TestContext context(kSelf);
  std::shared_ptr<ISocket> listener = context.context->Listen(nullptr, TinyConfig());
  const Socket& socket = static_cast<const Socket&>(*listener);
  EXPECT_TRUE(socket.IsListening());
  EXPECT_EQ(socket.ConnectionId(), 0);
  EXPECT_TRUE(socket.RemoteAddress() == Ipv4Address(0, 0));
  EXPECT_FALSE(socket.RemoteAddress() == SockAddr());
  EXPECT_TRUE(Listed(*context.context, listener.get()));
}

TEST(ContextTest, AddingOrRemovingASocketWakesTheServiceThreads) {
  TestContext context(kSelf);
  std::shared_ptr<Socket> socket = context.context->CreateSocket(TinyConfig(), kPeer, 3);
  context.context->AddSocket(socket);
  EXPECT_EQ(context.handler->wakeups, 1u);
  for (IdleWaiter& waiter : context.context->waiters())
    EXPECT_EQ(waiter.state(), IdleWaiter::State::Signalled);
  EXPECT_EQ(context.context->recv_hand_over().waiter().state(), IdleWaiter::State::Signalled);
  EXPECT_EQ(context.context->RemoveSocket(socket.get()), socket);
  EXPECT_EQ(context.handler->wakeups, 2u);
  EXPECT_EQ(context.context->RemoveSocket(socket.get()), nullptr);
  EXPECT_EQ(context.handler->wakeups, 2u);
}

TEST(ContextTest, SendResetSendsAResetHeaderWhileTheHandlerExists) {
  TestContext context(kSelf);
  EXPECT_TRUE(context.context->SendReset(kPeer, 0x0304));
  const std::vector<SentDatagram> sent = context.handler->TakeSent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(sent[0].direct);
  EXPECT_TRUE(sent[0].to == kPeer);
  EXPECT_EQ(ByteVector(sent[0].bytes.data(), sent[0].bytes.size()),
            HexBytes("c1 00 0403 00000000 0000 0000 00000000"));

  context.handler.reset();
  EXPECT_FALSE(context.context->SendReset(kPeer, 1));
}

TEST(ContextTest, EngineLogLinesReachTheHandlerUntilItIsGone) {
  TestContext context(kSelf);
  auto log = std::make_unique<InMemLog>();
  log->Toggle();
  log->Record("ev", "a;b", 1, 2, 3, 4);
  log->Toggle();
  EXPECT_EQ(context.handler->logs,
            (std::vector<std::string>{"UTP3 inmem logging enabled", "UTP3 inmem logging off",
                                      "ev\ta;b\t1\t2\t3\t4", "UTP3 inmem dump complete"}));

  context.handler.reset();
  testing::internal::CaptureStdout();
  log->Toggle();
  log->Record("late", "x");
  log->Toggle();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST(ContextTest, AForcedCloseReports103AndRemovesTheSocketEvenWithoutAnOwner) {
  TestContext context(kSelf);
  auto owner = std::make_shared<TestSocketHandler>();
  std::shared_ptr<ISocket> owned = context.context->Connect(owner, kPeer, TinyConfig());
  std::shared_ptr<ISocket> orphan = context.context->Connect(nullptr, kPeer, TinyConfig());
  owned->ForceClose();
  orphan->ForceClose();
  EXPECT_EQ(owner->errors, (std::vector<std::pair<int32_t, std::string>>{{103, "Socket context removed"}}));
  EXPECT_EQ(static_cast<Socket&>(*orphan).state()->name(), "disconnected");
  context.Tick();
  EXPECT_TRUE(context.context->socket_list().sockets().empty());
}

TEST(ContextTest, ListenersAcceptNoConnectionRequestOnceTheContextHoldsItsMaximum) {
  TestDelivery delivery;
  TestContext context(kSelf);
  auto owner = std::make_shared<TestSocketHandler>();
  context.context->Listen(owner, TinyConfig());
  for (uint16_t id = 1; context.context->socket_list().sockets().size() < Context::kMaxSockets - 1; ++id)
    context.context->AddSocket(context.context->CreateSocket(TinyConfig(), kPeer, id));

  const SockAddr requester = Ipv4Address(0x0A000009, 9000);
  delivery.Deliver(context, {MakeDatagram(requester, PktType::Syn, 1, 100)});
  context.Tick();
  ASSERT_EQ(owner->accepted.size(), 1u);
  EXPECT_EQ(context.context->socket_list().sockets().size(), Context::kMaxSockets);

  delivery.Deliver(context, {MakeDatagram(requester, PktType::Syn, 2, 200)});
  context.Tick();
  EXPECT_EQ(owner->accepted.size(), 1u);
  EXPECT_EQ(context.context->socket_list().sockets().size(), Context::kMaxSockets);
  EXPECT_EQ(context.context->AcceptSocket(Ipv4Address(0x0A00000A, 1), 7, 1, TinyConfig()), nullptr);
}

TEST(ContextTest, AConnectionRequestAfterTheHandlerIsGoneMakesNoSocket) {
  TestDelivery delivery;
  TestContext context(kSelf);
  auto owner = std::make_shared<TestSocketHandler>();
  context.context->Listen(owner, TinyConfig());
  const int64_t now_us = context.handler->now_us;
  delivery.Deliver(context, {MakeDatagram(kPeer, PktType::Syn, 1, 100)});
  context.handler.reset();
  EXPECT_FALSE(context.context->Tick(now_us, true));
  EXPECT_TRUE(owner->accepted.empty());
  EXPECT_EQ(context.context->socket_list().sockets().size(), 1u);
}

// A Syn the connecting side repeated can reach the listener after the
// socket its first copy made has left the context (it waited in the
// listener's queue, or was on the way). It makes no second socket, which
// would answer nobody and time out; a request with another initial
// sequence number from the same address and id is a new connection.
TEST(ContextTest, ARepeatedSynAfterItsSocketLeftMakesNoSecondSocket) {
  TestDelivery delivery;
  TestContext context(kSelf);
  auto owner = std::make_shared<TestSocketHandler>();
  std::shared_ptr<ISocket> listener = context.context->Listen(owner, TinyConfig());
  const SentDatagram syn = MakeDatagram(kPeer, PktType::Syn, 7, 100);
  delivery.Deliver(context, {syn});
  context.Tick();
  ASSERT_EQ(owner->accepted.size(), 1u);
  context.context->ScheduleRemoval(owner->accepted[0]);
  context.Tick();
  ASSERT_EQ(context.context->socket_list().sockets().size(), 1u);

  context.handler->now_us += 60000000;
  delivery.Deliver(context, {syn});
  context.Tick();
  EXPECT_EQ(owner->accepted.size(), 1u);
  EXPECT_EQ(context.context->socket_list().sockets().size(), 1u);

  delivery.Deliver(context, {MakeDatagram(kPeer, PktType::Syn, 7, 5000)});
  context.Tick();
  EXPECT_EQ(owner->accepted.size(), 2u);
}

TEST(ContextTest, AcceptSocketRefusesAnAddressAndIdThatHaveASocket) {
  TestContext context(kSelf);
  context.context->AddSocket(context.context->CreateSocket(TinyConfig(), kPeer, 4));
  EXPECT_EQ(context.context->AcceptSocket(kPeer, 4, 1, TinyConfig()), nullptr);
  EXPECT_NE(context.context->AcceptSocket(kPeer, 5, 1, TinyConfig()), nullptr);
  EXPECT_NE(context.context->AcceptSocket(Ipv4Address(0x0A000001, 1001), 4, 1, TinyConfig()), nullptr);
}

}  // namespace

}  // namespace Utp3

}  // namespace zuza
