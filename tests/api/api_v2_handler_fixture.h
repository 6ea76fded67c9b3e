#pragma once
// The version 2 handlers called as the route sets call them (core lock, then
// network lock), on a manager started in the test's network namespace
// (manager/manager_fixture.h), with the reply parsed.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>

#include "api/api_router.h"
#include "api/json_reply.h"
#include "codec/benc_dict.h"
#include "codec/benc_entity.h"
#include "core/core_lock.h"
#include "manager/manager_fixture.h"
#include "netconfig/network_lock.h"

namespace zuza::api_test {

struct V2Answer {
  int32_t status = 0;
  std::string content_type;
  std::string body;
  BencEntity json;

  const BencodedDict& Reply() const {
    static const BencodedDict kEmpty;
    return json.AsDict() ? *json.AsDict() : kEmpty;
  }
  // "data", empty when the reply has none.
  const BencodedDict& Data() const {
    static const BencodedDict kEmpty;
    const BencodedDict* data = Reply().GetDictConst("data");
    return data ? *data : kEmpty;
  }
  int64_t Error() const { return Reply().GetInt64("error", -1); }
  std::string Message() const { return Reply().GetString("message"); }
};

// Parameter values of the JSON types.
inline BencEntity JsonInt(int64_t value) {
  BencEntity entity;
  entity.SetInt64(value);
  return entity;
}
inline BencEntity JsonBool(bool value) {
  BencEntity entity;
  entity.SetBool(value);
  return entity;
}
inline BencEntity JsonText(const std::string& text) {
  return BencEntity::MakeString(text.data(), static_cast<ptrdiff_t>(text.size()));
}

// A dictionary of the pairs given.
inline BencodedDict Params(std::initializer_list<std::pair<const char*, BencEntity>> pairs) {
  BencodedDict params;
  for (const auto& [key, value] : pairs) {
    BencEntity copy(value);
    params.Insert(key, std::move(copy));
  }
  return params;
}

// The parameters of a request: the router's "##METHOD" and "##PATH" and the
// given ones.
inline BencodedDict V2Params(const char* method, const char* path, BencodedDict params = {}) {
  params.SetStringObj("##METHOD", method);
  params.SetStringObj("##PATH", path);
  return params;
}

inline V2Answer CallV2(ApiRouteHandler handler, BencodedDict params,
                       VavoApiConnection* connection = nullptr) {
  V2Answer answer;
  {
    CoreLock core;
    NetworkLockGuard network;
    answer.status = handler(0, 1, params, answer.content_type, answer.body, connection);
  }
  answer.json = ParseJsonReply(answer.body);
  return answer;
}

// Each handler, called before the application has loaded, answers 503 with
// the loading message alone: a bad parameter is not looked at.
inline void ExpectLoadingAnswers(std::initializer_list<ApiRouteHandler> handlers, const char* method,
                                 const char* path) {
  for (ApiRouteHandler handler : handlers) {
    const V2Answer answer = CallV2(handler, V2Params(method, path, Params({{"foo", JsonText("1")}})));
    EXPECT_EQ(answer.status, 503);
    EXPECT_EQ(answer.content_type, "application/json; charset=utf-8");
    EXPECT_EQ(answer.body, std::string(R"({"message":"The application is currently loading.","method":")") +
                               method + R"(","path":")" + path + R"(","status":1})");
  }
}

class ApiV2HandlerTest : public VavoManagerTest {
 protected:
  void SetUp() override {
    VavoManagerTest::SetUp();
    if (IsSkipped()) return;
    manager_ = StartManager();
    ASSERT_NE(manager_, nullptr);
  }

  static V2Answer Call(ApiRouteHandler handler, const char* method, const char* path,
                       BencodedDict params = {}) {
    return CallV2(handler, V2Params(method, path, std::move(params)));
  }

  VavoManager* manager_ = nullptr;
};

}  // namespace zuza::api_test
