#pragma once
// StartedJsApiTest: the daemon's action set in front of a started manager
// (VavoManagerTest: a temporary storage folder, a network namespace of the
// test's own), the user terms agreed. Run runs one action from the test's
// thread, as a host would: the actions take the core lock themselves while
// the core thread runs.

#include <gtest/gtest.h>

#include <memory>
#include <string_view>

#include "core/core_listeners.h"
#include "manager/manager_fixture.h"
#include "manager/vavo_manager.h"
#include "settings/settings_values.h"
#include "webui/js_api_test_util.h"
#include "webui/vavo_js_api.h"

namespace zuza {

class StartedJsApiTest : public VavoManagerTest {
 protected:
  void SetUp() override {
    VavoManagerTest::SetUp();
    if (IsSkipped()) return;
    g_main_settings.is_firstrun_window_shown = 1;
    g_main_settings.agreed_userterms_version = VavoJSApi::kUserTermsVersion;
    manager_ = StartManager();
    ASSERT_NE(manager_, nullptr);
    api_ = MakeVavoJSApi();
  }
  void TearDown() override {
    if (manager_) {
      UnregisterCoreListener(&listener_);
      DestroyVavoManager();
    }
    VavoManagerTest::TearDown();
  }

  ActionReply Run(std::string_view action, ActionParams params = {}) { return RunAction(*api_, action, params); }

  VavoManager* manager_ = nullptr;
  std::shared_ptr<VavoJSApi> api_;
};

}  // namespace zuza
