#pragma once
// VavoManagerTest: a manager started in a temporary storage folder, with the
// process-wide state it touches (settings, log writer, PeerID, SQLite's
// temporary folder, locale) restored afterwards; StateFile writes the
// vavo.dat an earlier run would have left, AddDeviceFolder a folder of the
// running manager's. Each test runs in a network
// namespace of its own (the start binds the peer listeners on the
// unspecified address), and skips where none can be made.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <clocale>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/log.h"
#include "codec/benc_dict.h"
#include "core/core_listeners.h"
#include "core/core_lock.h"
#include "core/message_thread.h"
#include "discovery/tracker_controller.h"
#include "folder_config/folder_config.h"
#include "identity/peer_id.h"
#include "manager/vavo_manager.h"
#include "netconfig/network_lock.h"
#include "netconfig/webui_settings.h"
#include "platform/clock_cache.h"
#include "platform/vavo_error.h"
#include "settings/global_settings_test.h"
#include "settings/settings_file.h"
#include "settings/settings_values.h"
#include "settings/storage_path.h"
#include "statistics/stat.h"
#include "support/capture_log.h"
#include "support/net_namespace.h"
#include "support/temp_dir.h"
#include "transfer/folder_create_params.h"
#include "transfer/vavo_folder.h"

namespace zuza {

// Tells the test when the manager's state has been loaded and records the
// notifications the tests look at.
class RecordingListener final : public VavoCoreListener {
 public:
  void OnConfigLoaded() override { loaded.set_value(); }
  void OnShutdown() override { listeners_at_shutdown = ListenerNames(); }
  void OnDebugLoggingChanged(bool enabled) override { debug_changes.push_back(enabled); }
  void OnSettingsChanged(uint32_t setting_id) override {
    if (!changed_set) {
      changed_set = true;
      changed.set_value(setting_id);
    }
  }

  static std::vector<std::string> ListenerNames() {
    std::vector<std::string> names;
    GetCoreListenerList().NotifyEach([&](const CoreListenerEntry& entry) { names.push_back(entry.name); });
    return names;
  }

  std::promise<void> loaded;
  std::vector<std::string> listeners_at_shutdown;
  std::vector<bool> debug_changes;
  bool changed_set = false;
  std::promise<uint32_t> changed;
};

// A state file as an earlier run would have left it (without the guard,
// which readers do not require).
inline std::string StateFile(const char* version, const char* volume_id = nullptr, int64_t paused = 0,
                             const BencodedDict* identity = nullptr) {
  BencodedDict state;
  if (version) state.SetTextCStr("version", version);
  if (volume_id) state.SetTextCStr("volume_id", volume_id);
  state.SetTextCStr("device", "kept device");
  state.SetInt64("next_event_id", 42);
  state.SetInt64("paused", paused);
  if (identity) state.SetCopy("identity", *identity);
  ByteVector bytes = state.Encode();
  return std::string(bytes.begin(), bytes.end());
}

// Fills the clock cache with the real time for one test, and puts back what
// it held: later tests of the binary read the cache as they found it.
class RealTimeInClockCache {
 public:
  RealTimeInClockCache() { RefreshClockCache(); }
  ~RealTimeInClockCache() {
    CachedNowSeconds.store(now_);
    CachedWallClockSeconds.store(wall_);
  }
  RealTimeInClockCache(const RealTimeInClockCache&) = delete;
  RealTimeInClockCache& operator=(const RealTimeInClockCache&) = delete;

 private:
  const int64_t now_ = CachedNowSeconds.load();
  const int64_t wall_ = CachedWallClockSeconds.load();
};

// Waits, taking the core lock now and then, until the condition holds; at
// most a minute.
inline bool WaitUnderLock(const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (std::chrono::steady_clock::now() < deadline) {
    {
      CoreLock lock;
      if (condition()) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

// A new folder of this device in the directory, made with a new secret and
// without a look at the directory's entries; null, with the failure
// reported, when the manager refused it.
inline VavoFolder* AddDeviceFolder(VavoManager& manager, const std::string& directory) {
  CoreLock lock;
  FolderCreateParams params;
  params.path = directory;
  params.force = true;
  VAVO_ERROR error = VAVO_ERROR::SE_NO_ERROR;
  auto* folder = dynamic_cast<VavoFolder*>(manager.AddFolder(params, &error));
  EXPECT_EQ(error, VAVO_ERROR::SE_NO_ERROR);
  EXPECT_NE(folder, nullptr);
  return folder;
}

class VavoManagerTest : public GlobalSettingsTest {
 protected:
  void SetUp() override {
    GlobalSettingsTest::SetUp();
    // Folders of earlier tests may have asked trackers for peers, and their
    // states made folder configurations that the process-wide registry keeps.
    // The tracker client is the core thread's, which does not run yet.
    {
      CoreLock core_lock;
      Tracker::Controller::Instance().ResetForTesting();
      // The usage statistics are process-wide: a test that made no manager
      // may have left reports or counts behind.
      GetStat().Reset();
    }
    FolderConfig::ClearRegistry();
    locale_ = setlocale(LC_ALL, nullptr);
    SetStoragePath(dir_.path());
    MarkSettingsLoaded();
    // A started manager opens the web server's listener: on a free loopback
    // port, whatever an earlier test's configuration left.
    {
      NetworkLockGuard network;
      g_webui_settings.listen.Set(std::string("127.0.0.1:0"));
    }
    previous_sqlite_temp_ = sqlite3_temp_directory;
    // Last, so TearDown finds everything it restores recorded. Fixtures
    // built on this one return from their SetUp when it skipped.
    if (!network_namespace_.entered()) GTEST_SKIP() << "no network namespace can be made here";
  }

  void TearDown() override {
    if (GetVavoManager()) DestroyVavoManager();
    // As the main loop's tear-down does: the next manager finds the usage
    // statistics of a new process.
    {
      CoreLock core_lock;
      GetStat().Reset();
    }
    {
      CoreLock core_lock;
      Tracker::Controller::Instance().ResetForTesting();
    }
    FolderConfig::ClearRegistry();
    SetStoragePath("");
    // Start points SQLite's temporary files at this test's folder.
    if (sqlite3_temp_directory != previous_sqlite_temp_) sqlite3_free(sqlite3_temp_directory);
    sqlite3_temp_directory = previous_sqlite_temp_;
    SetLocalPeerId(PeerID());
    g_main_settings.peer_id.Set(ByteVector());
    setlocale(LC_ALL, locale_.c_str());
  }

  // Creates and starts the manager and waits until the core message thread
  // has loaded its state.
  VavoManager* StartManager() {
    if (!network_namespace_.entered()) {
      ADD_FAILURE() << "the manager would listen outside the test's network namespace";
      return nullptr;
    }
    CreateVavoManager();
    RegisterCoreListener(CoreListenerEntry(&listener_, "RecordingListener"));
    GetVavoManager()->Start(nullptr);
    listener_.loaded.get_future().wait();
    // The thread's first seconds tick follows the loaded state; a message
    // runs after it, so the test's own changes meet no tick but the ones its
    // clock brings.
    auto passed = std::make_shared<std::promise<void>>();
    if (PostCallbackToMessageThread([passed] { passed->set_value(); }) == 1) passed->get_future().wait();
    return GetVavoManager();
  }

  // Creates the manager and loads its state (none: an empty configuration)
  // on the calling thread; none of its threads runs.
  VavoManager* LoadManager() {
    CreateVavoManager();
    CoreLock lock;
    GetVavoManager()->LoadState();
    return GetVavoManager();
  }

  std::string StatePath() const { return dir_.Path("vavo.dat"); }

  // Runs function on the running manager's core message thread and waits
  // for it.
  static void OnCore(const std::function<void()>& function) {
    std::promise<void> done;
    ASSERT_EQ(PostCallbackToMessageThread([&] {
                function();
                done.set_value();
              }),
              1);
    done.get_future().wait();
  }


  // First, so it goes last: every thread the test started is gone by then.
  ScopedNetworkNamespace network_namespace_;
  TempDir dir_;
  CaptureLog log_;
  RecordingListener listener_;

 private:
  std::string locale_;
  char* previous_sqlite_temp_ = nullptr;
};

}  // namespace zuza
