#pragma once
// What the notification tests share: a host of the tests' own (no
// my-devices folder, a settable count of undecided access requests, the
// marketing figures it is given, a count of the saves asked for), the
// notification clock held at a fixed time, the update server set as
// debug.txt sets it, and a core listener that records every event
// notification it hears as its serialised JSON.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "codec/benc_dict.h"
#include "core/core_listeners.h"
#include "core/run_context.h"
#include "core/vavo_core_listener.h"
#include "logging/debug_options.h"
#include "notifications/event_notification.h"
#include "notifications/event_notifications_host.h"
#include "settings/settings_values.h"
#include "settings/settings_view.h"

namespace zuza {

// The notification clock the tests start from.
inline constexpr int64_t kNotificationTestNow = 1800000000;

class FakeNotificationsHost : public EventNotificationsHost {
 public:
  bool IsStateLoaded() const override { return loaded; }
  bool IsShuttingDown() const override { return shutting_down; }
  VavoMasterFolder* GetMasterFolder() const override { return nullptr; }
  bool HasFolder(const BaseTransfer* /*folder*/) const override { return false; }
  size_t CountPendingAccessRequests() const override { return pending_requests; }
  size_t CountUserFolders() const override { return user_folders; }
  size_t CountSelectiveFolders() const override { return selective_folders; }
  MarketingFigures GetMarketingFigures() const override { return figures; }
  void ScheduleSaveState() override { ++saves; }
  const std::shared_ptr<RunContext>& GetRunContext() const override { return run_context; }

  bool loaded = true;
  bool shutting_down = false;
  size_t pending_requests = 0;
  size_t user_folders = 0;
  size_t selective_folders = 0;
  MarketingFigures figures;
  int saves = 0;
  // The host's own main settings record, which its run context views.
  MainSettings main_settings;
  std::shared_ptr<RunContext> run_context = std::make_shared<RunContext>(SettingsView(main_settings));
};

// The notification clock at a time of the test's for its lifetime.
class ScopedNotificationTime {
 public:
  explicit ScopedNotificationTime(int64_t time)
      : options_(CreateDebugOptions()), previous_(options_->notifications_time.exchange(time)) {}
  ~ScopedNotificationTime() { options_->notifications_time.store(previous_); }
  ScopedNotificationTime(const ScopedNotificationTime&) = delete;
  ScopedNotificationTime& operator=(const ScopedNotificationTime&) = delete;

  void Set(int64_t time) { options_->notifications_time.store(time); }

 private:
  DebugOptions* const options_;
  const int64_t previous_;
};

// The "update_server" debug option for its lifetime, the notification clock
// and the log mask kept as they are. Setting the options from JSON resets
// the others, as a debug.txt does.
class ScopedUpdateServer {
 public:
  explicit ScopedUpdateServer(const std::string& url) : options_(CreateDebugOptions()) { options_->Parse(Json(url)); }
  ~ScopedUpdateServer() { options_->Parse(Json("")); }
  ScopedUpdateServer(const ScopedUpdateServer&) = delete;
  ScopedUpdateServer& operator=(const ScopedUpdateServer&) = delete;

 private:
  std::string Json(const std::string& url) const {
    char mask[16];
    snprintf(mask, sizeof mask, "%X", options_->log_mask.load());
    return R"({"update_server": ")" + url + R"(", "log_mask": ")" + mask + R"(", "notifications_time_adj": )" +
           std::to_string(options_->notifications_time.load()) + "}";
  }

  DebugOptions* const options_;
};

// Registered in the process-wide list for its lifetime.
class RecordingNotificationListener : public VavoCoreListener {
 public:
  RecordingNotificationListener() { RegisterCoreListener(CoreListenerEntry(this, "RecordingNotificationListener")); }
  ~RecordingNotificationListener() { UnregisterCoreListener(this); }
  RecordingNotificationListener(const RecordingNotificationListener&) = delete;
  RecordingNotificationListener& operator=(const RecordingNotificationListener&) = delete;

  void OnEventNotification(EventNotification& notification) override {
    ids.push_back(notification.GetId());
    BencodedDict shown;
    notification.Serialize(shown);
    texts.push_back(shown.ToJson());
  }

  std::vector<std::string> ids;
  std::vector<std::string> texts;
};

}  // namespace zuza
