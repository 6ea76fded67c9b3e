// The link between a TcpSocketPipe and its TcpSocketWrapper, with the socket
// table pumped on the test thread: data and state both ways, who cuts the
// link when, and what the socket still sends after its pipe has gone.

#include "net/tcp_socket_pipe.h"

#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "net/arena_span.h"
#include "net/socket_table.h"
#include "net/tcp_socket_wrapper.h"
#include "net/tcp_test_support.h"

namespace zuza {
namespace tcp_socket_pipe_test {

using tcp_test::LoopbackPeer;
using tcp_test::PumpUntil;

// Above the TcpSocketPipe, on the same thread here.
class AbovePipe : public DataPipe {
 public:
  void DataPipeOnData(DataPipe*, ArenaSpan&& span) override {
    received.append(reinterpret_cast<const char*>(span.data()), span.size());
    span_sizes.push_back(span.size());
    span.Release();
  }
  void DataPipeOnState(DataPipe* from, State state, const DataPipeError& error) override {
    states.push_back(static_cast<int>(state));
    errors.push_back(error);
    DataPipe::DataPipeOnState(from, state, error);
  }

  std::string received;
  std::vector<uint64_t> span_sizes;
  std::vector<int> states;
  std::vector<DataPipeError> errors;
};

// Records the errors exactly as the wrapper hands them over (a pipe passes
// its own context upward, not the sender's).
class WatchedTcpSocketPipe : public TcpSocketPipe {
 public:
  using TcpSocketPipe::TcpSocketPipe;
  void DataPipeOnState(DataPipe* from, State state, const DataPipeError& error) override {
    handed_over.push_back(error);
    TcpSocketPipe::DataPipeOnState(from, state, error);
  }
  std::vector<DataPipeError> handed_over;
};

ArenaSpan Span(const std::string& bytes) {
  ArenaSpan span = ArenaSpan::NewHeap(bytes.size());
  std::copy(bytes.begin(), bytes.end(), span.data());
  return span;
}

class TcpSocketPipeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (SocketTable::Get().epoll_fd() < 0) {
      ASSERT_TRUE(SocketTable::Get().OpenEpoll());
    }
    ASSERT_TRUE(SocketTable::Get().empty());
  }
  void TearDown() override {
    // A failed test may leave the link in place: cut it before the pipe goes.
    if (above_ && above_->lower()) {
      auto* pipe = static_cast<TcpSocketPipe*>(above_->lower());
      pipe->SetState(nullptr, DataPipe::State::kClosed, DataPipeError());
    }
    while (!SocketTable::Get().empty()) DeleteSocket(SocketTable::Get().at(0));
    if (above_) {
      above_->DeleteLower();
      above_.reset();
    }
    TcpSocket::ReleaseCachedBuffers();
  }

  // A wrapper connecting to the peer, its pipe under a fresh AbovePipe.
  TcpSocketWrapper* ConnectTo(const LoopbackPeer& peer) {
    auto* wrapper = new TcpSocketWrapper();
    above_ = std::make_unique<AbovePipe>();
    DataPipe::Attach(*above_, std::make_unique<TcpSocketPipe>(wrapper, peer.address(), /*incoming=*/false));
    wrapper->ConnectTo(peer.address());
    return wrapper;
  }

  TcpSocketPipe* pipe() const { return static_cast<TcpSocketPipe*>(above_->lower()); }
  bool WrapperGone() const { return SocketTable::Get().empty(); }

  std::unique_ptr<AbovePipe> above_;
};

TEST_F(TcpSocketPipeTest, CarriesBytesBothWaysAndThePeersClose) {
  LoopbackPeer peer;
  TcpSocketWrapper* wrapper = ConnectTo(peer);
  EXPECT_EQ(pipe()->wrapper(), wrapper);
  EXPECT_EQ(wrapper->pipe(), pipe());
  ASSERT_TRUE(PumpUntil([&] { return peer.Poll() || (peer.accepted() && !above_->states.empty()); }));
  EXPECT_EQ(above_->states, std::vector<int>{1});
  EXPECT_TRUE(above_->GetDstAddr().Equals(peer.address()));
  const int local_port = above_->GetLocalAddr().port;  // a packed field
  EXPECT_EQ(local_port, wrapper->GetLocalPort());
  EXPECT_EQ(above_->GetTransport(), TRANSPORT::TCP);
  EXPECT_TRUE(above_->IsOutgoing());

  EXPECT_TRUE(pipe()->Write(above_.get(), Span("down")));
  ASSERT_TRUE(PumpUntil([&] { return (peer.Poll(), peer.got() == "down"); }));
  EXPECT_EQ(wrapper->bytes_written(), 4u);

  peer.Send("up");
  ASSERT_TRUE(PumpUntil([&] { return above_->received == "up"; }));
  EXPECT_EQ(wrapper->bytes_received(), 2u);

  // The peer's close: the pipe hears closed without an error, the link is
  // cut and the socket is deleted.
  peer.CloseConnection();
  ASSERT_TRUE(PumpUntil([&] { return WrapperGone(); }));
  EXPECT_EQ(above_->states, (std::vector<int>{1, 3}));
  EXPECT_EQ(above_->errors.back().code, VAVO_ERROR::SE_NO_ERROR);
  EXPECT_EQ(pipe()->wrapper(), nullptr);
  // Nothing to send to any more: the span stays with the caller.
  ArenaSpan late = Span("late");
  EXPECT_TRUE(pipe()->Write(above_.get(), std::move(late)));
  EXPECT_FALSE(late.empty());
}

// Closing or stopping the stack cuts the link; the socket sends everything
// queued, then closes, then is deleted.
TEST_F(TcpSocketPipeTest, ClosedFromAboveTheSocketStillSendsItsQueue) {
  enum class How { kClose, kFail, kStop };
  for (How how : {How::kClose, How::kFail, How::kStop}) {
    SCOPED_TRACE(static_cast<int>(how));
    LoopbackPeer peer;
    TcpSocketWrapper* wrapper = ConnectTo(peer);
    ASSERT_TRUE(PumpUntil([&] { return (peer.Poll(), peer.accepted() && !above_->states.empty()); }));
    std::string queued(3 << 20, 'q');
    for (size_t at = 0; at < queued.size(); at += 65536) queued[at] = static_cast<char>('a' + at / 65536 % 26);
    EXPECT_TRUE(pipe()->Write(above_.get(), Span(queued)));
    EXPECT_GT(wrapper->send_queued(), 0u);

    if (how == How::kStop) {
      above_->SetState(nullptr, DataPipe::State::kClosed, DataPipeError());
      DataPipe::StopList stop_list;
      DataPipe::Stack stack;
      above_->StopStackWorkers(stop_list, stack);
      EXPECT_TRUE(stack.steps.empty());
    } else {
      DataPipeError error;
      if (how == How::kFail) error.InitWithText(VAVO_ERROR::SE_NET_TCP_ERROR, "above", "gave up");
      pipe()->SetState(nullptr, how == How::kFail ? DataPipe::State::kFailed : DataPipe::State::kClosed, error);
    }
    EXPECT_EQ(pipe()->wrapper(), nullptr);
    EXPECT_EQ(wrapper->pipe(), nullptr);
    EXPECT_EQ(wrapper->state(), TcpState::kClosing);

    ASSERT_TRUE(PumpUntil([&] { return peer.Poll() && WrapperGone(); }));
    EXPECT_EQ(peer.got().size(), queued.size());
    EXPECT_TRUE(peer.got() == queued);
    above_->DeleteLower();
    above_.reset();
  }
}

// A socket deleted under its pipe (the network thread releasing its
// sockets) tells the pipe that the connection closed.
TEST_F(TcpSocketPipeTest, DeletedWrapperClosesThePipe) {
  LoopbackPeer peer;
  TcpSocketWrapper* wrapper = ConnectTo(peer);
  ASSERT_TRUE(PumpUntil([&] { return (peer.Poll(), peer.accepted() && !above_->states.empty()); }));
  DeleteSocket(wrapper);
  EXPECT_EQ(above_->states, (std::vector<int>{1, 3}));
  EXPECT_EQ(pipe()->wrapper(), nullptr);
  EXPECT_EQ(pipe()->state(), DataPipe::State::kClosed);
}

// Everything that arrived before the wrapper read is handed up in spans of
// at most 1 MiB, in order.
TEST_F(TcpSocketPipeTest, BurstGoesUpInMegabyteSpans) {
  LoopbackPeer peer;
  TcpSocketWrapper* wrapper = ConnectTo(peer);
  ASSERT_TRUE(PumpUntil([&] { return (peer.Poll(), peer.accepted() && !above_->states.empty()); }));
  int big = 16 << 20;
  ASSERT_EQ(setsockopt(wrapper->fd(), SOL_SOCKET, SO_RCVBUFFORCE, &big, sizeof big), 0);
  std::string burst(size_t{3} << 20, '\0');
  for (size_t i = 0; i < burst.size(); ++i) burst[i] = static_cast<char>(i * 13 + i / 4096);
  // Sent without pumping: the wrapper reads nothing until the whole burst is
  // in its receive buffer.
  peer.Send(burst);
  int buffered = 0;
  for (int i = 0; i < 100000 && buffered < static_cast<int>(burst.size()); ++i) {
    ASSERT_EQ(ioctl(wrapper->fd(), FIONREAD, &buffered), 0);
  }
  ASSERT_EQ(buffered, static_cast<int>(burst.size()));
  ASSERT_TRUE(PumpUntil([&] { return above_->received.size() == burst.size(); }));
  EXPECT_EQ(above_->span_sizes, (std::vector<uint64_t>{1 << 20, 1 << 20, 1 << 20}));
  EXPECT_TRUE(above_->received == burst);
}

TEST_F(TcpSocketPipeTest, RefusedConnectClosesWithTheSocketError) {
  uint16_t closed_port;
  {
    LoopbackPeer probe;
    closed_port = probe.address().port;
  }
  LoopbackPeer unused;
  auto* wrapper = new TcpSocketWrapper();
  above_ = std::make_unique<AbovePipe>();
  SockAddr closed = unused.address();
  closed.port = closed_port;
  auto owned = std::make_unique<WatchedTcpSocketPipe>(wrapper, closed, false);
  WatchedTcpSocketPipe* const watched = owned.get();
  DataPipe::Attach(*above_, std::move(owned));
  wrapper->ConnectTo(closed);
  ASSERT_TRUE(PumpUntil([&] { return WrapperGone(); }));
  ASSERT_EQ(watched->handed_over.size(), 1u);
  EXPECT_EQ(watched->handed_over[0].code, VAVO_ERROR::SE_NET_TCP_ERROR);
  EXPECT_EQ(watched->handed_over[0].context, "TcpSocket");
  EXPECT_EQ(watched->handed_over[0].message, "Connection refused(111)");
  ASSERT_EQ(above_->states, std::vector<int>{3});
  EXPECT_EQ(above_->errors[0].code, VAVO_ERROR::SE_NET_TCP_ERROR);
  EXPECT_EQ(above_->errors[0].message, "Connection refused(111)");
}

using TcpSocketPipeDeathTest = TcpSocketPipeTest;

TEST_F(TcpSocketPipeDeathTest, PipeDestroyedWhileLinkedStopsTheProcess) {
  EXPECT_DEATH(
      {
        auto* wrapper = new TcpSocketWrapper();
        auto pipe = std::make_unique<TcpSocketPipe>(wrapper, SockAddr(), false);
        pipe.reset();
      },
      "assert failed .*net/TcpSocketWrapper");
}

}  // namespace tcp_socket_pipe_test
}  // namespace zuza
