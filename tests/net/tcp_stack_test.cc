// TCP connection stacks on loopback: outgoing stacks from the connection
// builder, incoming ones from the peer listener.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/log.h"
#include "net/data_pipe_message_thread.h"
#include "net/data_pipe_network_thread.h"
#include "net/incoming_connections.h"
#include "net/network_thread.h"
#include "net/outgoing_connection_builder.h"
#include "net/peer_listen_connection.h"
#include "net/tcp_socket_pipe.h"
#include "net/tcp_stack_fixture.h"
#include "support/capture_log.h"
#include "support/descriptor_shortage.h"

namespace zuza {
namespace tcp_stack_test {

// By address and by name, a built stack connects to a peer listener, reaches
// the connected state and gets its bytes echoed by the accepted stack.
TEST_F(TcpStackTest, BuiltStackConnectsAndEchoes) {
  const uint16_t port = Listen(/*echo=*/true);
  struct Case {
    const char* name;
    std::function<void(OutgoingConnectionBuilder&)> fill;
  };
  const Case cases[] = {
      {"address", [&](OutgoingConnectionBuilder& b) { b.SetAddress(Loopback(port), TRANSPORT::TCP); }},
      {"localhost", [&](OutgoingConnectionBuilder& b) { b.SetDestination("localhost", port, TRANSPORT::TCP); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WatchingTop* top = Build(c.fill);
    ASSERT_TRUE(top->WaitForState(1));
    EXPECT_EQ(top->GetTransport(), TRANSPORT::TCP);
    EXPECT_TRUE(top->IsOutgoing());
    EXPECT_TRUE(top->GetDstAddr().Equals(Loopback(port)));

    const std::string message = std::string("ping by ") + c.name;
    WriteFromCore(top, message);
    ASSERT_TRUE(top->WaitForBytes(message.size()));
    EXPECT_EQ(top->received(), message);
    EXPECT_EQ(top->states(), std::vector<int>{1});
    // The kernel's estimate, read from the socket: the handshake timed it.
    EXPECT_TRUE(PollUntil([&] { return top->GetRoundTripTime().value_or(0) > 0; }));
  }
}

// The accepted stack reaches the handler as the three TCP layers, knows its
// addresses and carries bytes both ways.
TEST_F(TcpStackTest, AcceptedStackReachesTheHandler) {
  std::promise<std::vector<std::string>> layers;
  SetIncomingConnectionHandler([&](std::unique_ptr<DataPipe> top) {
    std::vector<std::string> names;
    for (DataPipe* pipe = top.get(); pipe; pipe = pipe->lower()) {
      if (dynamic_cast<DataPipeMessageThread*>(pipe)) {
        names.push_back("DataPipeMessageThread");
      } else if (dynamic_cast<DataPipeNetworkThread*>(pipe)) {
        names.push_back("DataPipeNetworkThread");
      } else if (dynamic_cast<TcpSocketPipe*>(pipe)) {
        names.push_back("TcpSocketPipe");
      } else {
        names.push_back("other");
      }
    }
    auto watching = std::make_unique<WatchingTop>();
    DataPipe::Attach(*watching, std::move(top));
    {
      std::lock_guard<std::mutex> lock(accepted_mutex_);
      accepted_.push_back(std::move(watching));
    }
    layers.set_value(names);
  });
  uint16_t port = 0;
  OnNetwork([&] {
    listener_ = new PeerListenConnection();
    ASSERT_TRUE(listener_->ListenOn(Loopback(0)) && listener_->fd() >= 0);
    port = static_cast<uint16_t>(listener_->GetLocalPort());
  });

  UniqueFd client = PlainConnect(port);
  std::future<std::vector<std::string>> arrived = layers.get_future();
  ASSERT_EQ(arrived.wait_for(kPatience), std::future_status::ready);
  EXPECT_EQ(arrived.get(), (std::vector<std::string>{"DataPipeMessageThread", "DataPipeNetworkThread", "TcpSocketPipe"}));

  WatchingTop* top = nullptr;
  {
    std::lock_guard<std::mutex> lock(accepted_mutex_);
    top = accepted_[0].get();
  }
  ASSERT_TRUE(top->WaitForState(1));
  EXPECT_FALSE(top->IsOutgoing());
  EXPECT_EQ(top->GetTransport(), TRANSPORT::TCP);
  EXPECT_TRUE(top->GetDstAddr().Equals(Loopback(LocalPort(client.Get()))));
  EXPECT_TRUE(top->GetLocalAddr().Equals(Loopback(port)));

  ASSERT_TRUE(SendAll(client.Get(), "from the peer"));
  ASSERT_TRUE(top->WaitForBytes(13));
  EXPECT_EQ(top->received(), "from the peer");
  WriteFromCore(top, "to the peer");
  EXPECT_EQ(ReadBytes(client.Get(), 11), "to the peer");

  // The peer's close closes the stack without an error.
  client.Reset();
  ASSERT_TRUE(top->WaitForState(3));
  EXPECT_EQ(top->last_error().code, VAVO_ERROR::SE_NO_ERROR);
}

// Out of descriptors, the listener stops watching instead of failing the
// accept on every pass of the network loop, logs that once, and takes the
// waiting connection once descriptors are back.
TEST_F(TcpStackTest, OutOfDescriptorsThePeerListenerPausesAndAcceptsOnceTheyAreBack) {
  const uint16_t port = Listen(/*echo=*/true);
  CaptureLog log;
  // What runs short of descriptors runs first with them: the sanitizers
  // check a type the first time they see it through a pipe of their own.
  UniqueFd first = PlainConnect(port);
  ASSERT_NE(WaitForAccepted(0), nullptr);
  ASSERT_TRUE(SendAll(first.Get(), "one"));
  EXPECT_EQ(ReadBytes(first.Get(), 3), "one");
  LogLine("test: the listener is up");

  DescriptorShortage shortage;
  ASSERT_TRUE(shortage.ok());
  UniqueFd second = PlainConnect(port);  // the one descriptor left
  ASSERT_TRUE(second);
  auto paused = [&] {
    bool watching = true;
    OnNetwork([&] { watching = (listener_->registered_mask() & Socket::kWantRead) != 0; });
    return !watching;
  };
  EXPECT_TRUE(PollUntil(paused));
  EXPECT_EQ(log.CountLines("PeerListenConnection: cannot accept connections (error 24)"), 1u);

  shortage.Release();
  WatchingTop* top = WaitForAccepted(1);
  ASSERT_NE(top, nullptr);
  ASSERT_TRUE(SendAll(second.Get(), "two"));
  EXPECT_EQ(ReadBytes(second.Get(), 3), "two");
  EXPECT_TRUE(PollUntil([&] { return !paused(); }));
}

TEST_F(TcpStackTest, RefusedConnectReachesThePipeAsTcpError) {
  uint16_t closed_port;
  {
    UniqueFd probe = PlainListener();
    closed_port = LocalPort(probe.Get());
  }
  WatchingTop* top = Build([&](OutgoingConnectionBuilder& b) { b.SetAddress(Loopback(closed_port), TRANSPORT::TCP); });
  ASSERT_TRUE(top->WaitForState(3));
  const DataPipeError error = top->last_error();
  EXPECT_EQ(static_cast<int>(error.code), 32773);
  EXPECT_EQ(error.message, "Connection refused(111)");
  EXPECT_EQ(top->states(), std::vector<int>{3});
}

// Everything the peer sent before the connection was accepted is read in
// one pass and handed up in spans of at most 1 MiB.
TEST_F(TcpStackTest, BurstArrivesInMegabyteSpans) {
  constexpr size_t kBurst = size_t{3} << 20;
  const uint16_t port = Listen(/*echo=*/false, /*receive_buffer=*/16 << 20);
  // Holds the network thread so that the burst is all in the kernel before
  // the connection is accepted.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  ASSERT_TRUE(Network_PostTask([released] { released.wait(); }));

  UniqueFd client = PlainConnect(port);
  const std::string burst = Pattern(kBurst);
  ASSERT_TRUE(SendAll(client.Get(), burst));
  // Sent, and acknowledged by the receiving side.
  ASSERT_TRUE(PollUntil([&] {
    int unacknowledged = -1;
    return ioctl(client.Get(), SIOCOUTQ, &unacknowledged) == 0 && unacknowledged == 0;
  }));
  release.set_value();

  WatchingTop* top = WaitForAccepted(0);
  ASSERT_NE(top, nullptr);
  ASSERT_TRUE(top->WaitForBytes(kBurst));
  EXPECT_EQ(top->span_sizes(), (std::vector<uint64_t>{1 << 20, 1 << 20, 1 << 20}));
  EXPECT_TRUE(top->received() == burst);
}

// Closing a stack from above while its socket still has bytes queued lets
// the socket send them all before it closes.
TEST_F(TcpStackTest, ClosedStackStillSendsWhatIsQueued) {
  constexpr size_t kSize = size_t{8} << 20;
  UniqueFd listener = PlainListener(INADDR_LOOPBACK, /*receive_buffer=*/4096);
  const uint16_t port = LocalPort(listener.Get());
  WatchingTop* top = Build([&](OutgoingConnectionBuilder& b) { b.SetAddress(Loopback(port), TRANSPORT::TCP); });
  ASSERT_TRUE(top->WaitForState(1));
  UniqueFd peer = AcceptWithin(listener.Get());
  ASSERT_TRUE(peer.IsValid());

  const std::string bytes = Pattern(kSize);
  WriteFromCore(top, bytes);
  // The peer reads nothing yet: the socket reports a send backlog.
  ASSERT_TRUE(PollUntil([&] { return top->GetSendBufSize() > 0; }));
  OnCore([&] { top->SetState(nullptr, DataPipe::State::kClosed, DataPipeError()); });

  timeval patience{static_cast<time_t>(std::chrono::seconds(kPatience).count()), 0};
  setsockopt(peer.Get(), SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
  auto [received, closed] = ReadToEnd(peer.Get());
  EXPECT_TRUE(closed);
  EXPECT_EQ(received.size(), kSize);
  EXPECT_TRUE(received == bytes);
}

// Connections that nobody would take are closed as soon as they are
// accepted: while the process refuses them, without a handler, and once
// the core message thread has gone.
TEST_F(TcpStackTest, UnwantedConnectionsAreClosedAtOnce) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::function<void()> restore;
  };
  const Case cases[] = {
      {"refusing", [] { SetIncomingConnectionsRefused(true); }, [] { SetIncomingConnectionsRefused(false); }},
      {"no handler", [] { SetIncomingConnectionHandler(nullptr); }, [this] { InstallHandler(false); }},
      // Last: the core thread does not come back.
      {"core thread gone", [this] { StopThread(); }, [] {}},
  };
  const uint16_t port = Listen(/*echo=*/false);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(HasIncomingConnectionHandler() || std::string(c.name) == "no handler");
    c.arrange();
    UniqueFd client = PlainConnect(port);
    char byte;
    EXPECT_EQ(recv(client.Get(), &byte, 1, 0), 0);  // closed, not timed out
    c.restore();
  }
  std::lock_guard<std::mutex> lock(accepted_mutex_);
  EXPECT_TRUE(accepted_.empty());
}

}  // namespace tcp_stack_test
}  // namespace zuza
