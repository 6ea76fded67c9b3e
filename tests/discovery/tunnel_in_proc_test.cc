// Two tunnels over a pair of in-process pipes on the real core message
// thread, with the default timers.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/message_thread_fixture.h"
#include "core/run_context.h"
#include "discovery/tunnel_connection.h"
#include "discovery/tunnelled_socket.h"
#include "net/in_proc_pipe.h"
#include "net/in_proc_stack.h"
#include "settings/transfer_settings.h"

namespace zuza {
namespace {

// Reads everything a socket receives; lives on the core thread.
class CollectingListener : public TunnelledSocket::Listener {
 public:
  void OnData(TunnelledSocket* socket) override {
    SpanViewQueue& queue = socket->receive_queue();
    const size_t at = received.size();
    received.resize(at + queue.bytes());
    queue.Read(reinterpret_cast<uint8_t*>(received.data() + at), queue.bytes());
  }
  void OnStateChanged(TunnelledSocket* socket) override { states.push_back(static_cast<int>(socket->state())); }

  std::string received;
  std::vector<int> states;
};

struct InProcEnd {
  std::unique_ptr<TunnelConnection> tunnel;
  std::shared_ptr<TunnelledSocket> socket;
  CollectingListener listener;
};

class TunnelInProcTest : public MessageThreadTest {
 protected:
  void MakeEnd(InProcEnd& end, const PeerID& local, const PeerID& remote) {
    OnCore([&] {
      DataPipe prototype;
      end.tunnel = std::make_unique<TunnelConnection>(prototype, context_, remote, local, 0x03010002, 0, SockAddr());
      DataPipe::Attach(*end.tunnel, std::make_unique<InProcPipe>(nullptr, meeting_));
      end.tunnel->SetIncomingSocketCallback([&end](TunnelConnection*, TunnelledSocket* socket) {
        end.socket = socket->shared_from_this();
        socket->SetListener(&end.listener);
        end.listener.OnData(socket);
      });
    });
  }

  // Waits for the core thread until the condition, read there, holds.
  bool WaitOnCore(const std::function<bool()>& condition) {
    for (int pass = 0; pass < 2000; ++pass) {
      bool met = false;
      OnCore([&] { met = condition(); });
      if (met) return true;
      SyncWithMessageThread();
    }
    return false;
  }

  void Stop(InProcEnd& end) {
    OnCore([&] {
      if (end.socket) end.socket->SetListener(nullptr);
      end.tunnel->Close();
      end.socket.reset();
    });
    StopStack(std::move(end.tunnel), [] { SyncWithMessageThread(); });
  }

  std::shared_ptr<RunContext> context_ = MakeRunContext(MakeDefaultRunContext());
  SockAddr meeting_ = SockAddr::Parse("10.9.9.9:4567");
};

TEST_F(TunnelInProcTest, AStreamCarriesDataBothWaysAndClosesAtBothEnds) {
  InProcEnd a;
  InProcEnd b;
  MakeEnd(a, PeerID::FromString("2000000000000000000000000000000000000001"),
          PeerID::FromString("1000000000000000000000000000000000000002"));
  MakeEnd(b, PeerID::FromString("1000000000000000000000000000000000000002"),
          PeerID::FromString("2000000000000000000000000000000000000001"));
  ASSERT_TRUE(WaitOnCore([&] {
    return a.tunnel->state() == DataPipe::State::kConnected && b.tunnel->state() == DataPipe::State::kConnected;
  }));

  std::string sent(300000, '\0');
  for (size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<char>(i * 31 + i / 1000);
  OnCore([&] {
    a.socket = std::make_shared<TunnelledSocket>(*context_->settings());
    a.socket->SetListener(&a.listener);
    a.tunnel->OpenSocket(a.socket);
    for (size_t at = 0; at < sent.size(); at += 65536) {
      const size_t n = std::min<size_t>(65536, sent.size() - at);
      ArenaSpan span = a.socket->AllocSpan(n);
      std::memcpy(span.data(), sent.data() + at, n);
      // Not yet accepted, but already attached: the data follows the open.
      EXPECT_TRUE(a.socket->Send(std::move(span)));
    }
  });
  ASSERT_TRUE(WaitOnCore([&] { return b.listener.received.size() == sent.size(); }));
  OnCore([&] {
    EXPECT_EQ(b.listener.received, sent);
    EXPECT_EQ(a.listener.states, std::vector<int>{1});
    ArenaSpan reply = b.socket->AllocSpan(5);
    std::memcpy(reply.data(), "reply", 5);
    EXPECT_TRUE(b.socket->Send(std::move(reply)));
  });
  ASSERT_TRUE(WaitOnCore([&] { return a.listener.received == "reply"; }));

  OnCore([&] { a.socket->Close(); });
  ASSERT_TRUE(WaitOnCore([&] { return !b.listener.states.empty(); }));
  OnCore([&] {
    EXPECT_EQ(b.listener.states, std::vector<int>{3});
    EXPECT_EQ(a.tunnel->socket_count(), 0u);
    EXPECT_EQ(b.tunnel->socket_count(), 0u);
  });
  Stop(a);
  Stop(b);
}

}  // namespace
}  // namespace zuza
