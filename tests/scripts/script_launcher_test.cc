// ScriptLauncher on the real core message thread and disk I/O: the limit on
// running scripts, the queue that reuses the pools of finished scripts, and
// the removal of the pools once nothing waits.

#include "scripts/script_launcher.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "core/message_thread_fixture.h"
#include "core/run_context.h"
#include "diskio/disk_io.h"
#include "jobs/job_test_support.h"
#include "platform/unique_fd.h"
#include "scripts/execute_script_job.h"
#include "settings/settings_registry.h"
#include "settings/settings_values.h"
#include "settings/settings_view.h"
#include "settings/transfer_settings.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace zuza {

namespace {

using jobs_test::Condition;

class ScriptLauncherTest : public MessageThreadTest {
 protected:
  void SetUp() override {
    RegisterSettings(settings_.get());
    disk_io_ = std::make_shared<DiskIO>(settings_, SettingsView(g_main_settings));
    GetVavoMessageThread()->AttachDiskIO(disk_io_);
    MessageThreadTest::SetUp();
    RunContext context{SettingsView(g_main_settings)};
    context.set_settings(settings_);
    context.set_disk_io(disk_io_);
    launcher_ = std::make_unique<ScriptLauncher>(MakeRunContext(context));
  }

  void TearDown() override {
    OnCore([&] { launcher_.reset(); });
    MessageThreadTest::TearDown();
    disk_io_.reset();
    g_main_settings.max_running_scripts.store(saved_limit_);
  }

  // A fifo the script blocks on until Open writes a line to it.
  std::string MakeGate(const std::string& name) {
    const std::string path = dir_.Path(name);
    EXPECT_EQ(mkfifo(path.c_str(), 0600), 0);
    return path;
  }
  static void Open(const std::string& gate) {
    UniqueFd fd(open(gate.c_str(), O_WRONLY));
    ASSERT_TRUE(fd.IsValid());
    ASSERT_EQ(write(fd.Get(), "\n", 1), 1);
  }

  // Launches a job named name on the core thread; its start and end are
  // noted in started_ and finished_ (with the pool it ran on).
  void Launch(const std::string& name, const std::string& script) {
    ExecuteScriptJobPtr job(
        new ExecuteScriptJob(ScriptDescriptor{script, "/bin/sh", ""}, dir_.path(), false, name, {}));
    connections_.push_back(job->Started.Connect([this, name](IScriptControl*) {
      notes_.Update([&] {
        started_.push_back(name);
        ++running_now_;
        max_running_ = std::max(max_running_, running_now_);
      });
    }));
    ExecuteScriptJob* raw = job.get();
    connections_.push_back(job->Finished.Connect([this, name, raw](int32_t result) {
      EXPECT_EQ(result, 0) << name;
      notes_.Update([&] {
        finished_.push_back(name);
        pools_.push_back(raw->pool_id());
        --running_now_;
      });
    }));
    OnCore([&] { launcher_->LaunchScript(std::move(job)); });
  }

  bool WaitForStarts(size_t n) {
    return notes_.WaitUntil([&] { return started_.size() >= n; });
  }
  bool WaitForFinishes(size_t n) {
    return notes_.WaitUntil([&] { return finished_.size() >= n; });
  }
  // The removals are posted by the completions: one more pass has run them.
  bool PoolExists(int64_t pool) {
    SyncWithMessageThread();
    return disk_io_->WakeDrivePool(pool);
  }

  const int32_t saved_limit_ = g_main_settings.max_running_scripts.load();
  std::shared_ptr<TransferSettings> settings_ = std::make_shared<TransferSettings>(nullptr);
  std::shared_ptr<DiskIO> disk_io_;
  std::unique_ptr<ScriptLauncher> launcher_;
  TempDir dir_;
  TempDir tmp_;
  ScopedEnv tmpdir_env_{"TMPDIR", tmp_.path().c_str()};
  Condition notes_;
  std::vector<std::string> started_;
  std::vector<std::string> finished_;
  std::vector<int64_t> pools_;
  int running_now_ = 0;
  int max_running_ = 0;
  std::vector<ScopedConnection> connections_;
};

TEST_F(ScriptLauncherTest, LimitQueuesJobsThatThenRunInOrderOnTheFreedPool) {
  g_main_settings.max_running_scripts.store(2);
  const std::string gate1 = MakeGate("gate1");
  const std::string gate2 = MakeGate("gate2");
  Launch("first", "read x < '" + gate1 + "'");
  Launch("second", "read x < '" + gate2 + "'");
  for (const char* name : {"third", "fourth", "fifth"}) Launch(name, "true");
  ASSERT_TRUE(WaitForStarts(2));
  OnCore([&] {
    EXPECT_EQ(launcher_->running(), 2);
    EXPECT_EQ(launcher_->pending(), 3u);
  });

  // The queued three follow one another on the first script's pool while
  // the second still runs.
  Open(gate1);
  ASSERT_TRUE(WaitForFinishes(4));
  Open(gate2);
  ASSERT_TRUE(WaitForFinishes(5));
  {
    std::lock_guard<std::mutex> lock(notes_.mutex());
    EXPECT_EQ(max_running_, 2);
    EXPECT_EQ(std::vector<std::string>(started_.begin() + 2, started_.end()),
              (std::vector<std::string>{"third", "fourth", "fifth"}));
    EXPECT_EQ(finished_, (std::vector<std::string>{"first", "third", "fourth", "fifth", "second"}));
    EXPECT_EQ(std::set<int64_t>(pools_.begin(), pools_.end() - 1), std::set<int64_t>{pools_[0]});
    EXPECT_NE(pools_[4], pools_[0]);
  }
  EXPECT_FALSE(PoolExists(pools_[0]));
  EXPECT_FALSE(PoolExists(pools_[4]));
  OnCore([&] {
    EXPECT_EQ(launcher_->running(), 0);
    EXPECT_EQ(launcher_->pending(), 0u);
  });
  EXPECT_TRUE(std::filesystem::is_empty(tmp_.path()));
}

TEST_F(ScriptLauncherTest, NoLimitStartsEveryJobOnAPoolOfItsOwn) {
  g_main_settings.max_running_scripts.store(0);
  // Each script holds its gate until the test has seen all three running.
  std::vector<std::string> gates;
  for (const char* name : {"a", "b", "c"}) {
    gates.push_back(MakeGate(name));
    Launch(name, "read x < '" + gates.back() + "'");
  }
  ASSERT_TRUE(WaitForStarts(3));
  for (const std::string& gate : gates) Open(gate);
  ASSERT_TRUE(WaitForFinishes(3));
  std::lock_guard<std::mutex> lock(notes_.mutex());
  EXPECT_EQ(max_running_, 3);
  EXPECT_EQ(std::set<int64_t>(pools_.begin(), pools_.end()).size(), 3u);
}

}  // namespace

}  // namespace zuza
