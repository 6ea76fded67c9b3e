// API version 1 over loopback: the method table's lookup, the process-id
// token, the error objects and the callback wrapping, with no manager
// running (the folder methods find nothing, get_secrets needs nothing); and
// the core lock its dispatcher is promised.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <thread>

#include "api/api_server.h"
#include "api/json_reply.h"
#include "api/vavo_api.h"
#include "base/log.h"
#include "codec/benc_dict.h"
#include "codec/benc_entity.h"
#include "core/core_lock.h"
#include "core/core_sequence.h"
#include "support/capture_log.h"
#include "support/scoped_log_mask.h"

namespace zuza {
namespace {

using api_test::ApiServerTest;
using api_test::ParseJsonReply;

std::string Get(const std::string& target) {
  return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:8888\r\n\r\n";
}

using ApiV1Test = ApiServerTest;

TEST_F(ApiV1Test, ErrorsAreObjectsWithStatus200AndTheirTexts) {
  struct Case {
    std::string target;
    std::string body;
  };
  const Case cases[] = {
      {"/api?x=1", R"({"error":1,"message":"Invalid API method name or format."})"},
      {"/api?method=GET_FOLDERS", R"({"error":1,"message":"Invalid API method name or format."})"},
      {"/api?method=get_folders&method=get_folders", R"({"error":1,"message":"Invalid API method name or format."})"},
      {"/api?method=get_folder_prefs",
       R"({"error":2,"message":"Specify all the required parameters for get_folder_prefs."})"},
      {"/api?method=get_folder_prefs&id=5", R"({"error":3,"message":"Invalid parameter"})"},
      {"/api?method=remove_folder&secret=nothing", R"({"error":3,"message":"Invalid parameter"})"},
      {"/api?method=set_folder_path&id=5", R"({"error":2,"message":"Specify all the required parameters for set_folder_path."})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    const std::string response = Ask(Get(c.target), true);
    EXPECT_TRUE(response.starts_with("HTTP/1.1 200 OK\r\n")) << response;
    EXPECT_NE(response.find("Content-Type: application/json\r\n"), std::string::npos) << response;
    EXPECT_EQ(Body(response), c.body);
  }
  // The request without "method" never reached the dispatcher.
  EXPECT_EQ(TakeApiRequestCounts().v1, std::size(cases) - 1);
}

TEST_F(ApiV1Test, AWrongPidTokenStopsTheMethodBeforeItRuns) {
  const std::string own = std::to_string(getpid());
  const std::string unknown = R"({"error":6,"message":"Unknown error"})";
  const std::string wrong[] = {
      std::to_string(getpid() + 1),
      // The own id with 2^32 added, which 32 bits alone would take for it.
      std::to_string(static_cast<uint64_t>(getpid()) + (uint64_t{1} << 32)),
      own + "x",
      "pid",
      own + "&pid_as_token=" + own,
  };
  for (const std::string& token : wrong) {
    SCOPED_TRACE(token);
    EXPECT_EQ(Body(Ask(Get("/api?method=get_secrets&pid_as_token=" + token), true)), unknown);
  }
  const std::string right = Body(Ask(Get("/api?method=get_secrets&pid_as_token=" + own), true));
  EXPECT_NE(right.find("\"read_write\":\"A"), std::string::npos) << right;
}

TEST_F(ApiV1Test, OnlyASuccessIsWrappedInANamedCallback) {
  const std::string wrapped = Body(Ask(Get("/api?method=get_secrets&callback=cb"), true));
  ASSERT_TRUE(wrapped.starts_with("cb({") && wrapped.ends_with("})")) << wrapped;
  EXPECT_TRUE(ParseJsonReply(wrapped.substr(3, wrapped.size() - 4)).IsDict()) << wrapped;

  EXPECT_EQ(Body(Ask(Get("/api?method=get_folder_prefs&callback=cb"), true)),
            R"({"error":2,"message":"Specify all the required parameters for get_folder_prefs."})");
  // A callback that is no script name is never written back.
  for (const std::string& callback : {std::string("alert(1)%3Bx"), std::string("1cb"), std::string(65, 'c')}) {
    SCOPED_TRACE(callback);
    const std::string body = Body(Ask(Get("/api?method=get_secrets&callback=" + callback), true));
    EXPECT_TRUE(body.starts_with("{\"")) << body;
  }
}

// The member names of a JSON object answer, in their order.
std::string Keys(const std::string& body) {
  const BencEntity parsed = ParseJsonReply(body);
  std::string keys;
  if (!parsed.IsDict()) return "(not an object) " + body;
  for (const auto& [key, value] : *parsed.AsDict()) keys += (keys.empty() ? "" : ",") + key;
  return keys;
}

TEST_F(ApiV1Test, GetSecretsNamesEachFormByItsAccessKind) {
  const std::string made = Body(Ask(Get("/api?method=get_secrets"), true));
  EXPECT_EQ(Keys(made), "read_only,read_write,share_id");
  const BencEntity parsed = ParseJsonReply(made);
  ASSERT_TRUE(parsed.IsDict());
  const std::string read_write = parsed.AsDict()->GetString("read_write");
  const std::string read_only = parsed.AsDict()->GetString("read_only");
  EXPECT_EQ(read_write.substr(0, 1), "A");

  // A given secret keeps its own text; its read-only form has the same
  // share id.
  const std::string again = Body(Ask(Get("/api?method=get_secrets&secret=" + read_write), true));
  EXPECT_EQ(again, made);
  const std::string reduced = Body(Ask(Get("/api?method=get_secrets&secret=" + read_only), true));
  EXPECT_EQ(Keys(reduced), "read_only,share_id");
  EXPECT_EQ(ParseJsonReply(reduced).AsDict()->GetString("share_id"), parsed.AsDict()->GetString("share_id"));

  const std::string encryption = Body(Ask(Get("/api?method=get_secrets&type=encryption"), true));
  EXPECT_EQ(Keys(encryption), "encryption,read_only,read_write,share_id");
  EXPECT_EQ(ParseJsonReply(encryption).AsDict()->GetString("read_write").substr(0, 1), "D");
  // Only the exact word asks for an encryption-capable secret.
  EXPECT_EQ(Keys(Body(Ask(Get("/api?method=get_secrets&type=Encryption"), true))), "read_only,read_write,share_id");

  // A version 1 invite (16 characters) and texts that are no secret.
  for (const std::string secret : {"ABCDEFGHIJKLMNOP", "nothing"}) {
    SCOPED_TRACE(secret);
    EXPECT_EQ(Body(Ask(Get("/api?method=get_secrets&secret=" + secret), true)),
              R"({"error":3,"message":"Invalid secret."})");
  }
}

TEST_F(ApiV1Test, TheLogShowsNoSecretOfTheRequestOrTheReply) {
  const ScopedLogMask mask(kLogHttpApi);
  CaptureLog log;
  const std::string body = Body(Ask(Get("/api?method=get_secrets&type=encryption"), true));
  const BencEntity parsed = ParseJsonReply(body);
  ASSERT_TRUE(parsed.IsDict()) << body;
  const BencodedDict& reply = *parsed.AsDict();
  const std::string secret = reply.GetString("read_write");
  ASSERT_EQ(secret.substr(0, 1), "D") << body;
  Ask(Get("/api?method=get_secrets&secret=" + secret), true);
  size_t lines = 0;
  for (const std::string& line : log.Lines()) {
    if (line.find("APIv1: [get_secrets]") != std::string::npos) ++lines;
    EXPECT_EQ(line.find(secret), std::string::npos) << line;
    EXPECT_EQ(line.find(reply.GetString("encryption")), std::string::npos) << line;
    EXPECT_EQ(line.find(reply.GetString("read_only")), std::string::npos) << line;
  }
  EXPECT_EQ(lines, 4u);
}

// The connection runs a request on the core message thread, under the core
// lock; a caller without it stops there, before any method reads core state,
// and one that holds it is served.
TEST(ApiV1DispatchTest, ACallWithoutTheCoreLockAbortsBeforeAnyMethodRuns) {
  if (!ZUZA_DCHECK_IS_ON) GTEST_SKIP() << "this build compiles the checks out";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ASSERT_FALSE(IsCoreLockedByCurrentThread());
  VavoApi api(&RegisterApiV1Methods);
  BencodedDict params;
  params.SetStringObj("method", "get_os");
  const char* const report = "core lock not held: Dispatch called at .*api/vavo_api.cc:";
  for (const char* method : {"get_os", "no_such_method"}) {
    SCOPED_TRACE(method);
    std::string reply;
    EXPECT_DEATH(api.Dispatch(method, params, reply), report);
    // Nor on another thread while this one holds it.
    EXPECT_DEATH(
        {
          CoreLock here;
          std::thread([&] { api.Dispatch(method, params, reply); }).join();
        },
        report);
  }
  std::string reply;
  CoreLock lock;
  EXPECT_EQ(api.Dispatch("get_os", params, reply), kApiV1Ok);
  EXPECT_EQ(reply, R"({"os":"linux"})");
}

}  // namespace
}  // namespace zuza
