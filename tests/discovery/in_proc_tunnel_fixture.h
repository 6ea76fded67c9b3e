#pragma once
// Two tunnels over a pair of in-process pipes on the real core message
// thread, with the default timers; optionally each over a compressing layer
// (the fixture's worker pool then does the compression).

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/message_thread.h"
#include "core/message_thread_fixture.h"
#include "core/run_context.h"
#include "discovery/collecting_listener.h"
#include "discovery/span_view_queue.h"
#include "discovery/tunnel_compressor.h"
#include "discovery/tunnel_connection.h"
#include "discovery/tunnelled_socket.h"
#include "identity/peer_id.h"
#include "jobs/worker_pool.h"
#include "net/in_proc_pipe.h"
#include "net/in_proc_stack.h"
#include "settings/settings_view.h"
#include "settings/transfer_settings.h"

namespace zuza {

struct InProcTunnelEnd {
  std::unique_ptr<TunnelConnection> tunnel;
  // The end's one stream: opened here or accepted from the other end.
  std::shared_ptr<TunnelledSocket> socket;
  CollectingListener listener;
};

class InProcTunnelTest : public MessageThreadTest {
 protected:
  // compress: each tunnel stands on a compressing layer, run on a pool of
  // four workers that the core thread completes (and stops at its end).
  explicit InProcTunnelTest(bool compress = false) : compress_(compress) {
    if (!compress_) return;
    pool_ = std::make_shared<WorkerPool>(4);
    GetVavoMessageThread()->AttachWorkerPool(pool_);
    context_->set_worker_pool(pool_);
  }

  // Two connected ends, a (local id 20…01) and b (local id 10…02).
  void ConnectEnds() {
    const PeerID first = PeerID::FromString("2000000000000000000000000000000000000001");
    const PeerID second = PeerID::FromString("1000000000000000000000000000000000000002");
    MakeEnd(a_, first, second);
    MakeEnd(b_, second, first);
    ASSERT_TRUE(WaitOnCore([&] {
      return a_.tunnel->state() == DataPipe::State::kConnected && b_.tunnel->state() == DataPipe::State::kConnected;
    }));
  }

  // Core thread: opens a stream from the end; its data follows the open.
  void OpenSocket(InProcTunnelEnd& end) {
    end.socket = std::make_shared<TunnelledSocket>(*context_->settings());
    end.socket->SetListener(&end.listener);
    end.tunnel->OpenSocket(end.socket);
  }

  // Core thread: sends the bytes on the end's stream in spans of 64 KiB.
  static void SendBytes(InProcTunnelEnd& end, std::string_view bytes) {
    for (size_t at = 0; at < bytes.size(); at += 65536) {
      const size_t n = std::min<size_t>(65536, bytes.size() - at);
      ArenaSpan span = end.socket->AllocSpan(n);
      std::memcpy(span.data(), bytes.data() + at, n);
      EXPECT_TRUE(end.socket->Send(std::move(span)));
    }
  }

  void Stop(InProcTunnelEnd& end) {
    OnCore([&] {
      if (end.socket) end.socket->SetListener(nullptr);
      end.tunnel->Close();
      end.socket.reset();
    });
    StopStack(std::move(end.tunnel), [] { SyncWithMessageThread(); });
  }

  void TearDown() override {
    if (a_.tunnel) Stop(a_);
    if (b_.tunnel) Stop(b_);
    MessageThreadTest::TearDown();
  }

  InProcTunnelEnd a_;
  InProcTunnelEnd b_;
  std::shared_ptr<RunContext> context_ = MakeRunContext(MakeDefaultRunContext(SettingsView(g_main_settings)));

 private:
  void MakeEnd(InProcTunnelEnd& end, const PeerID& local, const PeerID& remote) {
    OnCore([&] {
      DataPipe prototype;
      end.tunnel = std::make_unique<TunnelConnection>(prototype, context_, remote, local, 0x03010002, 0, SockAddr());
      auto bottom = std::make_unique<InProcPipe>(nullptr, meeting_);
      if (compress_) {
        auto compressor = std::make_unique<TunnelCompressor>(context_);
        DataPipe::Attach(*compressor, std::move(bottom));
        DataPipe::Attach(*end.tunnel, std::move(compressor));
      } else {
        DataPipe::Attach(*end.tunnel, std::move(bottom));
      }
      end.tunnel->SetIncomingSocketCallback([&end](TunnelConnection*, TunnelledSocket* socket) {
        end.socket = socket->shared_from_this();
        socket->SetListener(&end.listener);
        end.listener.OnData(socket);
      });
    });
  }

  const bool compress_;
  std::shared_ptr<WorkerPool> pool_;
  const SockAddr meeting_ = SockAddr::Parse("10.9.9.9:4567");
};

}  // namespace zuza
