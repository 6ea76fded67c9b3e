// What the version 2 handlers share: the loading answer, the reading of
// parameters in order with the first failure deciding, the check of names,
// and the steps around a handler's own part, before and after a manager has
// loaded its state.

#include "api/api_v2.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "api/api_param_readers.h"
#include "codec/benc_dict.h"
#include "manager/manager_fixture.h"

namespace zuza {
namespace {

BencodedDict V2Request(const char* method, const char* path) {
  BencodedDict params;
  params.SetStringObj("##METHOD", method);
  params.SetStringObj("##PATH", path);
  return params;
}

TEST(ApiV2Test, WithoutALoadedManagerEveryHandlerAnswersThatTheApplicationLoads) {
  BencodedDict params = V2Request("PATCH", "/api/v2/client");
  params.SetStringObj("unknown", "1");
  bool ran = false;
  std::string content_type;
  std::string body;
  const std::string_view allowed[] = {"paused"};
  const int32_t status = VavoDevApiV2::Handle("updateClient", allowed, params, content_type, body,
                                              [&](const BencodedDict&, BencodedDict&) {
                                                ran = true;
                                                return 200;
                                              });
  EXPECT_EQ(status, 503);
  EXPECT_FALSE(ran);
  EXPECT_EQ(content_type, "application/json; charset=utf-8");
  EXPECT_EQ(body, R"({"message":"The application is currently loading.","method":"PATCH",)"
                  R"("path":"/api/v2/client","status":1})");
}

TEST(ApiV2Test, TheFirstParameterThatFailsDecidesTheReply) {
  struct Read {
    const char* name;
    ApiParamRead status;
    bool required;
  };
  struct Case {
    std::vector<Read> reads;
    int32_t result;
    const char* json;
  };
  const Case cases[] = {
      {{{"a", ApiParamRead::kOk, true}, {"b", ApiParamRead::kAbsent, false}}, 0, "{}"},
      {{{"a", ApiParamRead::kAbsent, true}},
       400,
       R"({"error":7,"message":"command requires 'a' parameter","status":2})"},
      {{{"a", ApiParamRead::kAbsent, false},
        {"b", ApiParamRead::kWrongType, false},
        {"c", ApiParamRead::kAbsent, true}},
       400,
       R"({"error":8,"message":"invalid value submitted for 'b' parameter","status":2})"},
      {{{"z", ApiParamRead::kUnparsable, false}, {"a", ApiParamRead::kAbsent, true}},
       400,
       R"({"error":8,"message":"invalid value submitted for 'z' parameter","status":2})"},
  };
  for (const Case& c : cases) {
    BencodedDict reply;
    int32_t result = 0;
    for (const Read& read : c.reads)
      VavoDevApiV2::CheckParamResult(read.name, read.status, read.required, result, reply);
    EXPECT_EQ(result, c.result) << c.json;
    EXPECT_EQ(reply.ToJson(), c.json);
  }
}

TEST(ApiV2Test, APutIsToldFromItsMethodInAnyCase) {
  EXPECT_TRUE(VavoDevApiV2::IsPut(V2Request("PUT", "/")));
  EXPECT_TRUE(VavoDevApiV2::IsPut(V2Request("put", "/")));
  EXPECT_FALSE(VavoDevApiV2::IsPut(V2Request("PATCH", "/")));
  EXPECT_FALSE(VavoDevApiV2::IsPut(BencodedDict()));
}

class ApiV2ManagerTest : public VavoManagerTest {};

TEST_F(ApiV2ManagerTest, ALoadedManagerRunsTheHandlerAfterTheCheckOfNames) {
  ASSERT_NE(StartManager(), nullptr);
  const std::string_view allowed[] = {"paused"};
  const auto run = [](const BencodedDict&, BencodedDict& reply) {
    reply.SetInt64("status", 0);
    return 202;
  };
  std::string content_type;
  std::string body;

  BencodedDict refused = V2Request("GET", "/api/v2/client");
  refused.SetStringObj("foo", "1");
  refused.SetStringObj("token", "t");
  EXPECT_EQ(VavoDevApiV2::Handle("getClient", allowed, refused, content_type, body, run), 400);
  EXPECT_EQ(body, R"({"error":1,"message":"invalid parameter 'foo' submitted","method":"GET",)"
                  R"("path":"/api/v2/client","status":2})");

  BencodedDict taken = V2Request("PATCH", "/api/v2/client");
  taken.SetStringObj("paused", "1");
  EXPECT_EQ(VavoDevApiV2::Handle("updateClient", allowed, taken, content_type, body, run), 202);
  EXPECT_EQ(body, R"({"method":"PATCH","path":"/api/v2/client","status":0})");
  EXPECT_EQ(VavoDevApiV2::HandleUnchecked("getClientSettingsAdvanced", refused, content_type, body, run),
            202);
}

}  // namespace
}  // namespace zuza
