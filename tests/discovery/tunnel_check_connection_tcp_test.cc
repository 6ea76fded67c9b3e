// Check connections over loopback TCP with the real encryption layers, the
// real core message thread, network thread and peer listener: an outgoing
// one built by Connect, and the incoming one the listener's stack becomes
// through the installed hand-over, matched to its folder over the share
// registry.

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "codec/benc_dict.h"
#include "core/core_lock.h"
#include "core/run_context.h"
#include "discovery/tunnel_check_connection.h"
#include "discovery/tunnel_check_connection_callback.h"
#include "identity/folder_key.h"
#include "identity/unmanaged_folder_key.h"
#include "identity/vavo_secret.h"
#include "jobs/worker_pool.h"
#include "net/tcp_stack_fixture.h"
#include "settings/settings_view.h"
#include "share_registry/share_registry.h"
#include "support/capture_log.h"
#include "support/scoped_log_mask.h"

namespace zuza {
namespace check_connection_tcp_test {

std::string Encoded(const BencodedDict& dict) {
  const ByteVector bytes = dict.Encode();
  return std::string(bytes.begin(), bytes.end());
}

// What the callbacks saw, in order, across threads.
class EventRecord {
 public:
  void Add(std::string event) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      events_.push_back(std::move(event));
    }
    changed_.notify_all();
  }
  bool WaitFor(const std::function<bool(const std::vector<std::string>&)>& done) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, kPatience, [&] { return done(events_); });
  }
  // True once the event is there. A connection's error ends the wait at
  // once (a refused handshake, say): the event cannot follow it.
  bool WaitForEvent(const std::string& event) {
    bool found = false;
    WaitFor([&](const std::vector<std::string>& events) {
      for (const std::string& e : events) {
        if (e == event) found = true;
        if (found || e.find(" error ") != std::string::npos) return true;
      }
      return false;
    });
    if (!found) ADD_FAILURE() << "no \"" << event << "\" among " << testing::PrintToString(Events());
    return found;
  }
  std::vector<std::string> Events() {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> events_;
};

// Core message thread only.
class TestCallback : public TunnelCheckConnectionCallback {
 public:
  TestCallback(EventRecord& record, std::string name) : record_(record), name_(std::move(name)) {}

  void OnTunnelData(TunnelCheckConnection* connection) override {
    record_.Add(name_ + " data " + std::to_string(connection->buffered_bytes()));
  }
  void OnTunnelMessage(TunnelCheckConnection* connection, const BencodedDict& message) override {
    record_.Add(name_ + " message " + Encoded(message));
    if (on_message) on_message(connection);
  }
  void OnTunnelConnected(TunnelCheckConnection* connection) override {
    record_.Add(name_ + " connected");
    if (on_connected) on_connected(connection);
  }
  void OnTunnelError(TunnelCheckConnection* connection) override {
    record_.Add(name_ + " error " + std::to_string(static_cast<int>(connection->error().code)));
  }

  std::function<void(TunnelCheckConnection*)> on_message;
  std::function<void(TunnelCheckConnection*)> on_connected;

 private:
  EventRecord& record_;
  const std::string name_;
};

// A folder in the registry; with a null callback it takes no connections.
class TestDiscovery final : public ShareRegistryEntry {
 public:
  TestDiscovery(std::shared_ptr<FolderKey> key, TunnelCheckConnectionCallback* callback)
      : key_(std::move(key)), callback_(callback) {
    ShareRegistry::Get().Add(this);
  }
  ~TestDiscovery() override { ShareRegistry::Get().Remove(this); }
  TestDiscovery(const TestDiscovery&) = delete;
  TestDiscovery& operator=(const TestDiscovery&) = delete;

  std::shared_ptr<FolderKey> GetFolderKey() const override { return key_; }
  TunnelCheckConnectionCallback* GetTunnelCheckConnectionCallback() override { return callback_; }

 private:
  std::shared_ptr<FolderKey> key_;
  TunnelCheckConnectionCallback* callback_;
};

// The bottom of a stack handed in directly: keeps what was passed down.
struct ProbeRecord {
  std::mutex mutex;
  std::vector<int> states;
  VAVO_ERROR code = VAVO_ERROR::SE_NO_ERROR;
};

class ProbePipe : public DataPipe {
 public:
  explicit ProbePipe(std::shared_ptr<ProbeRecord> record)
      : DataPipe(Loopback(9), TRANSPORT::TCP, true), record_(std::move(record)) {}
  void SetState(DataPipe* from, State state, const DataPipeError& error) override {
    {
      std::lock_guard<std::mutex> lock(record_->mutex);
      record_->states.push_back(static_cast<int>(state));
      record_->code = error.code;
    }
    DataPipe::SetState(from, state, error);
  }

 private:
  std::shared_ptr<ProbeRecord> record_;
};

class CheckConnectionTcpTest : public TcpStackTest {
 protected:
  CheckConnectionTcpTest() {
    pool_ = std::make_shared<WorkerPool>(2);
    // The core thread registers its completion queue with the pool as it
    // starts, and stops the pool as it ends.
    GetVavoMessageThread()->AttachWorkerPool(pool_);
    context_->set_worker_pool(pool_);
    std::optional<std::string> secret = VavoSecret::GenerateReadWrite();
    if (secret) folder_ = UnmanagedFolderKey::Create(*secret);
  }

  void SetUp() override {
    ASSERT_TRUE(folder_);
    TcpStackTest::SetUp();
    {
      // The core message thread runs already: the handler changes under the
      // core lock.
      CoreLock core_lock;
      TunnelCheckConnection::InstallIncomingHandler(context_, [this] { return destroying_.load(); });
    }
    OnNetwork([this] {
      listener_ = new PeerListenConnection();
      if (listener_->ListenOn(Loopback(0)) && listener_->fd() >= 0) {
        port_ = static_cast<uint16_t>(listener_->GetLocalPort());
      }
    });
    ASSERT_NE(port_, 0);
  }

  void TearDown() override {
    OnCore([this] {
      for (const auto& connection : connections_) connection->Close();
      TunnelCheckConnection::CloseAllPending();
      connections_.clear();
    });
    // The releases Close deferred run on this pass.
    SyncWithMessageThread();
    {
      CoreLock core_lock;
      TunnelCheckConnection::RemoveIncomingHandler();
    }
    TcpStackTest::TearDown();
    GetVavoMessageThread()->AttachWorkerPool(nullptr);
  }

  // An outgoing check connection to the listener, kept by the fixture.
  void ConnectOut(TestCallback& callback) { ConnectOut(callback, folder_); }
  void ConnectOut(TestCallback& callback, const std::shared_ptr<FolderKey>& folder) {
    OnCore([&] {
      DataPipe prototype;
      std::shared_ptr<TunnelCheckConnection> connection = ConnectionPool::Instance().MakeConnectionInt(
          new TunnelCheckConnection(prototype, context_, &callback, folder, remote_peer_));
      connections_.push_back(connection);
      connection->Connect(Loopback(port_), TRANSPORT::TCP, true);
    });
  }

  // Runs on the core thread until the condition holds there.
  bool WaitOnCore(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (std::chrono::steady_clock::now() < deadline) {
      bool met = false;
      OnCore([&] { met = condition(); });
      if (met) return true;
      SyncWithMessageThread();
    }
    return false;
  }

  size_t PendingOnCore() {
    size_t n = 0;
    OnCore([&] { n = TunnelCheckConnection::PendingCount(); });
    return n;
  }

  static BencodedDict ConnectMessage() {
    BencodedDict message;
    message.SetText("m", "tunnel_connect");
    message.SetText("v", "3.1.2");
    message.SetText("p", "ABCDEFGHIJKLMNOPQRST");
    message.SetInt("ifp", 100);
    message.SetInt("encryption_required", 1);
    return message;
  }
  static BencodedDict AcceptMessage() {
    BencodedDict message;
    message.SetText("m", "tunnel_accept");
    message.SetText("v", "3.1.2");
    message.SetText("p", "TSRQPONMLKJIHGFEDCBA");
    message.SetInt("encryption_required", 1);
    return message;
  }

  std::shared_ptr<WorkerPool> pool_;
  std::shared_ptr<RunContext> context_ = MakeRunContext(MakeDefaultRunContext(SettingsView(g_main_settings)));
  std::shared_ptr<FolderKey> folder_;
  PeerID remote_peer_ = PeerID::FromString("20000000000000000000000000000000000077AA");
  std::atomic<bool> destroying_{false};
  uint16_t port_ = 0;
  std::vector<std::shared_ptr<TunnelCheckConnection>> connections_;  // core thread
};

TEST_F(CheckConnectionTcpTest, TheFirstExchangeReachesTheFirstDiscoveryOfTheProvedFolder) {
  // How the connecting side writes its framed message: whole, or one byte
  // per write (each its own encrypted record), the length split too.
  const std::vector<std::pair<const char*, bool>> cases = {{"one write", false}, {"byte by byte", true}};
  for (const auto& [name, bytewise] : cases) {
    SCOPED_TRACE(name);
    // The lambdas below capture it: a structured binding is no variable to
    // clang 14's captures.
    const bool byte_by_byte = bytewise;
    ScopedLogMask mask(0x10000001);
    CaptureLog log;
    EventRecord record;
    TestCallback first(record, "first");
    TestCallback second(record, "second");
    TestCallback out(record, "out");
    TestDiscovery listed_first(folder_, &first);
    TestDiscovery listed_second(folder_, &second);
    const std::string connect = Encoded(ConnectMessage());
    const std::string accept = Encoded(AcceptMessage());
    // An earlier test's incoming connection may still wait in the process's
    // pending list: this exchange leaves none of its own there.
    size_t pending_before = 0;
    OnCore([&] { pending_before = TunnelCheckConnection::PendingCount(); });

    std::shared_ptr<TunnelCheckConnection> taken;
    first.on_message = [&](TunnelCheckConnection* connection) {
      taken = TunnelCheckConnection::TakePending(connection);
      record.Add(taken ? "taken" : "not pending");
      connection->SendMessage(AcceptMessage());
    };
    out.on_connected = [&](TunnelCheckConnection* connection) {
      if (!byte_by_byte) {
        connection->SendMessage(ConnectMessage());
        return;
      }
      const ByteVector body = ConnectMessage().Encode();
      std::string frame = {0, 0, 0, static_cast<char>(body.size())};
      frame.append(body.begin(), body.end());
      for (char byte : frame) connection->lower()->Write(connection, SpanOfText(std::string(1, byte)));
    };
    ConnectOut(out);

    ASSERT_TRUE(record.WaitForEvent("out message " + accept));
    EXPECT_EQ(record.Events(),
              (std::vector<std::string>{"out connected", "first message " + connect, "taken", "out message " + accept}));
    OnCore([&] {
      EXPECT_LE(TunnelCheckConnection::PendingCount(), pending_before);
      ASSERT_TRUE(taken);
      EXPECT_EQ(taken->callback(), &first);
      EXPECT_FALSE(taken->IsOutgoing());
      EXPECT_TRUE(taken->GetDstAddr().IsLoopback());
      connections_.push_back(taken);
    });
    EXPECT_TRUE(log.Contains("]: Searching for discovery[")) << "no search line";
    EXPECT_TRUE(log.Contains(" - incoming connection from 127.0.0.1:")) << "no address in the search line";
    EXPECT_TRUE(log.Contains("] [77AA]: Connect to 127.0.0.1:" + std::to_string(port_) + " via TCP"));
    EXPECT_TRUE(log.Contains("] [0000]: created incoming"));
    // The stacks go before the discoveries and callbacks they name.
    OnCore([&] {
      for (const auto& connection : connections_) connection->Close();
      connections_.clear();
    });
    SyncWithMessageThread();
  }
}

TEST_F(CheckConnectionTcpTest, TheAnswerAndTheTunnelBytesBehindItArriveInOrder) {
  EventRecord record;
  TestCallback in(record, "in");
  TestCallback out(record, "out");
  TestDiscovery listed(folder_, &in);
  const std::string tunnel_bytes = "tunnel frames follow the answer";
  in.on_message = [&](TunnelCheckConnection* connection) {
    // The answer and the tunnel's first bytes in one write.
    const ByteVector body = AcceptMessage().Encode();
    std::string bytes = {0, 0, 0, static_cast<char>(body.size())};
    bytes.append(body.begin(), body.end());
    bytes += tunnel_bytes;
    connection->lower()->Write(connection, SpanOfText(bytes));
    connections_.push_back(TunnelCheckConnection::TakePending(connection));
  };
  out.on_connected = [&](TunnelCheckConnection* connection) { connection->SendMessage(ConnectMessage()); };
  // What follows the answer is the tunnel's: the owner hands the connection
  // over as the answer arrives, so later bytes are only buffered.
  out.on_message = [&](TunnelCheckConnection* connection) { connection->HandOver(&out, 100, SockAddr()); };
  ConnectOut(out);
  ASSERT_TRUE(record.WaitForEvent("out message " + Encoded(AcceptMessage())));
  ASSERT_TRUE(WaitOnCore([&] { return connections_.front()->buffered_bytes() == tunnel_bytes.size(); }));
  OnCore([&] {
    const ByteVector rest = connections_.front()->TakeBufferedBytes();
    EXPECT_EQ(std::string(rest.begin(), rest.end()), tunnel_bytes);
  });
}

TEST_F(CheckConnectionTcpTest, AFolderWithoutADiscoveryClosesTheConnectionWithoutAnErrorMessage) {
  EventRecord record;
  TestCallback out(record, "out");
  // The key is known, so the handshake succeeds, but nothing takes it.
  TestDiscovery listed(folder_, nullptr);
  out.on_connected = [&](TunnelCheckConnection* connection) { connection->SendMessage(ConnectMessage()); };
  ConnectOut(out);
  ASSERT_TRUE(record.WaitFor([](const std::vector<std::string>& events) {
    for (const std::string& e : events) {
      if (e.rfind("out error", 0) == 0 || e == "out message de") return true;
    }
    return false;
  }));
  for (const std::string& event : record.Events()) {
    EXPECT_EQ(event.find("5:error"), std::string::npos) << event;
  }
  EXPECT_EQ(PendingOnCore(), 0u);
}

TEST_F(CheckConnectionTcpTest, AConnectionWithoutAnEncryptionHandlerFailsInsteadOfGoingOutInClear) {
  EventRecord record;
  TestCallback out(record, "out");
  out.on_connected = [&](TunnelCheckConnection* connection) { connection->SendMessage(ConnectMessage()); };
  // No folder key: no handler can be made for the connection, and the
  // stack the builder made is dropped unused.
  ConnectOut(out, nullptr);
  EXPECT_EQ(record.Events(), std::vector<std::string>{"out error " +
                                                      std::to_string(static_cast<int>(VAVO_ERROR::SE_ENC_UNKNOWN_ERROR))});
  OnCore([&] {
    EXPECT_EQ(connections_.back()->lower(), nullptr);
    EXPECT_EQ(connections_.back()->state(), DataPipe::State::kFailed);
  });
}

TEST_F(CheckConnectionTcpTest, PendingConnectionsCloseWhenAllPendingAreClosed) {
  UniqueFd client = PlainConnect(port_);
  ASSERT_TRUE(WaitOnCore([] { return TunnelCheckConnection::PendingCount() == 1; }));
  OnCore([] { TunnelCheckConnection::CloseAllPending(); });
  EXPECT_EQ(PendingOnCore(), 0u);
  EXPECT_TRUE(ReadToEnd(client.Get()).second) << "the connection was not closed";
}

TEST_F(CheckConnectionTcpTest, AcceptedStacksAreRefusedWhileTheOwnerGoesOrTheNetworkReloads) {
  struct Case {
    const char* name;
    std::function<void()> begin;
    std::function<void()> end;
    VAVO_ERROR code;
  };
  const std::vector<Case> cases = {
      {"destruction begun", [this] { destroying_ = true; }, [this] { destroying_ = false; },
       VAVO_ERROR::SE_SHUTTING_DOWN},
      {"connection pool disabled", [] { ConnectionPool::Instance().SetEnabled(false); },
       [] { ConnectionPool::Instance().SetEnabled(true); }, VAVO_ERROR::SE_NO_ERROR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.begin();
    auto probe = std::make_shared<ProbeRecord>();
    OnCore([&] {
      TunnelCheckConnection::ProcessIncoming(std::make_unique<ProbePipe>(probe), true);
      EXPECT_EQ(TunnelCheckConnection::PendingCount(), 0u);
    });
    // Through the encryption layer the close goes down behind its jobs.
    EXPECT_TRUE(WaitOnCore([&] {
      std::lock_guard<std::mutex> lock(probe->mutex);
      return !probe->states.empty();
    }));
    {
      std::lock_guard<std::mutex> lock(probe->mutex);
      EXPECT_EQ(probe->states, std::vector<int>{3});
      EXPECT_EQ(probe->code, c.code);
    }
    // A real accepted connection goes the same way, without a byte read.
    UniqueFd client = PlainConnect(port_);
    EXPECT_TRUE(ReadToEnd(client.Get()).second) << "the connection was not closed";
    EXPECT_EQ(PendingOnCore(), 0u);
    c.end();
  }
}

}  // namespace check_connection_tcp_test
}  // namespace zuza
