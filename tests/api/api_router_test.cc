#include "api/api_router.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/route_table.h"
#include "codec/benc_dict.h"
#include "netconfig/network_lock.h"

namespace zuza {
namespace {

using api_test::Calls;
using api_test::kV2Rows;
using api_test::kV3Rows;

// The version 2 set registered for the test.
class ApiRouterTest : public ::testing::Test {
 protected:
  // A call another test left behind is not this test's.
  ApiRouterTest() : v2_(CreateApiRouter(kV2Rows)) { Calls().Take(); }

  struct Routed {
    int32_t status = 0;
    uint64_t row = 0;
    BencodedDict params;
  };

  static Routed Route(const std::string& path, uint64_t method, BencodedDict params = {}) {
    std::string content_type = "application/json";
    std::string body;
    Routed routed;
    routed.status = RouteRestRequest(path, method, 1, params, content_type, body, nullptr);
    if (std::optional<api_test::RoutedCall> call = Calls().Take()) {
      routed.row = call->row;
      routed.params = std::move(call->params);
    } else {
      routed.params = std::move(params);
    }
    return routed;
  }

  NetworkLockGuard lock_;
  std::unique_ptr<ApiRouter> v2_;
};

TEST_F(ApiRouterTest, EveryRowIsReachedWithItsPlaceholdersFilled) {
  for (const ApiRouteEntry& row : kV2Rows) {
    std::string path = row.path;
    for (size_t open = path.find('{'); open != std::string::npos; open = path.find('{')) {
      const size_t close = path.find('}', open);
      path.replace(open, close - open + 1, "v" + path.substr(open + 1, close - open - 1));
    }
    SCOPED_TRACE(path + " " + std::string(GetRequestMethodName(row.method)));
    const Routed routed = Route(path, row.method);
    EXPECT_EQ(routed.status, 200);
    EXPECT_EQ(routed.row, row.user_value);
    for (const char* name : {"fid", "fileid", "hid", "pid", "uid", "ufp", "pname"}) {
      const std::string key = std::string("#") + name;
      const bool in_template = std::string(row.path).find(std::string("{") + name + "}") != std::string::npos;
      EXPECT_EQ(routed.params.GetString(key.c_str()), in_template ? std::string("v") + name : std::string())
          << key;
    }
  }
}

TEST_F(ApiRouterTest, PathsAndMethodsFindTheFirstFittingChild) {
  struct Case {
    const char* path;
    uint64_t method;
    uint64_t row;  // 0: no route
    const char* fid;
  };
  const Case cases[] = {
      {"/api/v2/folders/abc", kApiMethodGet, 9, "abc"},
      {"/api/v2/folders/abc", kApiMethodDelete, 10, "abc"},
      {"/api/v2/folders/abc", kApiMethodPost, 0, ""},
      {"/api/v2/folders/activity", kApiMethodGet, 8, ""},
      {"/api/v2/folders/activity", kApiMethodDelete, 10, "activity"},
      {"/api/v2/token/", kApiMethodGet, 30, ""},
      {"/api/v2/token?x=1", kApiMethodGet, 30, ""},
      {"/api/v2//api/v2/token", kApiMethodGet, 30, ""},
      {"/api/v2/token", kApiMethodOptions, 0, ""},
      {"/api/v2/token", kApiMethodHead, 0, ""},
      {"/api/v2/folders/1/files/2/extra", kApiMethodGet, 0, ""},
      {"/api/v2/folders/1/files/2", kApiMethodPatch, 16, "1"},
      {"/api/v2/client/settings/advanced/x", kApiMethodGet, 41, ""},
      {"/api/v2/debug/log.json", kApiMethodGet, 58, ""},
      {"/api/v2/debug", kApiMethodGet, 0, ""},
      {"/api/v2/", kApiMethodGet, 0, ""},
      {"/api/v2/folders", kApiMethodPatch, 0, ""},
      {"/api/v3/token", kApiMethodGet, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " " + std::to_string(c.method));
    const Routed routed = Route(c.path, c.method);
    EXPECT_EQ(routed.status, c.row ? 200 : 0);
    EXPECT_EQ(routed.row, c.row);
    EXPECT_EQ(routed.params.GetString("#fid"), c.fid);
  }
}

// Inner nodes carry the method code kApiMethodAny and no handler: a request
// with that code that ends on one, or a row without a handler, is no route
// (answered as not found), and the next set is still asked.
TEST_F(ApiRouterTest, ANodeWithoutAHandlerIsNoRoute) {
  const char* const inner_paths[] = {"/api/v2/folders", "/api/v2/client", "/api/v2/debug", "/api/v2/folders/abc",
                                     "/api/v2/folders/abc/files", "/api/v2/folders/abc/peers/p"};
  for (const char* path : inner_paths) {
    SCOPED_TRACE(path);
    const Routed routed = Route(path, kApiMethodAny);
    EXPECT_EQ(routed.status, 0);
    EXPECT_EQ(routed.row, 0u);
  }

  // A set whose rows have no handler, registered before the full one.
  v2_.reset();
  const ApiRouteEntry unanswered[] = {{kApiMethodGet, "/api/v2/token", nullptr, 99},
                                      {kApiMethodGet, "/api/v2/nothing", nullptr, 98}};
  const std::unique_ptr<ApiRouter> without_handlers = CreateApiRouter(unanswered);
  v2_ = CreateApiRouter(kV2Rows);
  EXPECT_EQ(Route("/api/v2/token", kApiMethodGet).row, 30u);
  const Routed nothing = Route("/api/v2/nothing", kApiMethodGet);
  EXPECT_EQ(nothing.status, 0);
  EXPECT_EQ(nothing.row, 0u);
}

TEST_F(ApiRouterTest, TheRouterAddsPathAndMethodWithoutReplacingButPlaceholdersReplace) {
  BencodedDict body;
  body.SetStringObj("#fid", "from-body");
  body.SetStringObj("##PATH", "/from/body");
  const Routed kept = Route("/api/v2/folders/abc?x=1", kApiMethodGet, body);
  EXPECT_EQ(kept.row, 9u);
  EXPECT_EQ(kept.params.GetString("#fid"), "abc");
  EXPECT_EQ(kept.params.GetString("##PATH"), "/from/body");
  EXPECT_EQ(kept.params.GetString("##METHOD"), "GET");

  const Routed options = Route("/api/v2/folders/abc?x=1", kApiMethodOptions);
  EXPECT_EQ(options.status, 0);
  EXPECT_EQ(options.params.GetString("##PATH"), "/api/v2/folders/abc");
  ASSERT_NE(options.params.Find("##METHOD"), nullptr);
  EXPECT_EQ(options.params.GetString("##METHOD"), "");
}

TEST_F(ApiRouterTest, BasePathsDecideWhatIsARestPath) {
  EXPECT_EQ(v2_->base_path(), "/api/v2/");
  EXPECT_TRUE(IsRestPath("/api/v2/"));
  EXPECT_TRUE(IsRestPath("/api/v2/anything"));
  EXPECT_FALSE(IsRestPath("/api/v2"));
  EXPECT_FALSE(IsRestPath("/api/v3/token"));
  EXPECT_FALSE(IsRestPath("/apix"));
  {
    const std::unique_ptr<ApiRouter> v3 = CreateApiRouter(kV3Rows);
    EXPECT_EQ(v3->base_path(), "/api/v3/");
    EXPECT_TRUE(IsRestPath("/api/v3/token"));
    EXPECT_EQ(Route("/api/v3/client", kApiMethodPatch).row, 3u);
  }
  EXPECT_FALSE(IsRestPath("/api/v3/token"));
  v2_.reset();
  EXPECT_FALSE(IsRestPath("/api/v2/token"));
  EXPECT_EQ(Route("/api/v2/token", kApiMethodGet).status, 0);
}

TEST(ApiRouterBasePath, SharedPrefixIsCutAfterItsLastSlash) {
  struct Case {
    std::vector<const char*> paths;
    const char* base;
  };
  const Case cases[] = {
      {{"/a/bc/d", "/a/bx"}, "/a/"}, {{"/a/b", "/a/b/c"}, "/a/b"}, {{"/a/{x}", "/a/{y}/z"}, "/a/"},
      {{"/a/{x}/q", "/a/b"}, "/a/"}, {{"/ab", "/ac"}, "/"},        {{"/a", "{b}"}, "/"},
  };
  for (const Case& c : cases) {
    std::vector<ApiRouteEntry> rows;
    for (const char* path : c.paths) rows.push_back({kApiMethodGet, path, &api_test::RecordRoute, 1});
    EXPECT_EQ(ApiRouter(rows).base_path(), c.base) << c.paths.front() << " " << c.paths.back();
  }
}

TEST(ApiRouterMethodName, CodesHaveTheirNamesAndOptionsNone) {
  const char* const names[] = {"GET", "HEAD", "", "DELETE", "POST", "PUT", "PATCH", "ANY", ""};
  for (uint64_t code = 0; code < 9; ++code) EXPECT_EQ(GetRequestMethodName(code), names[code]) << code;
}

}  // namespace
}  // namespace zuza
