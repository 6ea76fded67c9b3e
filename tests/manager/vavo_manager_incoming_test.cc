// Accepted peer connections and the manager: it takes them while it runs,
// drops the ones still waiting for their first message when the network
// reloads and when it goes, and refuses new ones once its destruction began.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "core/core_listeners.h"
#include "core/core_lock.h"
#include "discovery/tunnel_check_connection.h"
#include "manager/manager_fixture.h"
#include "manager/vavo_manager.h"
#include "net/connection_pool.h"
#include "net/data_pipe.h"
#include "net/incoming_connections.h"
#include "netconfig/network_state.h"
#include "platform/vavo_error.h"

namespace zuza {
namespace manager_incoming_test {

constexpr auto kPatience = std::chrono::seconds(20);

// What reached the bottom of a stack handed in directly.
struct ProbeRecord {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<int> states;
  VAVO_ERROR code = VAVO_ERROR::SE_NO_ERROR;

  bool WaitForClosed() {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, kPatience, [this] { return !states.empty() && states.back() == 3; });
  }
};

class ProbePipe : public DataPipe {
 public:
  explicit ProbePipe(std::shared_ptr<ProbeRecord> record)
      : DataPipe(SockAddr::Parse("127.0.0.1:9"), TRANSPORT::TCP, true), record_(std::move(record)) {}
  void SetState(DataPipe* from, State state, const DataPipeError& error) override {
    {
      std::lock_guard<std::mutex> lock(record_->mutex);
      record_->states.push_back(static_cast<int>(state));
      record_->code = error.code;
    }
    record_->changed.notify_all();
    DataPipe::SetState(from, state, error);
  }

 private:
  std::shared_ptr<ProbeRecord> record_;
};

class ReloadEvents : public VavoCoreListener {
 public:
  void OnNetworkChanged() override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ++changes_;
    }
    changed_.notify_all();
  }
  // Hands a stack in while the manager's destruction runs.
  void OnShutdown() override {
    if (at_shutdown) at_shutdown();
  }
  bool WaitForChange() {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, kPatience, [this] { return changes_ > 0; });
  }

  std::function<void()> at_shutdown;

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int changes_ = 0;
};

class ManagerIncomingTest : public VavoManagerTest {
 protected:
  void SetUp() override {
    VavoManagerTest::SetUp();
    RegisterCoreListener(CoreListenerEntry(&events_, "ReloadEvents"));
  }
  void TearDown() override {
    UnregisterCoreListener(&events_);
    VavoManagerTest::TearDown();
    ConnectionPool::Instance().StopCleanupThread();
  }

  // A stack the listener would have handed over, now waiting in a check
  // connection for its first message.
  std::shared_ptr<ProbeRecord> AddPending() {
    auto probe = std::make_shared<ProbeRecord>();
    OnCore([&] {
      TunnelCheckConnection::ProcessIncoming(std::make_unique<ProbePipe>(probe), true);
      EXPECT_EQ(TunnelCheckConnection::PendingCount(), 1u);
    });
    return probe;
  }

  ReloadEvents events_;
};

TEST_F(ManagerIncomingTest, ANetworkReloadClosesTheConnectionsWaitingForTheirFirstMessage) {
  EXPECT_FALSE(HasIncomingConnectionHandler());
  VavoManager* manager = StartManager();
  EXPECT_TRUE(HasIncomingConnectionHandler());
  std::shared_ptr<ProbeRecord> probe = AddPending();
  {
    CoreLock lock;
    ASSERT_TRUE(manager->ChangeNetwork(NetworkState::ConnectionType::WIRED_NETWORK));
  }
  ASSERT_TRUE(events_.WaitForChange());
  OnCore([] { EXPECT_EQ(TunnelCheckConnection::PendingCount(), 0u); });
  EXPECT_TRUE(probe->WaitForClosed());
}

TEST_F(ManagerIncomingTest, TheManagersEndClosesWaitingConnectionsAndRefusesNewOnes) {
  StartManager();
  AddPending();
  auto late = std::make_shared<ProbeRecord>();
  // Runs under the core lock, after the destruction began.
  events_.at_shutdown = [late] {
    EXPECT_EQ(TunnelCheckConnection::PendingCount(), 0u);
    TunnelCheckConnection::ProcessIncoming(std::make_unique<ProbePipe>(late), true);
  };
  DestroyVavoManager();
  EXPECT_FALSE(HasIncomingConnectionHandler());
  // The core thread has ended: the test reads the pending list in its place.
  CoreLock core_lock;
  EXPECT_EQ(TunnelCheckConnection::PendingCount(), 0u);
  std::lock_guard<std::mutex> lock(late->mutex);
  EXPECT_EQ(late->states, std::vector<int>{3});
  EXPECT_EQ(late->code, VAVO_ERROR::SE_SHUTTING_DOWN);
}

}  // namespace manager_incoming_test
}  // namespace zuza
