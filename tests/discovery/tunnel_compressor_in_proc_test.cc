// Two tunnels, each over its own compressing layer, joined by a pair of
// in-process pipes on the real core message thread, with a real worker
// pool of four threads doing the compression.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/message_thread.h"
#include "core/message_thread_fixture.h"
#include "core/run_context.h"
#include "discovery/span_view_queue.h"
#include "discovery/tunnel_compressor.h"
#include "discovery/tunnel_connection.h"
#include "discovery/tunnelled_socket.h"
#include "jobs/worker_pool.h"
#include "net/in_proc_pipe.h"
#include "net/in_proc_stack.h"
#include "settings/transfer_settings.h"

namespace zuza {
namespace compressed_in_proc_test {

class Collector : public TunnelledSocket::Listener {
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

struct End {
  std::unique_ptr<TunnelConnection> tunnel;
  TunnelCompressor* compressor = nullptr;
  std::shared_ptr<TunnelledSocket> socket;
  Collector listener;
};

class CompressedTunnelTest : public MessageThreadTest {
 protected:
  CompressedTunnelTest() {
    pool_ = std::make_shared<WorkerPool>(4);
    // The thread registers its completion queue as the pool's default at
    // start, and stops the pool at its end.
    GetVavoMessageThread()->AttachWorkerPool(pool_);
    context_->set_worker_pool(pool_);
  }

  void MakeEnd(End& end, const PeerID& local, const PeerID& remote) {
    OnCore([&] {
      DataPipe prototype;
      end.tunnel = std::make_unique<TunnelConnection>(prototype, context_, remote, local, 0x03010002, 0, SockAddr());
      auto compressor = std::make_unique<TunnelCompressor>(context_);
      end.compressor = compressor.get();
      DataPipe::Attach(*compressor, std::make_unique<InProcPipe>(nullptr, meeting_));
      DataPipe::Attach(*end.tunnel, std::move(compressor));
      end.tunnel->SetIncomingSocketCallback([&end](TunnelConnection*, TunnelledSocket* socket) {
        end.socket = socket->shared_from_this();
        socket->SetListener(&end.listener);
        end.listener.OnData(socket);
      });
    });
  }

  bool WaitOnCore(const std::function<bool()>& condition) {
    for (int pass = 0; pass < 20000; ++pass) {
      bool met = false;
      OnCore([&] { met = condition(); });
      if (met) return true;
      SyncWithMessageThread();
    }
    return false;
  }

  void Stop(End& end) {
    OnCore([&] {
      if (end.socket) end.socket->SetListener(nullptr);
      end.tunnel->Close();
      end.socket.reset();
    });
    StopStack(std::move(end.tunnel), [] { SyncWithMessageThread(); });
  }

  std::shared_ptr<WorkerPool> pool_;
  std::shared_ptr<RunContext> context_ = MakeRunContext(MakeDefaultRunContext());
  SockAddr meeting_ = SockAddr::Parse("10.9.9.8:4568");
};

TEST_F(CompressedTunnelTest, FiftyMegabytesArriveUnchanged) {
  End a;
  End b;
  MakeEnd(a, PeerID::FromString("2000000000000000000000000000000000000001"),
          PeerID::FromString("1000000000000000000000000000000000000002"));
  MakeEnd(b, PeerID::FromString("1000000000000000000000000000000000000002"),
          PeerID::FromString("2000000000000000000000000000000000000001"));
  ASSERT_TRUE(WaitOnCore([&] {
    return a.tunnel->state() == DataPipe::State::kConnected && b.tunnel->state() == DataPipe::State::kConnected;
  }));

  // Text-like bytes that compress, with enough variety to keep deflate busy.
  std::string sent(50u * 1000 * 1000, '\0');
  uint32_t x = 99;
  for (size_t i = 0; i < sent.size(); ++i) {
    if (i % 16 == 0) x = x * 1664525u + 1013904223u;
    sent[i] = static_cast<char>(' ' + ((x >> (i % 16)) & 63));
  }
  OnCore([&] {
    a.socket = std::make_shared<TunnelledSocket>(*context_->settings());
    a.socket->SetListener(&a.listener);
    a.tunnel->OpenSocket(a.socket);
  });
  // Written in several core passes, so batches go out by size and by time.
  constexpr size_t kPerPass = 4u << 20;
  for (size_t pass_at = 0; pass_at < sent.size(); pass_at += kPerPass) {
    OnCore([&] {
      const size_t end = std::min(sent.size(), pass_at + kPerPass);
      for (size_t at = pass_at; at < end; at += 65536) {
        const size_t n = std::min<size_t>(65536, end - at);
        ArenaSpan span = a.socket->AllocSpan(n);
        std::memcpy(span.data(), sent.data() + at, n);
        EXPECT_TRUE(a.socket->Send(std::move(span)));
      }
    });
  }
  ASSERT_TRUE(WaitOnCore([&] { return b.listener.received.size() >= sent.size(); }));
  OnCore([&] {
    EXPECT_TRUE(b.listener.received == sent) << "the received bytes differ";
    ArenaSpan reply = b.socket->AllocSpan(5);
    std::memcpy(reply.data(), "reply", 5);
    EXPECT_TRUE(b.socket->Send(std::move(reply)));
  });
  ASSERT_TRUE(WaitOnCore([&] { return a.listener.received == "reply"; }));

  // The close travels behind the data in both compressing layers.
  OnCore([&] { a.socket->Close(); });
  ASSERT_TRUE(WaitOnCore([&] { return !b.listener.states.empty(); }));
  OnCore([&] { EXPECT_EQ(b.listener.states, std::vector<int>{3}); });
  Stop(a);
  Stop(b);
}

}  // namespace compressed_in_proc_test
}  // namespace zuza
