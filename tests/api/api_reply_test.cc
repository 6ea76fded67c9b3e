#include "api/api_reply.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "codec/benc_dict.h"

namespace zuza {
namespace {

std::string Json(const BencodedDict& reply) {
  std::string body;
  std::string content_type = "text/html; old";
  WriteJsonReply(body, reply, content_type);
  EXPECT_EQ(content_type, "application/json; charset=utf-8");
  return body;
}

TEST(ApiReply, ErrorWritersGiveTheirTextsCodesAndStatuses) {
  struct Case {
    int32_t status;
    std::string json;
  };
  BencodedDict replies[8];
  const std::string_view two[] = {"path", "secret"};
  const Case cases[] = {
      {ReplyInvalidParameter("x", replies[0]),
       R"({"error":1,"message":"invalid parameter 'x' submitted","status":2})"},
      {ReplyMissingParameter("folderid", replies[1]),
       R"({"error":7,"message":"command requires 'folderid' parameter","status":2})"},
      {ReplyMissingParameters(two, replies[2]),
       R"({"error":7,"message":"command requires at least one of the following parameters:  'path', 'secret'","status":2})"},
      {ReplyMissingParameters({}, replies[3]),
       R"({"error":7,"message":"command requires at least one of the following parameters:  ","status":2})"},
      {ReplyInvalidValue("port", replies[4]),
       R"({"error":8,"message":"invalid value submitted for 'port' parameter","status":2})"},
      {ReplyAlreadyExists("known host", "1.2.3.4:5", replies[5]),
       R"({"error":10,"message":"'known host' with '1.2.3.4:5' already exists","status":2})"},
      {ReplyNotFound("id", "folder", "abc", replies[6]),
       R"({"error":9,"message":"Can't find folder with id 'abc'","status":2})"},
      {ReplyObjectNotFound("ZG9j", replies[7]),
       R"({"error":9,"message":"object with id 'ZG9j' not found.","status":2})"},
  };
  const int32_t statuses[] = {400, 400, 400, 400, 400, 400, 404, 404};
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(cases[i].status, statuses[i]) << i;
    EXPECT_EQ(Json(replies[i]), cases[i].json) << i;
  }
}

TEST(ApiReply, AStatusAlreadySetIsKept) {
  BencodedDict reply;
  reply.SetInt64("status", 0);
  reply.SetStringObj("message", "first");
  EXPECT_EQ(ReplyNotFound("id", "file", "7", reply), 404);
  EXPECT_EQ(Json(reply), R"({"error":9,"message":"first","status":0})");
}

TEST(ApiReply, ValidateParametersNamesTheBytewiseFirstUnknownName) {
  struct Case {
    std::vector<std::string_view> allowed;
    std::vector<const char*> names;
    const char* refused;  // null: accepted
  };
  const Case cases[] = {
      {{"path"}, {"path", "token"}, nullptr},
      {{"path"}, {"path", "token", "##PATH", "##METHOD"}, nullptr},
      {{}, {"##PATH", "##METHOD"}, nullptr},
      {{}, {}, nullptr},
      {{}, {"x"}, "x"},
      {{}, {"token", "x"}, "x"},
      {{"path", "force"}, {"zeta", "path", "alpha"}, "alpha"},
      {{"a", "b", "c"}, {"a", "B"}, "B"},
      {{"#fid"}, {"#fid", "##PATH", "fid"}, "fid"},
  };
  for (const Case& c : cases) {
    BencodedDict params;
    std::string trace;
    for (const char* name : c.names) {
      params.SetStringObj(name, "v");
      trace += std::string(name) + " ";
    }
    SCOPED_TRACE(trace);
    BencodedDict reply;
    const int32_t status = ValidateParameters(c.allowed, params, reply);
    if (!c.refused) {
      EXPECT_EQ(status, 0);
      EXPECT_EQ(reply.Size(), 0u);
    } else {
      EXPECT_EQ(status, 400);
      EXPECT_EQ(reply.GetString("message"), "invalid parameter '" + std::string(c.refused) + "' submitted");
      EXPECT_EQ(reply.GetInt("error"), 1);
      EXPECT_EQ(reply.GetInt64("status"), 2);
    }
  }
}

}  // namespace
}  // namespace zuza
