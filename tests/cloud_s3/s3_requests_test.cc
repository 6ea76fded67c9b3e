// The S3 requests as built (on a frozen clock, never sent) and as they read
// replies handed to them: URL forms, encoding, headers, query order, the
// signature against botocore's, the completion document, ETags and dates.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cloud/cloud_connection.h"
#include "cloud/cloud_credentials.h"
#include "cloud_s3/s3_complete_multipart_upload_request.h"
#include "cloud_s3/s3_copy_requests.h"
#include "cloud_s3/s3_credentials.h"
#include "cloud_s3/s3_list_objects_request.h"
#include "cloud_s3/s3_multipart_requests.h"
#include "cloud_s3/s3_object_requests.h"
#include "cloud_s3/s3_upload_listings.h"
#include "http/http_client_response.h"
#include "http/http_request.h"
#include "platform/clock_cache.h"
#include "platform/vavo_error.h"
#include "request_parts.h"
#include "support/fake_clock.h"
#include "support/s3_stand_in.h"

namespace zuza::s3_test {
namespace {


S3Credentials Credentials(std::string region, std::string endpoint = GetDefaultCloudEndpoints().s3,
                          std::string proto = "https") {
  S3Credentials credentials;
  credentials.access_id = "AKIDEXAMPLE";
  credentials.access_secret = "wJalr/XUtnFEMI+K7MDENG";
  credentials.bucket = "bkt";
  credentials.region = std::move(region);
  credentials.endpoint = std::move(endpoint);
  credentials.proto = std::move(proto);
  return credentials;
}

using S3RequestBuildTest = RequestBuildTest;

TEST_F(S3RequestBuildTest, UrlFormsEncodingAndHeadersAreSignedAsBotocoreSignsThem) {
  struct Case {
    const char* name;
    std::shared_ptr<S3Request> request;
    S3Credentials credentials;
    std::string url;
    std::string host;
    const char* method;
    std::optional<std::string> content_type;
    std::optional<std::string> range;
  };
  ByteVector one_byte("x", 1);
  const Case cases[] = {
      {"a key with a blank, a plus and a slash, default host in us-east-1",
       std::make_shared<S3HeadObjectRequest>("a b/c+d.txt"), Credentials("us-east-1"),
       "https://bkt.s3.amazonaws.com/a%20b/c%2Bd.txt", "bkt.s3.amazonaws.com", "HEAD", std::nullopt, std::nullopt},
      {"UTF-8 in the key, another region: the region-host form",
       std::make_shared<S3GetObjectRequest>("caf\xc3\xa9", 100, 50), Credentials("eu-west-1"),
       "https://bkt.s3-eu-west-1.amazonaws.com/caf%C3%A9", "bkt.s3-eu-west-1.amazonaws.com", "GET", std::nullopt,
       "bytes=100-149"},
      {"an empty region is not us-east-1", std::make_shared<S3DeleteObjectRequest>("key"), Credentials(""),
       "https://bkt.s3-.amazonaws.com/key", "bkt.s3-.amazonaws.com", "DELETE", std::nullopt, std::nullopt},
      {"a custom endpoint with a port over plain HTTP: path style",
       std::make_shared<S3PutObjectRequest>("key", one_byte), Credentials("us-east-1", "127.0.0.1:9000", "http"),
       "http://127.0.0.1:9000/bkt/key", "127.0.0.1:9000", "PUT", "application/octet-stream", std::nullopt},
      {"the default host in other letters is custom",
       std::make_shared<S3GetObjectRequest>("key", 7, 0), Credentials("us-east-1", "S3.amazonaws.com"),
       "https://s3.amazonaws.com/bkt/key", "s3.amazonaws.com", "GET", std::nullopt, std::nullopt},
      {"the bucket on a custom endpoint", std::make_shared<S3HeadBucketRequest>(""),
       Credentials("eu-west-1", "storage.example"), "https://storage.example/bkt/", "storage.example", "HEAD", std::nullopt,
       std::nullopt},
      {"the bucket on the default host", std::make_shared<S3HeadBucketRequest>(""), Credentials("us-east-1"),
       "https://bkt.s3.amazonaws.com/", "bkt.s3.amazonaws.com", "HEAD", std::nullopt, std::nullopt},
      {"a part of an upload: partNumber before uploadId, both encoded",
       std::make_shared<S3UploadPartRequest>("dir/part", 3, "up+load/id", ByteVector("hello", 5)),
       Credentials("us-east-1", "127.0.0.1:9000", "http"),
       "http://127.0.0.1:9000/bkt/dir/part?partNumber=3&uploadId=up%2Bload%2Fid", "127.0.0.1:9000", "PUT",
       "application/octet-stream", std::nullopt},
      {"the start of an upload: a POST with its query, no form body",
       std::make_shared<S3InitMultipartUploadRequest>("k"), Credentials("us-east-1"),
       "https://bkt.s3.amazonaws.com/k?uploads=", "bkt.s3.amazonaws.com", "POST", std::nullopt, std::nullopt},
      {"a part copy", std::make_shared<S3UploadPartCopyRequest>("k", 2, "U", "dir/a b.txt", 10, 5),
       Credentials("eu-west-1"), "https://bkt.s3-eu-west-1.amazonaws.com/k?partNumber=2&uploadId=U",
       "bkt.s3-eu-west-1.amazonaws.com", "PUT", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const HttpRequest http = Build(*c.request, c.credentials);
    EXPECT_EQ(http.url().GetUrl(), c.url);
    EXPECT_STREQ(http.GetMethodName(), c.method);
    EXPECT_EQ(Header(http, "Host"), c.host);
    EXPECT_EQ(Header(http, "x-amz-date"), kDateTime);
    EXPECT_EQ(Header(http, "x-amz-content-sha256"), Sha256Hex(Body(http)));
    EXPECT_EQ(Header(http, "Content-Length"), std::to_string(http.body().size()));
    EXPECT_EQ(Header(http, "Content-Type"), c.content_type);
    EXPECT_EQ(Header(http, "Range"), c.range);
    EXPECT_FALSE(http.accepts_gzip());
    EXPECT_FALSE(Header(http, "Accept-Encoding"));
    ExpectSignedAsBotocore(http, c.url, c.credentials.region, c.credentials.access_id, c.credentials.access_secret);
  }
}

TEST_F(S3RequestBuildTest, QueryParametersStaySortedAndRemoveTakesOnlyItsName) {
  S3DeleteObjectRequest request("k");
  request.AddQueryParam("uploadId", "U");
  request.AddQueryParam("partNumber", "1");
  request.AddQueryParam("marker", "a");
  request.AddQueryParam("marker", "b");
  request.AddQueryParam("", "skipped");
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(request.query_params,
            (Pairs{{"", "skipped"}, {"marker", "a"}, {"marker", "b"}, {"partNumber", "1"}, {"uploadId", "U"}}));
  // A pair without a name is never sent; the client keeps one value a name.
  EXPECT_EQ(Build(request, Credentials("us-east-1")).url().GetQueryString(), "marker=b&partNumber=1&uploadId=U");
  request.RemoveQueryParam("marker");
  EXPECT_EQ(request.query_params, (Pairs{{"", "skipped"}, {"partNumber", "1"}, {"uploadId", "U"}}));
}

TEST_F(S3RequestBuildTest, AttemptsDifferInDateAndSignatureOnly) {
  S3UploadPartRequest request("k", 1, "U", ByteVector("part", 4));
  const S3Credentials credentials = Credentials("eu-west-1");
  const HttpRequest first = Build(request, credentials);
  clock_.AdvanceSeconds(1);
  RefreshClockCache();
  const HttpRequest second = Build(request, credentials);
  EXPECT_EQ(first.url().GetUrl(), second.url().GetUrl());
  EXPECT_EQ(first.body(), second.body());
  ASSERT_EQ(first.header_lines().size(), second.header_lines().size());
  std::vector<std::string> differing;
  for (size_t i = 0; i < first.header_lines().size(); ++i) {
    if (first.header_lines()[i] != second.header_lines()[i]) {
      differing.push_back(first.header_lines()[i].substr(0, first.header_lines()[i].find(':')));
    }
  }
  EXPECT_EQ(differing, (std::vector<std::string>{"x-amz-date", "Authorization"}));
  EXPECT_EQ(Header(second, "x-amz-date"), "20231114T221321Z");
}

TEST_F(S3RequestBuildTest, EmptyBodiesAndCopySources) {
  S3PutObjectRequest empty("k", ByteVector());
  const HttpRequest put = Build(empty, Credentials("us-east-1"));
  EXPECT_EQ(Header(put, "Content-Length"), "0");
  EXPECT_FALSE(Header(put, "Content-Type"));
  EXPECT_EQ(Header(put, "x-amz-content-sha256"), Sha256Hex(""));

  S3CopyObjectRequest copy("dst", "dir/a b.txt");
  EXPECT_EQ(Header(Build(copy, Credentials("us-east-1")), "x-amz-copy-source"), "bkt/dir/a%20b.txt");
  EXPECT_TRUE(copy.query_params.empty());
  S3UploadPartCopyRequest first("dst", 1, "U", "src", 0, 10);
  S3UploadPartCopyRequest second("dst", 2, "U", "src", 10, 5);
  EXPECT_EQ(Header(Build(first, Credentials("us-east-1")), "x-amz-copy-source-range"), "bytes=0-9");
  EXPECT_EQ(Header(Build(second, Credentials("us-east-1")), "x-amz-copy-source-range"), "bytes=10-14");
}

TEST(S3CompleteMultipartUpload, DocumentIsPrintedLineByLineWithItsTextEscaped) {
  struct Case {
    const char* name;
    std::vector<S3PartInfo> parts;
    std::string body;
  };
  const Case cases[] = {
      {"two parts",
       {{1, 5, "E1"}, {2, 5, "E2"}},
       "<CompleteMultipartUpload>\n\t<Part>\n\t\t<PartNumber>1</PartNumber>\n\t\t<ETag>E1</ETag>\n\t</Part>\n"
       "\t<Part>\n\t\t<PartNumber>2</PartNumber>\n\t\t<ETag>E2</ETag>\n\t</Part>\n</CompleteMultipartUpload>\n\n"},
      {"no parts", {}, "<CompleteMultipartUpload/>\n\n"},
      {"quotes and markup escaped, order and repeats kept, an empty ETag",
       {{10000, 0, "\"a<b>&'\""}, {1, 0, ""}, {1, 0, "x"}},
       "<CompleteMultipartUpload>\n\t<Part>\n\t\t<PartNumber>10000</PartNumber>\n"
       "\t\t<ETag>&quot;a&lt;b&gt;&amp;&apos;&quot;</ETag>\n\t</Part>\n"
       "\t<Part>\n\t\t<PartNumber>1</PartNumber>\n\t\t<ETag/>\n\t</Part>\n"
       "\t<Part>\n\t\t<PartNumber>1</PartNumber>\n\t\t<ETag>x</ETag>\n\t</Part>\n</CompleteMultipartUpload>\n\n"},
  };
  FakeClock clock;
  RefreshClockCache();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    S3CompleteMultipartUploadRequest request("k", "U", c.parts);
    HttpRequest http;
    request.BuildHttpRequest(http, Credentials("us-east-1"));
    EXPECT_STREQ(http.GetMethodName(), "POST");
    EXPECT_EQ(http.url().GetQueryString(), "uploadId=U");
    EXPECT_EQ(Body(http), c.body);
    EXPECT_EQ(Header(http, "x-amz-content-sha256"), Sha256Hex(c.body));
    EXPECT_EQ(Header(http, "Content-Type"), "application/octet-stream");
  }
}

TEST(S3ObjectReplies, HeadAndPutReadTheirHeaders) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> headers;
    int64_t size;
    int64_t mtime;
    std::string etag;
  };
  const Case cases[] = {
      {"quoted ETag, HTTP date",
       {{"ETag", "\"abc\""}, {"Last-Modified", "Thu, 02 Jan 2020 03:04:05 GMT"}, {"Content-Length", "12"}},
       12,
       1577934245,
       "abc"},
      {"lower-case names, every quote around the ETag goes, inner ones stay",
       {{"etag", "\"\"a\"b\"\""}, {"last-modified", "Thu, 01 Jan 1970 00:00:10 GMT"}, {"content-length", "0"}},
       0,
       10,
       "a\"b"},
      {"no Content-Length, an ISO date", {{"ETag", "abc"}, {"Last-Modified", "2020-01-02T03:04:05Z"}}, -1, -1, "abc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpClientResponse reply = Reply(200, c.headers);
    S3HeadObjectRequest head("k");
    EXPECT_TRUE(head.TakeResponse(reply));
    EXPECT_EQ(head.response.size, c.size);
    EXPECT_EQ(head.response.mtime, c.mtime);
    EXPECT_EQ(head.response.etag, c.etag);
    S3PutObjectRequest put("k", ByteVector());
    EXPECT_TRUE(put.TakeResponse(reply));
    EXPECT_EQ(put.response.etag, c.etag);
  }
}

TEST(S3ObjectReplies, ABodyShorterThanItsRangeFailsUnlessTheObjectEndsThere) {
  constexpr int32_t kIncomplete = static_cast<int32_t>(VAVO_ERROR::SE_HTTP_CLIENT_INCOMPLETE_BODY);
  struct Case {
    const char* name;
    int32_t status;
    std::string content_range;  // none when empty
    std::string body;           // of a GET of 10 bytes from 100
    int32_t error;
  };
  const Case cases[] = {
      {"whole", 206, "bytes 100-109/200", "0123456789", 0},
      {"the object ends inside the range", 206, "bytes 100-103/104", "0123", 0},
      {"ten bytes short, no range told", 206, "", "", kIncomplete},
      {"short, the object goes on", 206, "bytes 100-103/200", "0123", kIncomplete},
      {"short, the range told is not the body", 206, "bytes 100-105/106", "0123", kIncomplete},
      {"short, from elsewhere", 206, "bytes 0-3/4", "0123", kIncomplete},
      {"short, a range that is no range", 206, "bytes 100-103/103", "0123", kIncomplete},
      {"short, another unit", 206, "items 100-103/104", "0123", kIncomplete},
      {"short 200", 200, "", "0123", kIncomplete},
      {"a refusal is not judged", 416, "bytes */50", "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::pair<std::string, std::string>> headers = {
        {"Content-Length", std::to_string(c.body.size())}};
    if (!c.content_range.empty()) headers.emplace_back("Content-Range", c.content_range);
    HttpClientResponse reply = Reply(c.status, headers, c.body);
    S3GetObjectRequest request("k", 100, 10);
    EXPECT_TRUE(request.TakeResponse(reply));
    // The loop judges the reply the request leaves, the handle its response.
    EXPECT_EQ(reply.error, c.error);
    EXPECT_EQ(request.response.transportError, c.error);
    EXPECT_EQ(ShouldRetryCloudRequest(reply), c.error != 0);
  }
  // A read of the whole object has no range to fall short of.
  HttpClientResponse whole = Reply(200, {{"Content-Length", "4"}}, "0123");
  S3GetObjectRequest all("k", 0, 0);
  EXPECT_TRUE(all.TakeResponse(whole));
  EXPECT_EQ(whole.error, 0);
}

TEST(S3ObjectReplies, PartEtagsLoseOnePairOfQuotes) {
  const std::pair<std::string, std::string> cases[] = {
      {"\"abc\"", "abc"}, {"\"\"", "\"\""}, {"abc", "abc"}, {"\"abc", "\"abc"}, {"\"\"x\"\"", "\"x\""}, {"", ""}};
  for (const auto& [header, etag] : cases) {
    SCOPED_TRACE(header);
    S3UploadPartRequest request("k", 7, "U", ByteVector("abc", 3));
    HttpClientResponse reply = Reply(200, {{"ETag", header}});
    EXPECT_TRUE(request.TakeResponse(reply));
    EXPECT_EQ(request.response.etag, etag);
    EXPECT_EQ(request.response.part_number, 7u);
    EXPECT_EQ(request.response.size, 3u);
  }
  S3UploadPartRequest failed("k", 7, "U", ByteVector("abc", 3));
  HttpClientResponse reply = Reply(500, {{"ETag", "\"abc\""}});
  EXPECT_TRUE(failed.TakeResponse(reply));
  EXPECT_EQ(failed.response.part_number, 0u);
  EXPECT_EQ(failed.response.size, 0u);
  EXPECT_EQ(failed.response.etag, "");
}

TEST(S3XmlReplies, CopyResultsAndUploadIdsAreRead) {
  struct Case {
    const char* name;
    std::string modified;
    int64_t mtime;
  };
  const Case cases[] = {{"whole seconds", "1970-01-01T00:00:10Z", 10},
                        {"a fraction rounds up", "1970-01-01T00:00:10.2Z", 11},
                        {"empty", "", -1},
                        {"malformed", "yesterday", -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    S3CopyObjectRequest copy("dst", "src");
    HttpClientResponse reply = Reply(200, {}, "<CopyObjectResult xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\">"
                                              "<LastModified>" + c.modified + "</LastModified>"
                                              "<ETag>&quot;&quot;e&quot;&quot;</ETag></CopyObjectResult>");
    EXPECT_TRUE(copy.TakeResponse(reply));
    EXPECT_FALSE(copy.response.IsFailed());
    EXPECT_EQ(copy.response.mtime, c.mtime);
    EXPECT_EQ(copy.response.etag, "e");
  }

  S3InitMultipartUploadRequest init("k");
  HttpClientResponse reply = Reply(200, {}, "<?xml version=\"1.0\"?><InitiateMultipartUploadResult xmlns=\"x\">"
                                            "<UploadId>a&amp;b&#x2F;c</UploadId></InitiateMultipartUploadResult>");
  EXPECT_TRUE(init.TakeResponse(reply));
  EXPECT_FALSE(init.response.IsFailed());
  EXPECT_EQ(init.response.upload_id, "a&b/c");

  S3CompleteMultipartUploadRequest complete("k", "U", {});
  reply = Reply(200, {}, "<CompleteMultipartUploadResult xmlns=\"x\"><Key>K</Key><ETag>\"e-2\"</ETag>"
                         "</CompleteMultipartUploadResult>");
  EXPECT_TRUE(complete.TakeResponse(reply));
  EXPECT_EQ(complete.response.key, "K");
  EXPECT_EQ(complete.response.etag, "\"e-2\"");
}

// A 2xx reply whose body cannot be what succeeded is a failure the
// connection retries; a failed reply's body is never read.
TEST(S3XmlReplies, UnreadableSuccessesFailAndErrorsAreNotParsed) {
  struct Case {
    const char* name;
    std::shared_ptr<S3Request> request;
    std::string body;
    std::function<const CloudResponse&()> response;
  };
  auto copy = std::make_shared<S3CopyObjectRequest>("d", "s");
  auto part_copy = std::make_shared<S3UploadPartCopyRequest>("d", 1, "U", "s", 0, 1);
  auto init = std::make_shared<S3InitMultipartUploadRequest>("k");
  auto complete = std::make_shared<S3CompleteMultipartUploadRequest>("k", "U", std::vector<S3PartInfo>{});
  const Case cases[] = {
      {"an error document in a 200", copy, "<Error><Code>InternalError</Code></Error>",
       [&]() -> const CloudResponse& { return copy->response; }},
      {"not XML", part_copy, "<CopyPartResult><ETag>", [&]() -> const CloudResponse& { return part_copy->response; }},
      {"an empty body", complete, "", [&]() -> const CloudResponse& { return complete->response; }},
      {"an upload without its id", init, "<InitiateMultipartUploadResult><Bucket>b</Bucket>"
                                         "</InitiateMultipartUploadResult>",
       [&]() -> const CloudResponse& { return init->response; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpClientResponse reply = Reply(200, {}, c.body);
    EXPECT_TRUE(c.request->TakeResponse(reply));
    EXPECT_EQ(reply.error, kUnreadableReply);
    EXPECT_TRUE(c.response().IsFailed());
    EXPECT_EQ(c.response().GetErrorCode(), 200 | kUnreadableReply);

    HttpClientResponse refused = Reply(404, {}, "not xml at all");
    EXPECT_TRUE(c.request->TakeResponse(refused));
    EXPECT_EQ(refused.error, 0);
    EXPECT_EQ(c.response().GetErrorCode(), 2);
  }
  EXPECT_EQ(copy->response.mtime, -1);
  EXPECT_EQ(part_copy->response.part_number, 0u);
}

TEST_F(S3RequestBuildTest, ListingQueries) {
  struct Case {
    const char* name;
    std::shared_ptr<S3Request> request;
    S3Credentials credentials;
    std::string query;
  };
  const Case cases[] = {
      {"999 keys asked for", std::make_shared<S3ListObjectsRequest>("p/", 999, "/"), Credentials("eu-west-1", "h"),
       "delimiter=%2F&max-keys=999&prefix=p%2F"},
      {"1000 is the default", std::make_shared<S3ListObjectsRequest>("p/", 1000, ""), Credentials("eu-west-1", "h"),
       "prefix=p%2F"},
      {"all pages, an empty prefix still sent", std::make_shared<S3ListObjectsRequest>("", -1, ""),
       Credentials("eu-west-1", "h"), "prefix="},
      {"the default host speaks version 2", std::make_shared<S3ListObjectsRequest>("", 1, ""), Credentials("us-east-1"),
       "list-type=2&max-keys=1&prefix="},
      {"parts", std::make_shared<S3ListPartsRequest>("k", "U"), Credentials("us-east-1"), "uploadId=U"},
      {"uploads", std::make_shared<S3ListMultipartUploadsRequest>(""), Credentials("us-east-1"), "prefix=&uploads="},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const HttpRequest http = Build(*c.request, c.credentials);
    EXPECT_STREQ(http.GetMethodName(), "GET");
    EXPECT_EQ(http.url().GetQueryString(), c.query);
    EXPECT_EQ(Header(http, "Content-Length"), "0");
  }
}

TEST_F(S3RequestBuildTest, TruncatedPagesWithoutANextPageFailTheListing) {
  struct Case {
    const char* name;
    std::string body;
    bool complete;
    int32_t error;
    size_t entries;
  };
  const std::string head = "<ListBucketResult xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\">";
  const std::string contents = "<Contents><Key>a</Key><ETag>\"e\"</ETag><Size>1</Size></Contents>";
  const Case cases[] = {
      {"a next page", head + "<IsTruncated>true</IsTruncated><NextContinuationToken>t2</NextContinuationToken>" +
                          contents + "</ListBucketResult>",
       false, 0, 1},
      {"False is no false", head + "<IsTruncated>False</IsTruncated><NextContinuationToken>t2</NextContinuationToken>" +
                                contents + "</ListBucketResult>",
       false, 0, 1},
      {"the last page", head + "<IsTruncated>false</IsTruncated>" + contents + "</ListBucketResult>", true, 0, 1},
      {"no next token", head + "<IsTruncated>true</IsTruncated>" + contents + "</ListBucketResult>", true,
       kUnreadableReply, 0},
      {"an empty token", head + "<IsTruncated>true</IsTruncated><NextContinuationToken/>" + contents +
                             "</ListBucketResult>",
       true, kUnreadableReply, 0},
      {"the token just sent", head + "<IsTruncated>true</IsTruncated><NextContinuationToken>t1</NextContinuationToken>" +
                                  contents + "</ListBucketResult>",
       true, kUnreadableReply, 0},
      {"another root", "<ListPartsResult><IsTruncated>false</IsTruncated></ListPartsResult>", true, kUnreadableReply,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    S3ListObjectsRequest request("", -1, "");
    Build(request, Credentials("us-east-1"));
    request.SetQueryParam("continuation-token", "t1");
    HttpClientResponse reply = Reply(200, {}, c.body);
    EXPECT_EQ(request.TakeResponse(reply), c.complete);
    EXPECT_EQ(reply.error, c.error);
    EXPECT_EQ(request.response.transportError, c.error);
    EXPECT_EQ(request.response.entries.size(), c.entries);
  }
}

TEST(S3ListReplies, PartRecordsReadTheirNumbersAsTheServiceWritesThem) {
  S3ListPartsRequest request("k", "U");
  HttpClientResponse reply = Reply(
      200, {},
      "<ListPartsResult xmlns=\"x\"><IsTruncated>false</IsTruncated>"
      "<Part><PartNumber>1</PartNumber><Size>5242880</Size><ETag>&quot;abc&quot;</ETag></Part>"
      "<Part><PartNumber> 42</PartNumber><Size>0x10</Size><ETag>\"abc\"</ETag></Part>"
      "<Part><PartNumber>7abc</PartNumber><Size>010</Size><ETag/></Part>"
      "<Owner><ID>not a part</ID></Owner>"
      "<Part><PartNumber>abc</PartNumber><Size>12abc</Size></Part>"
      "<Part><PartNumber>-1</PartNumber><Size>99999999999999999999</Size></Part></ListPartsResult>");
  EXPECT_TRUE(request.TakeResponse(reply));
  EXPECT_EQ(request.response.parts,
            (std::vector<S3PartInfo>{{1, 5242880, "\"abc\""},
                                     {42, 16, "\"abc\""},
                                     {7, 8, ""},
                                     {0, 0, ""},
                                     {~uint64_t{0}, 0, ""}}));
  // The same marker again would ask for the same page forever.
  request.SetQueryParam("part-number-marker", "5");
  reply = Reply(200, {}, "<ListPartsResult><IsTruncated>true</IsTruncated>"
                         "<NextPartNumberMarker>5</NextPartNumberMarker></ListPartsResult>");
  EXPECT_TRUE(request.TakeResponse(reply));
  EXPECT_EQ(reply.error, kUnreadableReply);
}

}  // namespace
}  // namespace zuza::s3_test
