// The user interfaces' listener list: each listener registered once, with
// the core too; the listening port's changes, the console's applied
// settings and the notices handed on in order, notices only while user
// notifications are on.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "codec/benc_dict.h"
#include "core/core_listeners.h"
#include "core/core_lock.h"
#include "core/vavo_notification.h"
#include "manager/vavo_manager.h"
#include "settings/global_settings_test.h"
#include "webui/vavo_ui_listener_controller.h"

namespace zuza {

namespace {

class UIRecorder final : public VavoUIListener {
 public:
  UIRecorder(std::string name, std::vector<std::string>* log) : name_(std::move(name)), log_(log) {}
  void OnListenPortChanged(uint16_t port) override { log_->push_back(name_ + " port " + std::to_string(port)); }
  void OnAgentSettingsApplied(const BencodedDict& settings) override {
    log_->push_back(name_ + " settings " + settings.ToJson());
  }
  void ShowNotification(const std::shared_ptr<VavoNotification>& notification) override {
    log_->push_back(name_ + " notice " + notification->GetTitle());
  }

 private:
  std::string name_;
  std::vector<std::string>* log_;
};

class UIListenerControllerTest : public GlobalSettingsTest {
 protected:
  void SetUp() override {
    GlobalSettingsTest::SetUp();
    CreateVavoManager();
    controller_ = std::make_unique<VavoUIListenerController>();
  }
  void TearDown() override {
    for (UIRecorder* recorder : {&first_, &second_}) UnregisterCoreListener(recorder);
    controller_.reset();
    DestroyVavoManager();
  }

  static void PortChanged(uint16_t port) {
    CoreLock lock;
    GetCoreListenerList().Notify(&VavoCoreListener::OnListenPortChanged, port);
  }

  std::vector<std::string> log_;
  UIRecorder first_{"first", &log_};
  UIRecorder second_{"second", &log_};
  std::unique_ptr<VavoUIListenerController> controller_;
};

TEST_F(UIListenerControllerTest, EachListenerIsKeptOnceAndHearsThePortAndTheSettingsDirectlyAndForwarded) {
  EXPECT_EQ(controller_->AddUIListener(UIListenerEntry(nullptr, "none")), 0);
  EXPECT_EQ(controller_->AddUIListener(UIListenerEntry(&first_, "first")), 1);
  EXPECT_EQ(controller_->AddUIListener(UIListenerEntry(&first_, "first again")), 0);
  EXPECT_EQ(controller_->AddUIListener(UIListenerEntry(&second_, "second")), 1);
  EXPECT_EQ(controller_->GetUIListenerCount(), 2u);

  PortChanged(4100);
  // Once as core listeners (in registration order: the controller came
  // first and forwards to both), once more each directly.
  EXPECT_EQ(log_, (std::vector<std::string>{"first port 4100", "second port 4100", "first port 4100",
                                            "second port 4100"}));

  log_.clear();
  BencodedDict settings;
  settings.SetInt("bind_port", 4300);
  {
    CoreLock lock;
    GetCoreListenerList().Notify(&VavoCoreListener::OnAgentSettingsApplied, settings);
  }
  const std::string applied = R"( settings {"bind_port":4300})";
  EXPECT_EQ(log_, (std::vector<std::string>{"first" + applied, "second" + applied, "first" + applied,
                                            "second" + applied}));

  log_.clear();
  EXPECT_EQ(controller_->RemoveUIListener(&first_), 1);
  PortChanged(4200);
  EXPECT_EQ(log_, (std::vector<std::string>{"second port 4200", "second port 4200"}));
}

TEST_F(UIListenerControllerTest, ANoticeReachesEveryListenerInOrderOnlyWhileUserNotificationsAreOn) {
  ASSERT_EQ(controller_->AddUIListener(UIListenerEntry(&first_, "first")), 1);
  ASSERT_EQ(controller_->AddUIListener(UIListenerEntry(&second_, "second")), 1);
  const auto post = [&](const char* title) {
    controller_->PostNotification(std::make_shared<VavoNotificationDoNothing>(kNotificationTypeInfo, title, "", false));
  };
  post("off");
  EXPECT_TRUE(log_.empty());
  controller_->SetUserNotificationsEnabled(true);
  post("on");
  EXPECT_EQ(log_, (std::vector<std::string>{"first notice on", "second notice on"}));
  log_.clear();
  controller_->SetUserNotificationsEnabled(false);
  post("off again");
  EXPECT_TRUE(log_.empty());
}

TEST_F(UIListenerControllerTest, RemovingAListenerNeverAddedStillTakesItFromTheCore) {
  ASSERT_TRUE(RegisterCoreListener(CoreListenerEntry(&second_, "second")));
  EXPECT_EQ(controller_->RemoveUIListener(&second_), 0);
  PortChanged(4300);
  EXPECT_TRUE(log_.empty());
}

}  // namespace

}  // namespace zuza
