#include <gtest/gtest.h>
#include <sys/socket.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/bytevector.h"
#include "platform/unique_fd.h"
#include "utp3/config.h"
#include "utp3/context.h"
#include "utp3/idle_waiter.h"
#include "utp3/service_threads.h"
#include "utp3/sock_addr.h"
#include "utp3/socket.h"
#include "utp3_loopback/loopback_udp.h"
#include "utp3_loopback/threaded_engine_support.h"
#include "utp3_loopback/udp_forwarder.h"

namespace zuza {

namespace Utp3 {

namespace {

constexpr auto kThreadsDeadline = std::chrono::seconds(120);

// Sends a datagram that is no engine packet to the engine's socket.
void SendForeignTo(const SockAddr& to) {
  std::string failure;
  const UniqueFd stranger = OpenLoopbackUdpSocket(0, failure);
  ASSERT_TRUE(stranger) << failure;
  const uint8_t bytes[] = {'n', 'o', 't', ' ', 'o', 'u', 'r', 's'};
  ASSERT_EQ(sendto(stranger.Get(), bytes, sizeof(bytes), 0, to.get(), to.SystemLength()),
            static_cast<ssize_t>(sizeof(bytes)));
}

std::string Progress(const StreamOwner& owner) {
  return "{sent " + std::to_string(owner.sent) + " received " + std::to_string(owner.received) + " closes " +
         std::to_string(owner.closes) + (owner.close_called ? " closing" : "") +
         (owner.gone() ? " gone" : "") + (owner.connected ? " connected" : "") + " errors " +
         std::to_string(owner.errors.size()) +
         (owner.errors.empty() ? std::string() : " last " + std::to_string(owner.errors.back())) + "}";
}

struct StreamCase {
  const char* name;
  double faults;
};

class ThreadedStreamTest : public ::testing::TestWithParam<StreamCase> {};

// Two full engines, A connecting to B's listener through the forwarder,
// stream 32 MiB each way while 20 short connections are opened, used and
// removed beside the stream; every socket closes on both sides and leaves
// its context, and the owner's stop sequence joins every thread.
TEST_P(ThreadedStreamTest, StreamsBothWaysBesideShortConnections) {
  constexpr uint64_t kStream = 32 * 1024 * 1024;
  constexpr uint64_t kShort = 20000;
  constexpr size_t kShortConnections = 20;
  const double faults = GetParam().faults;

  LoopbackEngine a(kDefaultContextConfig, 1);
  LoopbackEngine b(kDefaultContextConfig, 2);
  ASSERT_TRUE(a.handler && b.handler);
  UdpForwarder::Options options;
  options.faults = {faults, faults, faults};
  options.seed = 7;
  std::string failure;
  std::unique_ptr<UdpForwarder> forwarder =
      UdpForwarder::Start(a.handler->address(), b.handler->address(), options, failure);
  ASSERT_NE(forwarder, nullptr) << failure;

  EXPECT_EQ(a.context->StartServiceThreads(false).size(), 6u);
  EXPECT_EQ(b.context->StartServiceThreads(false).size(), 6u);
  ManagerThread manager({a.context, b.context});

  // B's first accepted connection is the stream, the others are short.
  auto b_listener = std::make_shared<AcceptingOwner>([&](size_t n) {
    return n == 0 ? std::make_shared<StreamOwner>(*b.context, kStream, kStream, 500)
                  : std::make_shared<StreamOwner>(*b.context, kShort, kShort, n * 1000);
  });
  std::shared_ptr<ISocket> listener;
  std::shared_ptr<StreamOwner> a_stream;
  std::vector<std::shared_ptr<StreamOwner>> a_shorts;
  // A limit is set before the socket connects: set after, a busy machine
  // could let the whole stream through first.
  auto open = [&](uint64_t size, size_t offset, uint64_t limit = UINT64_MAX) {
    auto owner = std::make_shared<StreamOwner>(*a.context, size, size, offset);
    owner->LimitWrites(limit);
    manager.Run([&] {
      std::shared_ptr<ISocket> socket = a.context->Connect(nullptr, forwarder->address(), SocketConfig());
      owner->Attach(socket);
      socket->Connect(forwarder->address());
    });
    return owner;
  };
  manager.Run([&] { listener = b.context->Listen(b_listener, SocketConfig()); });
  // The stream from A stops at half way until the short connections are
  // done, so that it is open and moving data beside them.
  a_stream = open(kStream, 0, kStream / 2);
  ASSERT_TRUE(manager.WaitUntil([&] { return b_listener->accepted.size() == 1; }, kThreadsDeadline));

  auto ended = [](const StreamOwner& owner) { return owner.closes + owner.errors.size() > 0; };
  for (size_t i = 1; i <= kShortConnections; ++i) {
    a_shorts.push_back(open(kShort, i * 1000));
    ASSERT_TRUE(manager.WaitUntil(
        [&] {
          return b_listener->accepted.size() == i + 1 && ended(*a_shorts.back()) &&
                 ended(*b_listener->accepted[i]);
        },
        kThreadsDeadline))
        << "short connection " << i << ": " << Progress(*a_shorts.back()) << " accepted "
        << b_listener->accepted.size()
        << (b_listener->accepted.size() > i ? " B " + Progress(*b_listener->accepted[i]) : std::string())
        << " stream A " << Progress(*a_stream) << " B " << Progress(*b_listener->accepted[0]);
    // As with the stream, both ends have closed before either leaves its
    // context: a removed socket answers nothing, so a close whose last
    // packets were lost would otherwise wait for its peer's timeout.
    manager.Run([&] {
      a_shorts.back()->Remove();
      b_listener->accepted[i]->Remove();
    });
    ASSERT_TRUE(manager.WaitUntil([&] { return a_shorts.back()->gone() && b_listener->accepted[i]->gone(); },
                                  kThreadsDeadline))
        << "short connection " << i;
  }
  manager.Run([&] {
    EXPECT_EQ(a_stream->closes + b_listener->accepted[0]->closes, 0u);
    EXPECT_GT(b_listener->accepted[0]->received, 0u);
    a_stream->LimitWrites(kStream);
  });
  // Both ends of the stream have closed before either leaves its context,
  // so that the last acknowledgement of a close always finds its socket.
  const bool stream_done = manager.WaitUntil(
      [&] { return a_stream->closes == 1 && b_listener->accepted[0]->closes == 1; }, kThreadsDeadline);
  if (stream_done) {
    manager.Run([&] {
      a_stream->Remove();
      b_listener->accepted[0]->Remove();
    });
    EXPECT_TRUE(manager.WaitUntil([&] { return a_stream->gone() && b_listener->accepted[0]->gone(); },
                                  kThreadsDeadline));
  }
  manager.Run([&] {
    a.Shutdown();
    b.Shutdown();
  });
  manager.Stop();
  forwarder->Stop();
  ASSERT_TRUE(stream_done) << "A sent " << a_stream->sent << " received " << a_stream->received << ", B sent "
                           << b_listener->accepted[0]->sent << " received "
                           << b_listener->accepted[0]->received;

  std::shared_ptr<StreamOwner> b_stream = b_listener->accepted[0];
  EXPECT_EQ(a_stream->received, kStream);
  EXPECT_EQ(b_stream->received, kStream);
  EXPECT_EQ(a_stream->ReceivedDigest(), b_stream->SentDigest());
  EXPECT_EQ(b_stream->ReceivedDigest(), a_stream->SentDigest());
  for (const StreamOwner* owner : {a_stream.get(), b_stream.get()}) {
    EXPECT_EQ(owner->closes, 1u);
    EXPECT_TRUE(owner->errors.empty());
  }
  std::vector<std::shared_ptr<StreamOwner>> shorts = a_shorts;
  shorts.insert(shorts.end(), b_listener->accepted.begin() + 1, b_listener->accepted.end());
  for (const std::shared_ptr<StreamOwner>& owner : shorts) {
    EXPECT_TRUE(owner->done());
    EXPECT_EQ(owner->closes, 1u) << Progress(*owner);
    EXPECT_TRUE(owner->errors.empty()) << Progress(*owner);
    EXPECT_TRUE(owner->gone());
  }
  for (size_t i = 0; i < a_shorts.size(); ++i) {
    EXPECT_EQ(a_shorts[i]->ReceivedDigest(), b_listener->accepted[i + 1]->SentDigest()) << i;
  }
  // The listener was still open: the forced close reported it.
  EXPECT_EQ(b_listener->errors, std::vector<int32_t>{kErrorContextRemoved});
  EXPECT_TRUE(a.AllJoined());
  EXPECT_TRUE(b.AllJoined());
  if (faults > 0) {
    const UdpForwarder::Counts counts = forwarder->counts();
    EXPECT_GT(counts.dropped, 0u);
    EXPECT_GT(counts.duplicated, 0u);
    EXPECT_GT(counts.reordered, 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(Links, ThreadedStreamTest,
                         ::testing::Values(StreamCase{"Clean", 0.0}, StreamCase{"Lossy", 0.02}),
                         [](const ::testing::TestParamInfo<StreamCase>& info) { return info.param.name; });

// With only a listener, the acknowledgement, dispatch and send threads wait
// in the socket list and make no pass, while the receive thread serves the
// socket; a connection socket releases them.
TEST(ServiceThreadsTest, OnlyListenersParkTheSendSideWhileTheReceiveThreadServes) {
  LoopbackEngine engine(kDefaultContextConfig);
  ASSERT_TRUE(engine.handler);
  const std::vector<ThreadHandle> handles = engine.context->StartServiceThreads(false);
  ASSERT_EQ(handles.size(), 6u);
  for (ThreadHandle handle : handles) EXPECT_NE(handle, 0u);
  ManagerThread manager({engine.context});
  manager.Run([&] { engine.context->Listen(nullptr, SocketConfig()); });

  const Context& context = *engine.context;
  auto parked = [&] {
    bool all = context.ack_thread()->waiting_in_list() && context.dispatch_thread()->waiting_in_list();
    for (const std::shared_ptr<SendMsgsThread>& thread : context.send_threads())
      all = all && thread->waiting_in_list();
    return all;
  };
  auto passes = [&] {
    std::vector<uint64_t> counts = {context.ack_thread()->passes(), context.dispatch_thread()->passes()};
    for (const std::shared_ptr<SendMsgsThread>& thread : context.send_threads())
      counts.push_back(thread->passes());
    return counts;
  };
  ASSERT_TRUE(manager.WaitUntil(parked, kThreadsDeadline));
  const std::vector<uint64_t> before = passes();
  SendForeignTo(engine.handler->address());
  ASSERT_TRUE(engine.handler->WaitForeign(1, std::chrono::milliseconds(60000)));
  EXPECT_EQ(passes(), before);
  EXPECT_TRUE(parked());

  manager.Run([&] { engine.context->Connect(nullptr, engine.handler->address(), SocketConfig()); });
  ASSERT_TRUE(manager.WaitUntil([&] { return !parked() && passes() != before; }, kThreadsDeadline));
  manager.Run([&] { engine.Shutdown(); });
  EXPECT_TRUE(engine.AllJoined());
}

// Receive-only: no send side, datagrams are still read and routed, and the
// stop sequence joins the receive and socket read threads.
TEST(ServiceThreadsTest, ReceiveOnlyHasNoSendSideAndStopsCleanly) {
  ContextConfig config;
  config.max_socket_threads = 8;
  LoopbackEngine engine(config);
  ASSERT_TRUE(engine.handler);
  const std::vector<ThreadHandle> handles = engine.context->StartServiceThreads(true);
  EXPECT_EQ(handles.size(), 9u);
  EXPECT_EQ(engine.context->ack_thread(), nullptr);
  EXPECT_EQ(engine.context->dispatch_thread(), nullptr);
  EXPECT_TRUE(engine.context->send_threads().empty());
  ManagerThread manager({engine.context});
  manager.Run([&] { engine.context->Listen(nullptr, SocketConfig()); });
  SendForeignTo(engine.handler->address());
  EXPECT_TRUE(engine.handler->WaitForeign(1, std::chrono::milliseconds(60000)));
  manager.Run([&] { engine.Shutdown(); });
  EXPECT_TRUE(engine.AllJoined());
}

// Eight socket threads need eleven user slots of the list: the full start
// throws before any thread starts.
TEST(ServiceThreadsTest, FullStartWithEightSocketThreadsThrowsAndStartsNothing) {
  ContextConfig config;
  config.max_socket_threads = 8;
  LoopbackEngine engine(config);
  ASSERT_TRUE(engine.handler);
  try {
    engine.context->StartServiceThreads(false);
    FAIL() << "no exception";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "Too many users for this SharedSocketList instance");
  }
  EXPECT_EQ(engine.context->ack_thread(), nullptr);
  EXPECT_EQ(engine.context->dispatch_thread(), nullptr);
  EXPECT_EQ(engine.context->recv_thread(), nullptr);
  EXPECT_TRUE(engine.context->send_threads().empty());
  EXPECT_TRUE(engine.context->socket_read_threads().empty());
  EXPECT_FALSE(engine.context->recv_hand_over().running());
}

// A send thread blocked on its waiter ends at the stop's wake.
TEST(ServiceThreadsTest, StopEndsASendThreadBlockedOnItsWaiter) {
  LoopbackEngine engine(kDefaultContextConfig);
  ASSERT_TRUE(engine.handler);
  engine.context->StartServiceThreads(false);
  ManagerThread manager({engine.context});
  // A connection socket that sends nothing keeps the send threads out of
  // the list's wait, idling on their waiters.
  manager.Run([&] { engine.context->Connect(nullptr, engine.handler->address(), SocketConfig()); });
  const Context& context = *engine.context;
  ASSERT_TRUE(manager.WaitUntil(
      [&] {
        return context.send_threads()[1]->passes() >= IdleWaiter::kBlockAfter &&
               engine.context->waiters()[1].state() == IdleWaiter::State::Blocked &&
               !context.send_threads()[1]->waiting_in_list();
      },
      kThreadsDeadline));
  // The running receive thread's counters are part of the statistics.
  std::string stats;
  manager.Run([&] { stats = engine.context->GetStats(); });
  EXPECT_EQ(stats.rfind("cpu={ max=0ms avg=0ms } recv={  u3pkts=", 0), 0u) << stats;
  manager.Run([&] { engine.Shutdown(); });
  EXPECT_TRUE(engine.AllJoined());
}

}  // namespace

}  // namespace Utp3

}  // namespace zuza
