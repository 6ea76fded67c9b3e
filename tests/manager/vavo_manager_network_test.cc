// Network changes through the manager: one reload at a time, transfers
// stopped while it runs, and the change message of the core thread.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/log.h"
#include "core/core_listeners.h"
#include "core/core_lock.h"
#include "core/core_state.h"
#include "core/message_thread.h"
#include "lan_discovery/lan_discovery.h"
#include "manager/manager_fixture.h"
#include "manager/network_change_message.h"
#include "manager/vavo_manager.h"
#include "net/connection_pool.h"
#include "netconfig/network_state.h"
#include "platform/monotonic_clock.h"
#include "platform/vavo_error.h"
#include "port_mapping/vavo_network_change_thread_message.h"
#include "settings/settings_values.h"
#include "support/fake_clock.h"
#include "support/scoped_log_mask.h"
#include "transfer/folder_state.h"
#include "transfer/test_transfer.h"

namespace zuza {

namespace {

using Type = NetworkState::ConnectionType;

constexpr char kAboutToReload[] = "We are about network reload";
constexpr char kReloaded[] = "Network reloaded";

// Counts the finished reloads, for a test waiting on the core thread.
class NetworkEvents : public VavoCoreListener {
 public:
  void OnNetworkChanged() override {
    std::lock_guard<std::mutex> lock(mutex_);
    ++changes_;
    changed_.notify_all();
  }
  bool WaitForChanges(int count) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return changes_ >= count; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int changes_ = 0;
};

class NetworkChangeTest : public VavoManagerTest {
 protected:
  void SetUp() override {
    VavoManagerTest::SetUp();
    RegisterCoreListener(CoreListenerEntry(&events_, "NetworkEvents"));
  }
  void TearDown() override {
    UnregisterCoreListener(&events_);
    VavoManagerTest::TearDown();
    NetworkState::GetCurrent().ssid.clear();
  }

  // The reload lines of the log, in order.
  std::vector<std::string> ReloadLines() const {
    std::vector<std::string> found;
    for (const std::string& line : log_.Lines()) {
      if (line.find(kAboutToReload) != std::string::npos) found.push_back(kAboutToReload);
      if (line.find(kReloaded) != std::string::npos) found.push_back(kReloaded);
    }
    return found;
  }

  NetworkEvents events_;
};

TEST_F(NetworkChangeTest, TwoQuickChangesRunOneAfterTheOther) {
  ScopedLogMask mask(kLogCore);
  VavoManager* manager = StartManager();
  log_.Clear();
  {
    // Both asked for within one pass of the core thread.
    CoreLock lock;
    manager->ScheduleNetworkChange(Type::WIRED_NETWORK);
    manager->ScheduleNetworkChange(Type::WIRED_NETWORK);
    EXPECT_TRUE(manager->IsNetworkReloading());
    EXPECT_FALSE(manager->AreTransfersAllowed()) << "transfers stop while the network reloads";
  }
  ASSERT_TRUE(events_.WaitForChanges(2));
  CoreLock lock;
  EXPECT_EQ(ReloadLines(), (std::vector<std::string>{kAboutToReload, kReloaded, kAboutToReload, kReloaded}));
  EXPECT_FALSE(manager->IsNetworkReloading());
  EXPECT_TRUE(manager->GetStopSources().IsEmpty());
  EXPECT_TRUE(manager->AreTransfersAllowed());
}

TEST_F(NetworkChangeTest, AChangeWaitingForAReloadRetriesOnATimerNotEveryPass) {
  // The core thread's timers read this clock: a retry falls due only when
  // the test moves it. It starts at the real time: the process's core
  // thread has ticked its timers by the real clock so far.
  FakeClock clock(GetMonotonicMicroseconds() * 1000);
  ScopedLogMask mask(kLogCore);
  VavoManager* manager = StartManager();
  log_.Clear();
  {
    CoreLock lock;
    manager->ScheduleNetworkChange(Type::WIRED_NETWORK);
    manager->ScheduleNetworkChange(Type::WIRED_NETWORK);
  }
  ASSERT_TRUE(events_.WaitForChanges(1));
  // Several passes of the core thread after the reload ended.
  for (int pass = 0; pass < 3; ++pass) {
    std::promise<void> done;
    ASSERT_EQ(PostCallbackToMessageThread([&done] { done.set_value(); }), 1);
    done.get_future().wait();
  }
  {
    CoreLock lock;
    EXPECT_EQ(ReloadLines(), (std::vector<std::string>{kAboutToReload, kReloaded}));
  }
  clock.AdvanceMilliseconds(10);
  ASSERT_EQ(PostCallbackToMessageThread([] {}), 1);  // wakes the thread
  ASSERT_TRUE(events_.WaitForChanges(2));
  CoreLock lock;
  EXPECT_EQ(ReloadLines(), (std::vector<std::string>{kAboutToReload, kReloaded, kAboutToReload, kReloaded}));
}

// A change to a connected type forgets the LAN flags, so the sockets come
// back with the next ping on the new interfaces; losing the network leaves
// them. Both address families are off meanwhile: a wrong build would make
// no socket on the host's interfaces, yet still show as built.
TEST_F(NetworkChangeTest, AConnectedTypeStopsLanDiscoveryAndNoNetworkLeavesIt) {
  struct Restore {
    ~Restore() {
      LANDiscovery::Instance().Stop();
      g_main_settings.net_disable_ipv4.store(0);
      g_main_settings.net_disable_ipv6.store(0);
    }
  } restore;
  g_main_settings.net_disable_ipv4.store(1);
  g_main_settings.net_disable_ipv6.store(1);
  VavoManager* manager = StartManager();
  LANDiscovery& lan = LANDiscovery::Instance();
  lan.AddFlags(kLanMulticast | kLanBroadcast, false);
  {
    CoreLock lock;
    ASSERT_TRUE(manager->ChangeNetwork(Type::NO_NETWORK));
  }
  ASSERT_TRUE(events_.WaitForChanges(1));
  EXPECT_EQ(lan.flags(), kLanMulticast | kLanBroadcast);
  EXPECT_FALSE(lan.IsInitialised());
  {
    CoreLock lock;
    ASSERT_TRUE(manager->ChangeNetwork(Type::WIRED_NETWORK));
  }
  ASSERT_TRUE(events_.WaitForChanges(2));
  EXPECT_EQ(lan.flags(), 0);
  EXPECT_FALSE(lan.IsInitialised()) << "no flag left: the reload builds nothing";
}

TEST_F(NetworkChangeTest, NoNetworkKeepsTransfersStoppedUntilANetworkIsBack) {
  VavoManager* manager = StartManager();
  std::shared_ptr<TestTransfer> folder;
  {
    CoreLock lock;
    folder = std::make_shared<TestTransfer>(*manager->GetRunContext());
    ASSERT_TRUE(manager->RegisterTransfer(folder));
    ASSERT_TRUE(manager->ChangeNetwork(Type::NO_NETWORK));
    EXPECT_FALSE(manager->ChangeNetwork(Type::WIRED_NETWORK)) << "refused while a reload runs";
    EXPECT_FALSE(ConnectionPool::Instance().enabled()) << "no connection is made during a reload";
  }
  ASSERT_TRUE(events_.WaitForChanges(1));
  {
    CoreLock lock;
    EXPECT_FALSE(manager->IsNetworkReloading());
    EXPECT_TRUE(ConnectionPool::Instance().enabled());
    EXPECT_TRUE(manager->GetStopSources().Has(static_cast<int32_t>(SuspendState::Source::kNetworkReload)));
    EXPECT_TRUE(folder->GetFolderState()->IsStopped());
    EXPECT_NE(manager->GetCoreState().GetError(VAVO_ERROR::SE_NO_NETWORK), nullptr);
    ASSERT_TRUE(manager->ChangeNetwork(Type::WIRED_NETWORK));
  }
  ASSERT_TRUE(events_.WaitForChanges(2));
  CoreLock lock;
  EXPECT_TRUE(manager->GetStopSources().IsEmpty());
  EXPECT_FALSE(folder->GetFolderState()->IsStopped());
  EXPECT_EQ(manager->GetCoreState().GetError(VAVO_ERROR::SE_NO_NETWORK), nullptr);
}

TEST_F(NetworkChangeTest, ChangeMessageReloadsWithTheCurrentType) {
  ScopedLogMask mask(kLogCore);
  VavoManager* manager = StartManager();
  log_.Clear();
  PostNetworkChange(Type::NO_NETWORK);
  ASSERT_TRUE(events_.WaitForChanges(1));
  PostNetworkChange(static_cast<Type>(7));
  ASSERT_TRUE(events_.WaitForChanges(2));
  CoreLock lock;
  EXPECT_TRUE(log_.Contains("Posting message to change network to NO_NETWORK"));
  EXPECT_TRUE(log_.Contains("Got network change event (suggested type: NO_NETWORK)"));
  EXPECT_TRUE(log_.Contains("Posting message to change network to UNKNOWN"));
  EXPECT_TRUE(log_.Contains("Got network change event (suggested type: UNKNOWN)"));
  // The reload ran with the current type (a wired network): the transfers
  // were started again.
  EXPECT_TRUE(manager->GetStopSources().IsEmpty());
  EXPECT_EQ(NetworkState::GetCurrent().type, Type::WIRED_NETWORK);
}

// The interface watcher's message reaches the manager once it started, and
// nothing after it stopped.
TEST_F(NetworkChangeTest, TheWatchersMessageBecomesANetworkChange) {
  ScopedLogMask mask(kLogCore);
  StartManager();
  log_.Clear();
  ASSERT_EQ(PostThreadMessage(std::make_unique<VavoNetworkChangeThreadMessage>(Type::WIRED_NETWORK)), 1);
  ASSERT_TRUE(events_.WaitForChanges(1));
  EXPECT_TRUE(log_.Contains("Posting message to change network to WIRED_NETWORK"));
  EXPECT_TRUE(log_.Contains("Got network change event (suggested type: WIRED_NETWORK)"));

  DestroyVavoManager();
  log_.Clear();
  VavoNetworkChangeThreadMessage(Type::NO_NETWORK).Run();
  EXPECT_FALSE(log_.Contains("Posting message to change network"));
}

TEST_F(NetworkChangeTest, ChangeBeforeTheStateIsLoadedOnlyLogsAndTakesTheSsid) {
  ScopedLogMask mask(kLogCore);
  CreateVavoManager();
  NetworkState suggested;
  suggested.type = Type::NO_NETWORK;
  suggested.ssid = "cafe";
  NetworkChangedMessage(suggested).Run();
  EXPECT_TRUE(log_.Contains("Got network change event (suggested type: NO_NETWORK)"));
  EXPECT_FALSE(log_.Contains(kAboutToReload));
  EXPECT_EQ(NetworkState::GetCurrent().ssid, "cafe");
  EXPECT_FALSE(GetVavoManager()->IsNetworkReloading());
}

}  // namespace

}  // namespace zuza
