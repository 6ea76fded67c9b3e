// API version 1's notification methods against a made manager, whose
// controller holds no notifications: the list, deletion by id, and the
// marketing notification made from JSON, whose text must parse whole.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "api/vavo_api.h"
#include "codec/benc_dict.h"
#include "core/core_lock.h"
#include "manager/vavo_manager.h"
#include "settings/global_settings_test.h"

namespace zuza {
namespace {

struct NotificationAnswer {
  int32_t code = -1;
  std::string reply;
};

class ApiV1NotificationMethodsTest : public GlobalSettingsTest {
 protected:
  void SetUp() override {
    GlobalSettingsTest::SetUp();
    CreateVavoManager();
  }
  void TearDown() override { DestroyVavoManager(); }

  NotificationAnswer Call(const std::string& method,
                          const std::vector<std::pair<std::string, std::string>>& params = {}) {
    BencodedDict dict;
    dict.SetStringObj("method", method);
    for (const auto& [key, value] : params) dict.SetStringObj(key.c_str(), value);
    NotificationAnswer answer;
    CoreLock lock;
    answer.code = api_.Dispatch(method, dict, answer.reply);
    return answer;
  }

  VavoApi api_{&RegisterApiV1Methods};
};

TEST_F(ApiV1NotificationMethodsTest, NotificationsAreListedAndDeletedById) {
  const NotificationAnswer listed = Call("get_notifications");
  EXPECT_EQ(listed.code, 0);
  EXPECT_EQ(listed.reply, R"({"value":[]})");

  const NotificationAnswer missing = Call("delete_notification");
  EXPECT_EQ(missing.code, 2);
  EXPECT_EQ(missing.reply, "");
  for (const std::string& id : {std::string("n1"), std::string(), std::string("n\0", 2)}) {
    const NotificationAnswer unknown = Call("delete_notification", {{"id", id}});
    EXPECT_EQ(unknown.code, 0);
    EXPECT_EQ(unknown.reply, R"({"error":1})") << id;
  }
}

TEST_F(ApiV1NotificationMethodsTest, AMarketingNotificationNeedsJsonThatParsesWhole) {
  EXPECT_EQ(Call("debug_create_marketing_notifications").code, 2);

  const std::string deep = std::string(40, '[') + std::string(40, ']');
  const struct {
    std::string json;
    int32_t code;
  } cases[] = {
      {R"({"type":1,"title":"Sa)", 3},
      {R"({"type":1,"title":"Sale"})", 0},
      {R"({"type":1} {"type":1})", 3},
      {"", 3},
      {deep, 3},
      // Another type, or a value that is no description, makes none.
      {R"({"type":9})", 0},
      {R"([{"type":1}])", 0},
      {"7", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    const NotificationAnswer answer = Call("debug_create_marketing_notifications", {{"json", c.json}});
    EXPECT_EQ(answer.code, c.code);
    // Nothing is added: this build has no notification kinds.
    EXPECT_EQ(answer.reply, c.code == 0 ? R"({"error":1})" : "");
  }
  EXPECT_EQ(Call("get_notifications").reply, R"({"value":[]})");
}

}  // namespace
}  // namespace zuza
