#include "base/http_get_params.h"

#include <gtest/gtest.h>

#include <string>

#include "support/capture_log.h"

namespace zuza {

namespace {

TEST(HttpGetParams, ReadsAcceptedPiecesIgnoringCase) {
  const HttpGetParams params("/p?Name=A+B%21&name=c&=x&flag");
  EXPECT_EQ(params.count(), 2);
  EXPECT_EQ(params.GetParam("NAME"), "A B!");
  EXPECT_TRUE(params.HasParamValue("name", "C"));
  EXPECT_FALSE(params.HasParamValue("name", "d"));
  EXPECT_FALSE(params.GetParam("flag"));
  EXPECT_FALSE(params.GetParam(""));

  int cursor = 0;
  EXPECT_EQ(params.Find("name", &cursor), "A B!");
  EXPECT_EQ(cursor, 1);
  EXPECT_EQ(params.Find("name", &cursor), "c");
  EXPECT_EQ(cursor, 2);
  EXPECT_FALSE(params.Find("name", &cursor));
  EXPECT_EQ(cursor, 2);
  cursor = 5;
  EXPECT_FALSE(params.Find("name", &cursor));
  EXPECT_EQ(cursor, 5);
  cursor = 0;
  EXPECT_FALSE(params.Find("missing", &cursor));
  EXPECT_EQ(cursor, 2);
}

TEST(HttpGetParams, TargetsWithoutParameters) {
  for (const char* target : {"/p", "/p?", "/p?&&", "/p?=1", "/p?a"}) {
    SCOPED_TRACE(target);
    EXPECT_EQ(HttpGetParams(target).count(), 0);
  }
  CaptureLog log;
  EXPECT_EQ(HttpGetParams(nullptr).count(), 0);
  EXPECT_TRUE(log.Contains("assert failed"));
}

TEST(HttpGetParams, ManyPiecesAndOffsetLimit) {
  std::string target = "/p?";
  for (int i = 0; i < 20; ++i) {
    const std::string n = std::to_string(i);
    target.append("k").append(n).append("=").append(n).append("&");
  }
  const HttpGetParams many(target.c_str());
  EXPECT_EQ(many.count(), 20);
  EXPECT_EQ(many.GetParam("K19"), "19");

  // The last value sits at the 16-bit limit: still served.
  const std::string near = "/p?b=" + std::string(0xFFFE - 9, 'x') + "&a=1";
  ASSERT_EQ(near.size(), 0xFFFEu);
  const HttpGetParams below(near.c_str());
  EXPECT_EQ(below.count(), 2);
  EXPECT_EQ(below.GetParam("a"), "1");
  EXPECT_EQ(below.GetParam("b")->size(), 0xFFFEu - 9);

  const std::string big = "/p?a=1&b=" + std::string(1 << 16, 'x');
  EXPECT_EQ(HttpGetParams(big.c_str()).count(), 0);
}

}  // namespace

}  // namespace zuza
