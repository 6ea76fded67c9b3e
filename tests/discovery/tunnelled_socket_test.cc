// A stream on its own and against a tunnel, with a fake clock.

#include "discovery/tunnelled_socket.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tunnel_harness.h"

namespace zuza {
namespace {

TEST_F(TunnelTest, AnUnattachedSocketCannotSendAndAllocatesFromTheHeap) {
  auto socket = NewSocket();
  EXPECT_FALSE(socket->attached());
  ArenaSpan span = socket->AllocSpan(100);
  EXPECT_EQ(span.size(), 100u);
  EXPECT_EQ(span.data() - span.buffer(), static_cast<ptrdiff_t>(TunnelledSocket::kHeaderRoom));
  EXPECT_EQ(span.block(), nullptr);
  uint8_t* const data = span.data();
  EXPECT_FALSE(socket->Send(std::move(span)));
  EXPECT_EQ(span.data(), data) << "the span stays the caller's";
  EXPECT_EQ(span.size(), 100u);
}

TEST_F(TunnelTest, AnAttachedSocketAllocatesFromTheTunnelWithRoomInFront) {
  MakePair(kVersion312);
  auto socket = NewSocket();
  a_.tunnel->OpenSocket(socket);
  ArenaSpan span = socket->AllocSpan(10);
  EXPECT_NE(span.block(), nullptr);
  EXPECT_EQ(span.data() - span.buffer(), static_cast<ptrdiff_t>(TunnelledSocket::kHeaderRoom));
  Pump();
}

TEST_F(TunnelTest, NothingFromAboveReachesTheSocketsStream) {
  MakePair(kVersion312);
  auto socket = NewSocket();
  a_.tunnel->OpenSocket(socket);
  Pump();
  const size_t before = a_.wire->stream.size();
  EXPECT_TRUE(socket->Write(nullptr, SpanOf("ignored")));
  socket->SetState(nullptr, DataPipe::State::kClosed, DataPipeError());
  EXPECT_EQ(socket->state(), DataPipe::State::kConnected);
  EXPECT_EQ(a_.wire->stream.size(), before);
  // Ending a stream never ends the tunnel, and state from others is ignored.
  a_.tunnel->SetState(nullptr, DataPipe::State::kClosed, DataPipeError());
  EXPECT_EQ(a_.tunnel->state(), DataPipe::State::kConnected);
}

TEST_F(TunnelTest, DataHandedToTheSocketDirectlyIsQueuedAndReported) {
  auto socket = NewSocket();
  RecordingListener listener;
  listener.Listen(*socket);
  socket->DataPipeOnData(nullptr, SpanOf("direct"));
  EXPECT_EQ(listener.data_calls, 1);
  EXPECT_EQ(listener.received, "direct");
}

TEST_F(TunnelTest, DeliveriesAndSendsPostponeTheSocketsTimeout) {
  MakePair(kVersion312);
  auto socket = NewSocket();
  RecordingListener listener;
  listener.Listen(*socket);
  a_.tunnel->OpenSocket(socket);
  Pump();
  auto ping_both = [&] {
    a_.tunnel->KeepAlive();
    b_.tunnel->KeepAlive();
    Pump();
  };
  for (int i = 0; i < 10; ++i) {
    AdvanceSeconds(25);
    ping_both();
  }
  // 250 s: a send postpones the end by a whole timeout.
  ASSERT_TRUE(socket->Send(SpanOf("x")));
  Pump();
  ASSERT_EQ(b_.incoming.size(), 1u);
  for (int i = 0; i < 14; ++i) {
    AdvanceSeconds(25);
    ping_both();
    // The other end answers now and then; each delivery postpones again.
    if (i == 5) {
      ASSERT_TRUE(b_.incoming[0]->Send(SpanOf("y")));
      Pump();
    }
  }
  // 350 s after its own send, 200 s after the answer arrived.
  EXPECT_EQ(socket->state(), DataPipe::State::kConnected);
  EXPECT_EQ(listener.received, "y");
  b_.incoming[0]->Close();
  Pump();
}

}  // namespace
}  // namespace zuza
