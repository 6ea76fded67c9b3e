// Many short connections between two full engines through a lossy link, as
// the daemon's connections end: the connecting end writes its bytes, reads
// the answer and closes; the accepting end writes the answer, reads and
// never closes, and leaves its context as soon as its end comes (the peer's
// Fin reached). Every connection must end in exactly one OnClose on both
// ends, whatever the link lost, duplicated or reordered on the way, and the
// accepting context must make exactly one socket per connection.

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "utp3/config.h"
#include "utp3/context.h"
#include "utp3/recv_data_queue.h"
#include "utp3/sock_addr.h"
#include "utp3/socket.h"
#include "utp3_loopback/manager_thread.h"
#include "utp3_loopback/threaded_engine_support.h"
#include "utp3_loopback/udp_forwarder.h"

namespace zuza {

namespace Utp3 {

namespace {

constexpr auto kCloseDeadline = std::chrono::seconds(300);

// One end of a connection, on the manager's thread: writes to_send bytes,
// counts what arrives, closes once both are done when it is the closing
// end, and records how it ended. An end that leaves on its end schedules
// its socket's removal then.
class ClosingEnd : public ISocketEventHandler {
 public:
  ClosingEnd(Context& context, uint64_t to_send, uint64_t expected, bool closes, bool leaves_on_end)
      : context_(context), to_send_(to_send), expected_(expected), closes_(closes), leaves_on_end_(leaves_on_end) {}

  void Attach(const std::shared_ptr<ISocket>& socket) {
    socket_ = socket;
    socket->SetEventHandler(std::shared_ptr<ISocketEventHandler>(this, [](ISocketEventHandler*) {}));
  }
  void OnData(std::span<RecvChunk> chunks) override {
    for (RecvChunk& chunk : chunks) {
      received += chunk.bytes.size();
      chunk.buffer.Reset();
    }
    CloseWhenDone();
  }
  void OnWritable() override { Pump(); }
  void OnError(int32_t code, std::string_view) override {
    errors.push_back(code);
    End();
  }
  void OnAccept(const SockAddr&, const std::shared_ptr<ISocket>&) override {}
  void OnClose() override {
    ++closes;
    End();
  }
  void Leave() {
    if (std::shared_ptr<ISocket> socket = socket_.lock()) context_.ScheduleRemoval(socket);
  }
  // Runs once the end has come (after the socket's removal is scheduled).
  void OnEnded(std::function<void()> then) { then_ = std::move(then); }

  bool ended() const { return closes + errors.size() > 0; }
  bool clean() const { return closes == 1 && errors.empty() && sent == to_send_ && received == expected_; }
  std::string Describe() const {
    std::string text = "sent " + std::to_string(sent) + " received " + std::to_string(received) + " closes " +
                       std::to_string(closes);
    for (int32_t code : errors) text += " error " + std::to_string(code);
    return text;
  }

  uint64_t sent = 0;
  uint64_t received = 0;
  uint64_t closes = 0;
  std::vector<int32_t> errors;

 private:
  void Pump() {
    const std::shared_ptr<ISocket> socket = socket_.lock();
    if (!socket) return;
    const std::vector<uint8_t>& pattern = StreamPattern();
    while (sent < to_send_) {
      const uint64_t n = socket->Write(std::span(pattern).first(static_cast<size_t>(to_send_ - sent)));
      if (n == 0) break;
      sent += n;
    }
    if (sent < to_send_) socket->RequestWritable();
    CloseWhenDone();
  }
  void CloseWhenDone() {
    if (!closes_ || close_called_ || sent < to_send_ || received < expected_) return;
    if (std::shared_ptr<ISocket> socket = socket_.lock()) {
      close_called_ = true;
      socket->Close();
    }
  }
  void End() {
    if (leaves_on_end_) Leave();
    if (then_) std::exchange(then_, nullptr)();
  }

  Context& context_;
  uint64_t to_send_;
  uint64_t expected_;
  bool closes_;
  bool leaves_on_end_;
  bool close_called_ = false;
  std::weak_ptr<ISocket> socket_;
  std::function<void()> then_;
};

// The listener's owner: every accepted socket gets an accepting end.
class Acceptor : public ISocketEventHandler {
 public:
  Acceptor(Context& context, uint64_t to_send, uint64_t expected)
      : context_(context), to_send_(to_send), expected_(expected) {}

  void OnData(std::span<RecvChunk> chunks) override {
    for (RecvChunk& chunk : chunks) chunk.buffer.Reset();
  }
  void OnWritable() override {}
  void OnError(int32_t, std::string_view) override {}
  void OnAccept(const SockAddr&, const std::shared_ptr<ISocket>& socket) override {
    accepted.push_back(std::make_unique<ClosingEnd>(context_, to_send_, expected_, false, true));
    accepted.back()->Attach(socket);
  }
  void OnClose() override {}

  std::vector<std::unique_ptr<ClosingEnd>> accepted;

 private:
  Context& context_;
  uint64_t to_send_;
  uint64_t expected_;
};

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

  Acceptor acceptor(*b.context, kAnswer, kRequest);
  std::shared_ptr<ISocket> listener;
  manager.Run([&] {
    listener = b.context->Listen(std::shared_ptr<ISocketEventHandler>(&acceptor, [](ISocketEventHandler*) {}),
                                 SocketConfig());
  });

  // At most kOpen connections at a time, each end leaving its context as
  // soon as it has ended, as the daemon's do; a connecting end that ends
  // opens the next connection, so that the link stays busy.
  std::vector<std::unique_ptr<ClosingEnd>> connecting;
  std::function<void()> open = [&] {
    if (connecting.size() == kConnections) return;
    connecting.push_back(std::make_unique<ClosingEnd>(*a.context, kRequest, kAnswer, true, true));
    connecting.back()->OnEnded(open);
    std::shared_ptr<ISocket> socket = a.context->Connect(nullptr, forwarder->address(), SocketConfig());
    connecting.back()->Attach(socket);
    socket->Connect(forwarder->address());
  };
  for (size_t i = 0; i < kOpen; ++i) manager.Run(open);
  const bool all_ended = manager.WaitUntil(
      [&] {
        if (connecting.size() < kConnections) return false;
        for (const std::unique_ptr<ClosingEnd>& end : connecting) {
          if (!end->ended()) return false;
        }
        for (const std::unique_ptr<ClosingEnd>& end : acceptor.accepted) {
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
  for (size_t n = 0; n < connecting.size(); ++n) {
    if (connecting[n]->clean()) continue;
    ++failed;
    failures += "\n  connecting end " + std::to_string(n) + ": " + connecting[n]->Describe();
  }
  for (size_t n = 0; n < acceptor.accepted.size(); ++n) {
    if (acceptor.accepted[n]->clean()) continue;
    ++failed;
    failures += "\n  accepted socket " + std::to_string(n) + ": " + acceptor.accepted[n]->Describe();
  }
  EXPECT_TRUE(all_ended);
  EXPECT_EQ(connecting.size(), kConnections);
  EXPECT_EQ(acceptor.accepted.size(), kConnections);
  EXPECT_EQ(failed, 0u) << failures;
  const UdpForwarder::Counts counts = forwarder->counts();
  EXPECT_GT(counts.dropped, 0u);
  EXPECT_GT(counts.duplicated, 0u);
  EXPECT_GT(counts.reordered, 0u);
}

}  // namespace

}  // namespace Utp3

}  // namespace zuza
