// Many short connections between two full engines through a lossy link, as
// the daemon's connections end: the connecting end writes its bytes, reads
// the answer and closes; the accepting end writes the answer, reads and
// never closes. Each end leaves its context as soon as its end comes. Every
// connection must end in exactly one OnClose on both ends, whatever the
// link lost, duplicated or reordered on the way, and the accepting context
// must make exactly one socket per connection.

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "utp3/config.h"
#include "utp3/context.h"
#include "utp3/socket.h"
#include "utp3_loopback/manager_thread.h"
#include "utp3_loopback/threaded_engine_support.h"
#include "utp3_loopback/udp_forwarder.h"

namespace zuza {

namespace Utp3 {

namespace {

constexpr auto kCloseDeadline = std::chrono::seconds(300);

std::string EndText(const StreamOwner& owner) {
  std::string text = "sent " + std::to_string(owner.sent) + " received " + std::to_string(owner.received) +
                     " closes " + std::to_string(owner.closes);
  for (int32_t code : owner.errors) text += " error " + std::to_string(code);
  return text;
}

// 500 connections at 2 % loss, duplication and reordering of a fixed seed.
// Their ends had come as an error 101 instead of OnClose: a Syn the
// connecting end repeated while its first one waited in the listener's
// queue made a second socket once the first had left, which then timed
// out; and a closing end whose Fin the peer acknowledged but whose Reset
// was lost waited for ever.
TEST(CloseUnderLossTest, EveryCloseEndsInOnCloseOnBothEndsAndNoConnectionIsAcceptedTwice) {
  constexpr size_t kConnections = 500;
  constexpr size_t kOpen = 50;
  constexpr uint64_t kRequest = 3000;
  constexpr uint64_t kAnswer = 2000;

  LoopbackEngine a(kDefaultContextConfig, 1);
  LoopbackEngine b(kDefaultContextConfig, 2);
  ASSERT_TRUE(a.handler && b.handler);
  UdpForwarder::Options options;
  options.faults = {0.02, 0.02, 0.02};
  options.seed = 11;
  std::string failure;
  std::unique_ptr<UdpForwarder> forwarder =
      UdpForwarder::Start(a.handler->address(), b.handler->address(), options, failure);
  ASSERT_NE(forwarder, nullptr) << failure;
  a.context->StartServiceThreads(false);
  b.context->StartServiceThreads(false);
  ManagerThread manager({a.context, b.context});

  auto acceptor = std::make_shared<AcceptingOwner>([&](size_t n) {
    auto owner = std::make_shared<StreamOwner>(*b.context, kAnswer, kRequest, 7 * n + 3);
    owner->NeverClose();
    owner->LeaveOnEnd();
    return owner;
  });
  std::shared_ptr<ISocket> listener;
  manager.Run([&] { listener = b.context->Listen(acceptor, SocketConfig()); });

  // At most kOpen connections at a time: a connecting end that ends opens
  // the next connection, so that the link stays busy.
  std::vector<std::shared_ptr<StreamOwner>> connecting;
  std::function<void()> open = [&] {
    if (connecting.size() == kConnections) return;
    auto owner = std::make_shared<StreamOwner>(*a.context, kRequest, kAnswer, 5 * connecting.size() + 1);
    owner->LeaveOnEnd(open);
    connecting.push_back(owner);
    std::shared_ptr<ISocket> socket = a.context->Connect(nullptr, forwarder->address(), SocketConfig());
    owner->Attach(socket);
    socket->Connect(forwarder->address());
  };
  for (size_t i = 0; i < kOpen; ++i) manager.Run(open);
  const bool all_ended = manager.WaitUntil(
      [&] {
        if (connecting.size() < kConnections) return false;
        for (const std::shared_ptr<StreamOwner>& end : connecting) {
          if (!end->ended()) return false;
        }
        for (const std::shared_ptr<StreamOwner>& end : acceptor->accepted) {
          if (!end->ended()) return false;
        }
        return true;
      },
      kCloseDeadline);
  manager.Run([&] {
    a.Shutdown();
    b.Shutdown();
  });
  manager.Stop();
  forwarder->Stop();

  std::string failures;
  size_t failed = 0;
  const auto check = [&](const char* side, size_t n, const StreamOwner& owner) {
    if (owner.closes == 1 && owner.errors.empty() && owner.done()) return;
    ++failed;
    failures += "\n  " + std::string(side) + " " + std::to_string(n) + ": " + EndText(owner);
  };
  for (size_t n = 0; n < connecting.size(); ++n) check("connecting end", n, *connecting[n]);
  for (size_t n = 0; n < acceptor->accepted.size(); ++n) check("accepted socket", n, *acceptor->accepted[n]);
  EXPECT_TRUE(all_ended);
  EXPECT_EQ(connecting.size(), kConnections);
  EXPECT_EQ(acceptor->accepted.size(), kConnections);
  EXPECT_EQ(failed, 0u) << failures;
  EXPECT_GT(forwarder->counts().dropped, 0u);
  EXPECT_GT(forwarder->counts().reordered, 0u);
}

}  // namespace

}  // namespace Utp3

}  // namespace zuza
