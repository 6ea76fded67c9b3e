// The manager's torrent controller: made with the manager and found through
// every run context it hands out, ticked by the seconds tick, unloaded by a
// global stop, counted as activity, and emptied before shutdown ends.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/log.h"
#include "core/core_lock.h"
#include "core/message_thread.h"
#include "core/run_context.h"
#include "files_controller/vavo_files_controller.h"
#include "manager/manager_fixture.h"
#include "manager/pause_reasons.h"
#include "manager/test_secret.h"
#include "manager/vavo_manager.h"
#include "net/network_thread.h"
#include "support/fake_clock.h"
#include "support/scoped_log_mask.h"
#include "torrent/test_torrent.h"
#include "torrent/torrent_controller.h"
#include "transfer/base_transfer.h"
#include "transfer/folder_create_params.h"
#include "transfer/folder_state.h"

namespace zuza {

namespace {

// A started manager whose clock stands still, so only the test ticks it.
class ManagerTorrentsTest : public VavoManagerTest {
 protected:
  void SetUp() override {
    VavoManagerTest::SetUp();
    if (IsSkipped()) return;
    manager_ = StartManager();
  }

  // A loaded torrent; the pointer stays valid until the controller deletes
  // it, which the torrent reports in destroyed_.
  TestTorrent* Load(const std::string& name) {
    auto torrent = std::make_unique<TestTorrent>(nullptr);
    torrent->name = name;
    torrent->state = BaseTorrentFile::State::kSeed;
    TestTorrent* raw = torrent.get();
    raw->on_destroy = [this] { destroyed_.fetch_add(1); };
    CoreLock lock;
    manager_->GetTorrentController().AddTorrent(std::move(torrent));
    return raw;
  }

  FakeClock clock_;
  VavoManager* manager_ = nullptr;
  std::atomic<int> destroyed_{0};
};

TEST_F(ManagerTorrentsTest, EveryRunContextFindsTheOneController) {
  const std::shared_ptr<RunContext>& context = manager_->GetRunContext();
  EXPECT_EQ(context->torrent_controller().get(), &manager_->GetTorrentController());
  // A copy handed out later, as folders get theirs.
  const std::shared_ptr<RunContext> copy = MakeRunContext(*context);
  EXPECT_EQ(copy->torrent_controller().get(), &manager_->GetTorrentController());
  DestroyVavoManager();
  EXPECT_EQ(copy->torrent_controller(), nullptr) << "the manager owned it";
}

TEST_F(ManagerTorrentsTest, TheSecondsTickTicksTheLoadedTorrents) {
  TestTorrent* torrent = Load("ticked");
  CoreLock lock;
  const int before = torrent->ticks;
  manager_->SecondsTick();
  EXPECT_EQ(torrent->ticks, before + 1);
  // A removed torrent without references goes with the next tick.
  torrent->removed = true;
  manager_->SecondsTick();
  EXPECT_EQ(destroyed_.load(), 1);
  EXPECT_EQ(manager_->GetTorrentController().GetTorrentCount(), 0u);
}

TEST_F(ManagerTorrentsTest, ALoadedTorrentCountsAsActivity) {
  TestTorrent* torrent = Load("busy");
  CoreLock lock;
  manager_->UpdateVavoStatus();
  EXPECT_TRUE(manager_->IsSyncing());
  torrent->removed = true;
  manager_->GetTorrentController().TryDelete(torrent);
  manager_->UpdateVavoStatus();
  EXPECT_FALSE(manager_->IsSyncing());
}

TEST_F(ManagerTorrentsTest, StoppingAllTransfersUnloadsEveryTorrent) {
  TestTorrent* first = Load("first");
  TestTorrent* second = Load("second");
  manager_->Stop(SuspendState::Source::kUser, 0);
  CoreLock lock;
  EXPECT_EQ(first->remove_reasons, std::vector<std::string>{"unload all"});
  EXPECT_EQ(second->remove_reasons, std::vector<std::string>{"unload all"});
}

// A torrent held by work that completes on the core message thread: the
// shutdown unloads it, then keeps ticking, with the core lock let go, until
// that work has let go of it and the torrent has been deleted.
TEST_F(ManagerTorrentsTest, ShutdownWaitsForTheLastTorrentToGo) {
  TestTorrent* held = Load("held");
  TestTorrent* idle = Load("idle");
  std::vector<std::string> held_reasons;
  int held_ticks = 0;
  bool deleted_under_core_lock = false;
  {
    CoreLock lock;
    held->AddRef();
    held->on_destroy = [this, held, &held_ticks, &deleted_under_core_lock] {
      held_ticks = held->ticks;
      deleted_under_core_lock = IsCoreLockedByCurrentThread();
      destroyed_.fetch_add(1);
    };
    held->on_remove = [held, &held_reasons] {
      held_reasons = held->remove_reasons;
      PostCallbackToMessageThread([held] { held->Release(); });
    };
  }
  (void)idle;
  DestroyVavoManager();
  EXPECT_EQ(destroyed_.load(), 2);
  EXPECT_EQ(held_reasons, std::vector<std::string>{"unload all"});
  // Deleted by a tick of the shutdown, not by the controller's own end, after
  // a first tick that found it still held.
  EXPECT_TRUE(deleted_under_core_lock);
  EXPECT_GE(held_ticks, 2);
}

// By the time the shutdown unloads the torrents, no folder takes or gives
// data any more and every files controller has stopped.
TEST_F(ManagerTorrentsTest, ShutdownStopsTheFoldersBeforeTheTorrents) {
  BaseTransfer* folder = nullptr;
  {
    CoreLock lock;
    FolderCreateParams params;
    params.path = dir_.MakeDirs("folder");
    params.secret = kSecretA;
    VAVO_ERROR error = VAVO_ERROR::SE_NO_ERROR;
    folder = manager_->AddFolder(std::move(params), &error);
    ASSERT_NE(folder, nullptr);
  }
  ASSERT_TRUE(WaitUnderLock([&] { return folder->GetFilesController() && folder->GetFilesController()->IsInitialized(); }));
  TestTorrent* torrent = Load("held");
  bool folder_quiet = false;
  {
    CoreLock lock;
    torrent->on_remove = [folder, &folder_quiet] {
      const FolderState& state = *folder->GetFolderState();
      folder_quiet = !state.CanDownload() && !state.CanUpload() && folder->GetFilesController()->IsStopped();
    };
  }
  DestroyVavoManager();
  EXPECT_TRUE(folder_quiet);
}

// The manager's shutdown empties the torrent list first; only then does the
// torrent session release its port mappings, close the listeners and stop
// the network thread. In a namespace of its own: the start binds the
// listeners to the unspecified address.
TEST_F(VavoManagerTest, TheTorrentsGoBeforeTheSessionStopsTheNetwork) {
  ScopedLogMask mask(1);
  VavoManager* manager = StartManager();
  ASSERT_NE(manager, nullptr);
  EXPECT_TRUE(IsNetworkThreadRunning()) << "no network thread after the start";
  auto torrent = std::make_unique<TestTorrent>(nullptr);
  torrent->state = BaseTorrentFile::State::kSeed;
  torrent->on_destroy = [] { LogLine("test torrent deleted"); };
  {
    CoreLock lock;
    manager->GetTorrentController().AddTorrent(std::move(torrent));
  }
  DestroyVavoManager();
  EXPECT_FALSE(IsNetworkThreadRunning()) << "the network thread outlived the manager";
  const std::vector<std::string> lines = log_.Lines();
  auto index_of = [&lines](const char* text) {
    for (size_t i = 0; i < lines.size(); ++i) {
      if (lines[i].find(text) != std::string::npos) return static_cast<int>(i);
    }
    return -1;
  };
  const int deleted = index_of("test torrent deleted");
  const int done = index_of("Torrent session shutdown: done waiting");
  const int stopping = index_of("Stopping network threads");
  EXPECT_GE(deleted, 0);
  EXPECT_GT(done, deleted);
  EXPECT_GT(stopping, done);
}

}  // namespace

}  // namespace zuza
