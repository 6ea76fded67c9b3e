// The opening web UI actions share: the refusal once the registry has shut
// down or no manager exists, each lookup's own failure text, and nothing
// looked up once an earlier step has failed; under the core lock or, for a
// poll, under the registry's mutex alone.

#include "webui/core_action.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>

#include "codec/benc_dict.h"
#include "core/core_lock.h"
#include "manager/vavo_manager.h"
#include "settings/global_settings_test.h"
#include "support/mutex_probe.h"
#include "webui/base_js_api.h"

namespace zuza {
namespace {

class CoreActionTest : public GlobalSettingsTest {
 protected:
  std::shared_ptr<BaseJSApi> api_ = std::make_shared<BaseJSApi>();
  BencodedDict result_;
};

TEST_F(CoreActionTest, HoldsTheCoreLockForItsLifetime) {
  {
    CoreAction core(*api_, result_);
    EXPECT_TRUE(IsCoreLockedByCurrentThread());
  }
  EXPECT_FALSE(IsCoreLockedByCurrentThread());
}

TEST_F(CoreActionTest, EachStepWritesItsOwnErrorAndStopsTheNext) {
  struct Case {
    const char* name;
    bool manager;
    bool shut_down;
    std::string id;
    const char* error;  // after Manager() and then Transfer()
  };
  const Case cases[] = {
      {"shut down", true, true, "1", "Zuza is shutting down"},
      {"no manager", false, false, "1", "Zuza is shutting down"},
      {"no such folder", true, false, "77", "no folder here"},
      {"id not a number", true, false, "x", "no folder here"},
      {"id 0", true, false, "0", "no folder here"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto api = std::make_shared<BaseJSApi>();
    if (c.shut_down) api->Shutdown();
    if (c.manager) CreateVavoManager();
    BencodedDict result;
    {
      CoreAction core(*api, result);
      EXPECT_EQ(core.Failed(), c.shut_down);
      const bool manager_found = core.Manager() != nullptr;
      EXPECT_EQ(manager_found, c.manager && !c.shut_down);
      BencodedDict params;
      params.SetText("id", c.id);
      EXPECT_EQ(core.Transfer(params, "no folder here"), nullptr);
      EXPECT_EQ(core.Folder(params, "id", "not this text"), nullptr);
      // What a handler found for itself passes no more once a step failed.
      int found = 0;
      EXPECT_EQ(core.Require(&found, "nor this"), nullptr);
      EXPECT_TRUE(core.Failed());
    }
    EXPECT_EQ(result.GetString("error"), c.error);
    if (c.manager) DestroyVavoManager();
  }
}

TEST_F(CoreActionTest, UnderTheRegistryMutexItHoldsThatAloneAndRefusesAlike) {
  struct Case {
    const char* name;
    bool manager;
    bool shut_down;
    const char* error;  // none: the manager found
  };
  const Case cases[] = {
      {"open", true, false, nullptr},
      {"shut down", true, true, "Zuza is shutting down"},
      {"no manager", false, false, "Zuza is shutting down"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto api = std::make_shared<BaseJSApi>();
    if (c.shut_down) api->Shutdown();
    if (c.manager) CreateVavoManager();
    std::mutex registry;
    BencodedDict result;
    {
      CoreAction core(*api, result, registry);
      EXPECT_FALSE(IsCoreLockedByCurrentThread());
      EXPECT_FALSE(FreeForAnotherThread(registry));
      EXPECT_EQ(core.Failed(), c.shut_down);
      EXPECT_EQ(core.Manager() != nullptr, c.error == nullptr);
    }
    EXPECT_TRUE(FreeForAnotherThread(registry));
    if (c.error) {
      EXPECT_EQ(result.GetString("error"), c.error);
    } else {
      EXPECT_EQ(result.Find("error"), nullptr);
    }
    if (c.manager) DestroyVavoManager();
  }
}

TEST_F(CoreActionTest, AHandlersOwnLookupPassesOrFailsWithItsText) {
  CoreAction core(*api_, result_);
  int found = 0;
  EXPECT_EQ(core.Require(&found, "unused"), &found);
  EXPECT_FALSE(core.Failed());
  EXPECT_EQ(result_.Find("error"), nullptr);
  EXPECT_EQ(core.Require(static_cast<int*>(nullptr), "job is not master"), nullptr);
  EXPECT_TRUE(core.Failed());
  EXPECT_EQ(result_.GetString("error"), "job is not master");
}

}  // namespace
}  // namespace zuza
