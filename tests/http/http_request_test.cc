// Outgoing requests as built for the wire, and the decisions taken on
// their responses.

#include "http/http_request.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "http/http_client_response.h"
#include "platform/vavo_error.h"

namespace zuza {
namespace {

using Lines = std::vector<std::string>;

TEST(HttpRequest, HostAndAuthorizationComeFirst) {
  struct Case {
    const char* url;
    Lines lines;
  };
  const std::vector<Case> cases = {
      {"https://h:443/", {"Host: h"}},
      {"https://h:8443/", {"Host: h:8443"}},
      {"https://h:80/", {"Host: h:80"}},
      {"http://h:443/", {"Host: h:443"}},
      {"http://h/", {"Host: h"}},
      {"http://Aladdin:open%20sesame@h/", {"Host: h", "Authorization: Basic QWxhZGRpbjpvcGVuJTIwc2VzYW1l"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(HttpRequest(HttpRequest::kGet, c.url).header_lines(), c.lines);
  }
}

TEST(HttpRequest, SetHeaderReplacesTheSameNameOnlyAndMovesItLast) {
  HttpRequest request(HttpRequest::kGet, "http://h/");
  request.SetHeader("X-A", "1");
  request.SetHeader("X-B", "2");
  request.SetHeader("X-A", "3");
  request.SetHeader("x-a", "4");
  EXPECT_EQ(request.header_lines(), (Lines{"Host: h", "X-B: 2", "X-A: 3", "x-a: 4"}));
}

TEST(HttpRequest, BodyAndParamsSetTheirHeaders) {
  HttpRequest post(HttpRequest::kPost, "http://h/form");
  post.SetBody(ByteVector(), kHttpContentOctetStream);
  EXPECT_EQ(post.header_lines(), (Lines{"Host: h"}));
  post.AddParam("b", "2");
  post.AddParam("a", "1 2");
  EXPECT_EQ(std::string(post.body().begin(), post.body().end()), "a=1%202&b=2");
  EXPECT_EQ(post.header_lines(),
            (Lines{"Host: h", "Content-Length: 11", "Content-Type: application/x-www-form-urlencoded"}));
  post.AddParam("b", "3");
  EXPECT_EQ(std::string(post.body().begin(), post.body().end()), "a=1%202&b=3");

  HttpRequest get(HttpRequest::kGet, "http://h/q");
  get.AddParam("b", "2");
  get.AddParam("a", "1 2");
  get.AddParam("b", "&");
  EXPECT_EQ(get.url().GetPathAndQuery(), "/q?b=%26&a=1%202");
  EXPECT_TRUE(get.body().empty());

  HttpRequest put(HttpRequest::kPut, "http://h/");
  put.SetBody(ByteVector("abc", 3), kHttpContentNone);
  EXPECT_EQ(put.header_lines(), (Lines{"Host: h", "Content-Length: 3"}));
  put.SetBody("{\"x\":1}");
  EXPECT_EQ(put.header_lines(), (Lines{"Host: h", "Content-Length: 7", "Content-Type: application/json"}));
}

TEST(HttpRequest, QueryParamsOfAnyMethodKeepTheirPlace) {
  // A POST too: the parameter goes on the URL, never into a form body.
  HttpRequest request(HttpRequest::kPost, "http://h/o?comp=list&x");
  request.SetQueryParam("restype", "directory", true);
  request.SetQueryParam("comp", "a b/c", true);
  request.SetQueryParam("x", "", true);
  request.SetQueryParam("", "ignored", true);
  request.SetQueryParam("prefix", "a%2F", false);
  EXPECT_EQ(request.url().GetPathAndQuery(), "/o?comp=a%20b%2Fc&x=&restype=directory&prefix=a%2F");
  EXPECT_TRUE(request.body().empty());
  EXPECT_EQ(request.header_lines(), (Lines{"Host: h"}));
  // Encoded names are what a later call matches.
  request.SetQueryParam("a b", "1", true);
  request.SetQueryParam("a%20b", "2", false);
  ASSERT_EQ(request.url().params.size(), 5u);
  EXPECT_EQ(request.url().params[4].name, "a%20b");
  EXPECT_EQ(request.url().params[4].value, "2");
}

TEST(HttpRequest, RangesAndMethodNames) {
  EXPECT_EQ(FormatByteRange(0, 99), "bytes=0-99");
  EXPECT_EQ(FormatByteRange(100, kNoRangeByte), "bytes=100-");
  EXPECT_EQ(FormatByteRange(kNoRangeByte, 5), "");

  HttpRequest request(HttpRequest::kGet, "http://h/");
  request.SetRange(100, kNoRangeByte);
  request.SetHeader("X", "1");
  EXPECT_EQ(request.header_lines(), (Lines{"Host: h", "Range: bytes=100-", "X: 1"}));
  request.SetRange(0, 9);
  EXPECT_EQ(request.header_lines(), (Lines{"Host: h", "X: 1", "Range: bytes=0-9"}));
  request.SetRange(kNoRangeByte, 5);
  EXPECT_EQ(request.header_lines(), (Lines{"Host: h", "X: 1"}));

  const std::vector<std::pair<int32_t, const char*>> names = {{0, "GET"},    {1, "HEAD"},   {2, "POST"},
                                                              {3, "PUT"},    {4, "LIST"},   {5, "DELETE"},
                                                              {9, "UNKNOWN"}, {-1, "UNKNOWN"}};
  for (const auto& [method, name] : names) EXPECT_STREQ(HttpRequest(method, "http://h/").GetMethodName(), name);
}

TEST(HttpClientResponse, FailureAndRetryDecisions) {
  constexpr int32_t kShuttingDown = static_cast<int32_t>(VAVO_ERROR::SE_SHUTTING_DOWN);
  constexpr int32_t kRestart = static_cast<int32_t>(VAVO_ERROR::SE_NET_REQUEST_RESTART);
  constexpr int32_t kNetRestart = static_cast<int32_t>(VAVO_ERROR::SE_NET_RESTART);
  struct Case {
    int32_t status;
    int32_t error;
    bool failed;
    bool retryable;
  };
  const std::vector<Case> cases = {
      {503, kShuttingDown, true, false}, {200, kRestart, true, true}, {0, kNetRestart, true, true},
      {400, 0, true, true},              {408, 0, true, true},        {423, 0, true, true},
      {429, 0, true, true},              {500, 0, true, true},        {599, 0, true, true},
      {401, 0, true, false},             {403, 0, true, false},       {404, 0, true, false},
      {409, 0, true, false},             {499, 0, true, false},       {600, 0, true, false},
      {199, 0, true, false},             {304, 0, true, false},       {0, 0, true, false},
      {200, 0, false, false},            {299, 0, false, false},      {-2147483647 - 1, 0, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.status << " error " << c.error);
    EXPECT_EQ(IsHttpFailure(c.status, c.error), c.failed);
    EXPECT_EQ(IsHttpRetryable(c.status, c.error), c.retryable);
    HttpClientResponse response(c.error);
    response.status = c.status;
    EXPECT_EQ(response.IsFailed(), c.failed);
  }
  HttpClientResponse ok;
  ok.status = 200;
  ok.SetRequestRestart();
  EXPECT_EQ(ok.error, kRestart);
  EXPECT_TRUE(ok.IsFailed());
}

TEST(HttpClientResponse, HeadersAndBody) {
  HttpClientResponse response;
  response.headers = {{"ETag", "first"}, {"etag", "second"}, {std::string("X\0Y", 3), "nul"}};
  EXPECT_EQ(response.GetHeader("ETAG"), "first");
  EXPECT_EQ(response.GetHeader("x"), "nul");
  EXPECT_EQ(response.GetHeader("Missing"), "");
  response.body = ByteVector("a\0b", 3);
  EXPECT_EQ(response.GetBodyAsString(), std::string("a\0b", 3));
}

}  // namespace
}  // namespace zuza
