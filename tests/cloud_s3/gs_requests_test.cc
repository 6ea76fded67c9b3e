// The Google Cloud Storage requests as built (on a frozen clock, never sent)
// and as they read replies handed to them: the bucket always in the host,
// the x-goog- names and the project, the signing region nowhere-1 against
// botocore's signature, the length after the request's own headers, the
// copy's x-amz- names and source, version-1 listings, the compose document
// and reply.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cloud/cloud_credentials.h"
#include "cloud_s3/gs_compose_objects_request.h"
#include "cloud_s3/gs_requests.h"
#include "cloud_s3/s3_credentials.h"
#include "http/http_request.h"
#include "request_parts.h"
#include "support/s3_stand_in.h"

namespace zuza::s3_test::gs_requests {
namespace {

constexpr char kAccessId[] = "GOOG1EXAMPLE";

GSCredentials Credentials(std::string endpoint = "gcs.test:8080", std::string proto = "http") {
  GSCredentials credentials;
  credentials.access_id = kAccessId;
  credentials.access_secret = "gs/secret+KEY";
  credentials.bucket = "bkt";
  credentials.project = "proj-7";
  credentials.endpoint = std::move(endpoint);
  credentials.proto = std::move(proto);
  return credentials;
}

bool HasHeaderStartingWith(const HttpRequest& request, std::string_view prefix) {
  for (const std::string& name : HeaderNames(request)) {
    if (name.starts_with(prefix)) return true;
  }
  return false;
}

using GSRequestBuildTest = RequestBuildTest;

TEST_F(GSRequestBuildTest, TheBucketIsInTheHostAndXGoogHeadersAreSignedForNowhere1) {
  struct Case {
    const char* name;
    std::shared_ptr<GSRequest> request;
    GSCredentials credentials;
    std::string url;
    std::string host;
    const char* method;
    std::optional<std::string> range;
  };
  const Case cases[] = {
      {"a key with a blank, a plus and a slash on a custom endpoint with a port",
       std::make_shared<GSHeadObjectRequest>("a b/c+d.txt"), Credentials(),
       "http://bkt.gcs.test:8080/a%20b/c%2Bd.txt", "bkt.gcs.test:8080", "HEAD", std::nullopt},
      {"the bucket itself", std::make_shared<GSHeadBucketRequest>(""), Credentials(),
       "http://bkt.gcs.test:8080/", "bkt.gcs.test:8080", "HEAD", std::nullopt},
      {"the default endpoint", std::make_shared<GSGetObjectRequest>("caf\xc3\xa9", 100, 50),
       Credentials(GetDefaultCloudEndpoints().gs, "https"), "https://bkt.storage.googleapis.com/caf%C3%A9",
       "bkt.storage.googleapis.com", "GET", "bytes=100-149"},
      {"S3's default host is no reason for path style", std::make_shared<GSDeleteObjectRequest>("k"),
       Credentials(GetDefaultCloudEndpoints().s3, "https"), "https://bkt.s3.amazonaws.com/k",
       "bkt.s3.amazonaws.com", "DELETE", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const HttpRequest http = Build(*c.request, c.credentials);
    EXPECT_EQ(http.url().GetUrl(), c.url);
    EXPECT_STREQ(http.GetMethodName(), c.method);
    EXPECT_EQ(Header(http, "Host"), c.host);
    EXPECT_EQ(Header(http, "x-goog-date"), kDateTime);
    EXPECT_EQ(Header(http, "x-goog-project-id"), "proj-7");
    EXPECT_EQ(Header(http, "x-goog-content-sha256"), Sha256Hex(""));
    EXPECT_EQ(Header(http, "Content-Length"), "0");
    EXPECT_EQ(Header(http, "Range"), c.range);
    EXPECT_FALSE(HasHeaderStartingWith(http, "x-amz-"));
    const std::string signed_list =
        c.range ? "content-length;host;range;x-goog-content-sha256;x-goog-date;x-goog-project-id"
                : "content-length;host;x-goog-content-sha256;x-goog-date;x-goog-project-id";
    const std::optional<std::string> authorization = Header(http, "Authorization");
    ASSERT_TRUE(authorization);
    EXPECT_TRUE(authorization->starts_with(
        "AWS4-HMAC-SHA256 Credential=GOOG1EXAMPLE/20231114/nowhere-1/s3/aws4_request, "
        "SignedHeaders=" +
        signed_list + ", Signature="))
        << *authorization;
    ExpectSignedAsBotocore(http, c.url, "nowhere-1", kAccessId, c.credentials.access_secret);
  }
}

TEST_F(GSRequestBuildTest, TheBodyLengthReplacesARequestsOwnContentLength) {
  GSPutObjectRequest put("k", ByteVector("hello", 5));
  put.SetHeader("Content-Length", "999");
  const HttpRequest google = Build(put, Credentials());
  EXPECT_EQ(Header(google, "Content-Length"), "5");
  EXPECT_EQ(Header(google, "Content-Type"), "application/octet-stream");
  EXPECT_EQ(Header(google, "x-goog-content-sha256"), Sha256Hex("hello"));
  // The order of Google's preparation: provider headers, then the length.
  EXPECT_EQ(HeaderNames(google),
            (std::vector<std::string>{"Host", "x-goog-date", "x-goog-project-id", "x-goog-content-sha256",
                                      "Content-Length", "Content-Type", "Authorization"}));
  // Without a body nothing sets the length again: Google's is the body's,
  // S3 keeps the request's own.
  GSDeleteObjectRequest remove("k");
  remove.SetHeader("Content-Length", "7");
  EXPECT_EQ(Header(Build(remove, Credentials()), "Content-Length"), "0");
  S3Credentials amazon;
  amazon.bucket = "bkt";
  amazon.region = "us-east-1";
  HttpRequest s3;
  remove.BuildHttpRequest(s3, amazon);
  EXPECT_EQ(Header(s3, "Content-Length"), "7");
}

TEST_F(GSRequestBuildTest, ACopyIsSignedWithXAmzNamesAndNoProject) {
  GSCopyObjectRequest copy("to/x.txt", "dir/a b.txt");
  const HttpRequest first = Build(copy, Credentials());
  const HttpRequest second = Build(copy, Credentials());
  EXPECT_EQ(first.url().GetUrl(), "http://bkt.gcs.test:8080/to/x.txt");
  EXPECT_STREQ(first.GetMethodName(), "PUT");
  EXPECT_EQ(Header(first, "x-amz-date"), kDateTime);
  EXPECT_EQ(Header(first, "x-amz-content-sha256"), Sha256Hex(""));
  EXPECT_EQ(Header(first, "x-amz-copy-source"), "/bkt/dir/a%20b.txt");
  EXPECT_FALSE(HasHeaderStartingWith(first, "x-goog-"));
  EXPECT_TRUE(copy.query_params.empty());
  EXPECT_EQ(HeaderNames(first), HeaderNames(second));
  EXPECT_EQ(HeaderNames(first),
            (std::vector<std::string>{"Host", "x-amz-date", "x-amz-content-sha256", "x-amz-copy-source",
                                      "Content-Length", "Authorization"}));
  EXPECT_TRUE(
      Header(first, "Authorization")
          ->starts_with(
              "AWS4-HMAC-SHA256 Credential=GOOG1EXAMPLE/20231114/nowhere-1/s3/aws4_request, "
              "SignedHeaders=content-length;host;x-amz-content-sha256;x-amz-copy-source;x-amz-date, "));
  // The other requests keep Google's names.
  EXPECT_TRUE(Header(Build(*std::make_shared<GSHeadObjectRequest>("k"), Credentials()), "x-goog-date"));
}

TEST_F(GSRequestBuildTest, ListingsAreVersionOneOnEveryEndpoint) {
  struct Case {
    int32_t max_keys;
    std::optional<std::string> sent;
  };
  const Case cases[] = {{999, "999"}, {1, "1"}, {1000, std::nullopt}, {-1, std::nullopt}};
  for (const std::string& endpoint :
       {std::string("gcs.test:8080"), GetDefaultCloudEndpoints().gs, GetDefaultCloudEndpoints().s3}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(endpoint + " " + std::to_string(c.max_keys));
      GSListObjectsRequest listing("dir/", c.max_keys, "/");
      const HttpRequest http = Build(listing, Credentials(endpoint));
      const std::string query = http.url().GetQueryString();
      EXPECT_EQ(query.find("list-type"), std::string::npos) << query;
      EXPECT_EQ(query.find("continuation-token"), std::string::npos) << query;
      EXPECT_EQ(listing.QueryParam("max-keys").empty() ? std::nullopt
                                                       : std::optional(listing.QueryParam("max-keys")),
                c.sent);
      EXPECT_EQ(listing.QueryParam("prefix"), "dir/");
      EXPECT_EQ(http.url().GetUrl().substr(0, http.url().GetUrl().find('?')),
                Credentials(endpoint).proto + "://bkt." + endpoint + "/");
    }
  }
}

TEST_F(GSRequestBuildTest, TheComposeDocumentIsRapidxmlsPrint) {
  struct Case {
    const char* name;
    std::vector<std::string> components;
    std::string body;
  };
  const Case cases[] = {
      {"an ampersand in a key",
       {"a&b", "c"},
       "<ComposeRequest>\n\t<Component>\n\t\t<Name>a&amp;b</Name>\n\t</"
       "Component>\n\t<Component>\n\t\t<Name>c</Name>\n"
       "\t</Component>\n</ComposeRequest>\n\n"},
      {"every character the printer escapes",
       {"<x>\"'"},
       "<ComposeRequest>\n\t<Component>\n\t\t<Name>&lt;x&gt;&quot;&apos;</Name>\n\t</Component>\n</"
       "ComposeRequest>\n\n"},
      {"a key up to its zero byte",
       {std::string("ab\0cd", 5)},
       "<ComposeRequest>\n\t<Component>\n\t\t<Name>ab</Name>\n\t</Component>\n</ComposeRequest>\n\n"},
      {"no component", {}, "<ComposeRequest/>\n\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GSComposeObjectsRequest compose("dst", c.components);
    const HttpRequest http = Build(compose, Credentials());
    EXPECT_EQ(Body(http), c.body);
    EXPECT_STREQ(http.GetMethodName(), "PUT");
    EXPECT_EQ(http.url().GetUrl(), "http://bkt.gcs.test:8080/dst?compose=");
    EXPECT_EQ(Header(http, "x-goog-content-sha256"), Sha256Hex(c.body));
    EXPECT_EQ(Header(http, "Content-Length"), std::to_string(c.body.size()));
  }
  std::vector<std::string> full;
  for (size_t i = 0; i < kGSMaxComposeComponents; ++i) full.push_back("part/" + std::to_string(i));
  GSComposeObjectsRequest compose("dst", full);
  const std::string body = Body(Build(compose, Credentials()));
  size_t names = 0;
  for (size_t at = body.find("<Name>"); at != std::string::npos; at = body.find("<Name>", at + 1)) ++names;
  EXPECT_EQ(names, kGSMaxComposeComponents);
  EXPECT_NE(body.find("<Name>part/31</Name>"), std::string::npos);
}

TEST(GSComposeReplies, CountAndETagAreReadAsSent) {
  struct Case {
    const char* name;
    int32_t status;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string etag;
    int64_t count;
  };
  const Case cases[] = {
      {"count 3, ETag with its quotes",
       200,
       {{"ETag", "\"abc\""}, {"x-goog-component-count", "3"}},
       "\"abc\"",
       3},
      {"no count", 200, {{"ETag", "\"abc\""}}, "\"abc\"", 0},
      {"blanks, a sign, trailing text", 200, {{"x-goog-component-count", "  +12xyz"}}, "", 12},
      {"no digit", 200, {{"x-goog-component-count", "many"}}, "", 0},
      {"a failure keeps nothing", 412, {{"ETag", "\"abc\""}, {"x-goog-component-count", "3"}}, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GSComposeObjectsRequest compose("dst", {"a"});
    HttpClientResponse reply = Reply(c.status, c.headers);
    EXPECT_TRUE(compose.TakeResponse(reply));
    EXPECT_EQ(compose.response.etag, c.etag);
    EXPECT_EQ(compose.response.component_count, c.count);
    EXPECT_EQ(compose.response.IsFailed(), c.status != 200);
  }
}

}  // namespace
}  // namespace zuza::s3_test::gs_requests
