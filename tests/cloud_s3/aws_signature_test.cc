// AWS Signature Version 4: the examples Amazon publishes for S3 (their
// canonical requests, strings to sign and signatures), the canonical
// request's rules where this signer keeps bytes as they stand (bare and
// repeated query parameters, untrimmed header values, repeated names), and
// botocore, Amazon's own Python signer, as a second opinion on requests
// whose paths, queries and header values hold slashes and blanks.

#include "cloud_s3/aws_signature.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/number_text.h"
#include "base/url.h"
#include "botocore_signer.h"
#include "crypto/hash.h"
#include "http/http_request.h"
#include "support/run_program.h"

namespace zuza {

namespace {

constexpr char kAccessKeyId[] = "AKIAIOSFODNN7EXAMPLE";
constexpr char kSecretKey[] = "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY";
constexpr char kRegion[] = "us-east-1";
constexpr char kTimestamp[] = "20130524T000000Z";
constexpr char kDate[] = "20130524";
constexpr char kEmptyPayloadHash[] = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

using Headers = std::vector<std::pair<std::string, std::string>>;

HttpRequest MakeRequest(int32_t method, const std::string& url, const Headers& headers) {
  HttpRequest request(method, url);
  for (const auto& [name, value] : headers) request.SetHeader(name, value);
  return request;
}

std::string PayloadHash(std::string_view body) {
  const std::unique_ptr<BaseHash> digest = CreateSha2Hash();
  digest->Update(body.data(), body.size());
  return HexEncodeLower(digest->Final());
}

struct Signed {
  std::string canonical_request;
  std::string signed_headers;
  std::string string_to_sign;
  std::string signature;
  std::string authorization;
};

// The whole chain, in the order a request base calls it.
Signed Sign(const HttpRequest& request, const std::string& payload_hash) {
  Signed out;
  out.canonical_request = BuildAws4CanonicalRequest(request, payload_hash, &out.signed_headers);
  out.string_to_sign = BuildAws4StringToSign(kTimestamp, kDate, out.canonical_request, kRegion);
  out.signature = ComputeAws4Signature(kSecretKey, out.string_to_sign, kDate, kRegion);
  out.authorization =
      FormatAws4Authorization(kAccessKeyId, kDate, out.signature, out.signed_headers, kRegion);
  return out;
}

TEST(AwsSignature, ThePublishedExamplesSignAlike) {
  struct Case {
    const char* name;
    int32_t method;
    std::string url;
    Headers headers;
    std::string payload_hash;
    const char* signed_headers;
    const char* signature;
  };
  const Case cases[] = {
      {"GET Object, first ten bytes",
       HttpRequest::kGet,
       "https://examplebucket.s3.amazonaws.com/test.txt",
       {{"Range", "bytes=0-9"}, {"x-amz-content-sha256", kEmptyPayloadHash}, {"x-amz-date", kTimestamp}},
       kEmptyPayloadHash,
       "host;range;x-amz-content-sha256;x-amz-date",
       "f0e8bdb87c964420e857bd35b5d6ed310bd44f0170aba48dd91039c6036bdb41"},
      {"GET Bucket, two keys beginning with J",
       HttpRequest::kGet,
       "https://examplebucket.s3.amazonaws.com/?max-keys=2&prefix=J",
       {{"x-amz-content-sha256", kEmptyPayloadHash}, {"x-amz-date", kTimestamp}},
       kEmptyPayloadHash,
       "host;x-amz-content-sha256;x-amz-date",
       "34b48302e7b5fa45bde8084f4b7868a86f0a534bc59db6670ed5711ef69dc6f7"},
      {"PUT Object, a key with a dollar sign",
       HttpRequest::kPut,
       "https://examplebucket.s3.amazonaws.com/" + UriEncode("test$file.text"),
       {{"Date", "Fri, 24 May 2013 00:00:00 GMT"},
        {"x-amz-date", kTimestamp},
        {"x-amz-storage-class", "REDUCED_REDUNDANCY"},
        {"x-amz-content-sha256", PayloadHash("Welcome to Amazon S3.")}},
       PayloadHash("Welcome to Amazon S3."),
       "date;host;x-amz-content-sha256;x-amz-date;x-amz-storage-class",
       "98ad721746da40c64f1a55b78f14c238d841ea1380cd77a1b5971af0ece108bd"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Signed result = Sign(MakeRequest(c.method, c.url, c.headers), c.payload_hash);
    EXPECT_EQ(result.signed_headers, c.signed_headers);
    EXPECT_EQ(result.signature, c.signature);
    EXPECT_EQ(
        result.authorization,
        std::string("AWS4-HMAC-SHA256 Credential=AKIAIOSFODNN7EXAMPLE/20130524/us-east-1/s3/aws4_request, "
                    "SignedHeaders=") +
            c.signed_headers + ", Signature=" + c.signature);
  }

  // The texts in between, as published for the first example.
  const Signed first =
      Sign(MakeRequest(HttpRequest::kGet, cases[0].url, cases[0].headers), kEmptyPayloadHash);
  EXPECT_EQ(first.canonical_request,
            "GET\n"
            "/test.txt\n"
            "\n"
            "host:examplebucket.s3.amazonaws.com\n"
            "range:bytes=0-9\n"
            "x-amz-content-sha256:e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855\n"
            "x-amz-date:20130524T000000Z\n"
            "\n"
            "host;range;x-amz-content-sha256;x-amz-date\n"
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(first.string_to_sign,
            "AWS4-HMAC-SHA256\n"
            "20130524T000000Z\n"
            "20130524/us-east-1/s3/aws4_request\n"
            "7344ae5b7ee6c3e7e6b0fe0640412a37625d1fbfff95c48bbb2dc43964946972");
}

// The third line (the query) and the header lines, where the published
// layout leaves room or this signer differs from it on purpose.
TEST(AwsSignature, TheCanonicalRequestTakesQueryAndHeadersAsTheClientHoldsThem) {
  struct Case {
    const char* name;
    const char* url;
    Headers headers;
    const char* expected;  // the canonical request less its last line
  };
  const Case cases[] = {
      {"the last of a repeated name, names in byte order",
       "http://h/p?b=2&a=1&a=3",
       {},
       "GET\n/p\na=3&b=2\nhost:h\n\nhost\n"},
      {"a bare parameter without \"=\", an empty value with it",
       "http://h/p?x&y=&Z=1",
       {},
       "GET\n/p\nZ=1&x&y=\nhost:h\n\nhost\n"},
      {"values as encoded in the URL",
       "http://h/p?prefix=a%2Fb%20c&list-type=2",
       {},
       "GET\n/p\nlist-type=2&prefix=a%2Fb%20c\nhost:h\n\nhost\n"},
      {"no query: an empty line", "http://h/p", {}, "GET\n/p\n\nhost:h\n\nhost\n"},
      {"no path: the \"/\" the client sends", "http://h", {}, "GET\n/\n\nhost:h\n\nhost\n"},
      {"a port that is not the scheme's stays in the host",
       "https://127.0.0.1:9000/b/k",
       {},
       "GET\n/b/k\n\nhost:127.0.0.1:9000\n\nhost\n"},
      {"values byte for byte after the first \": \"",
       "http://h/p",
       {{"Range", " bytes=0-9"}, {"X-Amz-Meta-Note", "a:  b  "}},
       "GET\n/p\n\nhost:h\nrange: bytes=0-9\nx-amz-meta-note:a:  b  \n\nhost;range;x-amz-meta-note\n"},
      {"names lower-cased, the last of a repeated one",
       "http://h/p",
       {{"X-Amz-Date", "T"}, {"x-amz-content-sha256", "P"}, {"x-amz-date", "U"}},
       "GET\n/p\n\nhost:h\nx-amz-content-sha256:P\nx-amz-date:U\n\nhost;x-amz-content-sha256;x-amz-date\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string signed_headers;
    const std::string text = BuildAws4CanonicalRequest(MakeRequest(HttpRequest::kGet, c.url, c.headers),
                                                       kEmptyPayloadHash, &signed_headers);
    EXPECT_EQ(text, std::string(c.expected) + kEmptyPayloadHash);
  }

  // The method as the client spells it.
  std::string signed_headers;
  EXPECT_TRUE(BuildAws4CanonicalRequest(HttpRequest(HttpRequest::kDelete, "http://h/k"), kEmptyPayloadHash,
                                        &signed_headers)
                  .starts_with("DELETE\n/k\n"));
  EXPECT_EQ(signed_headers, "host");
}

TEST(AwsSignature, BotocoreSignsPathsQueriesAndValuesWithSlashesAndBlanksAlike) {
  struct Case {
    const char* name;
    int32_t method;
    std::string url;
    Headers headers;  // after the client's Host
    std::string body;
  };
  const Case cases[] = {
      {"a listing below a folder with blanks",
       HttpRequest::kGet,
       "https://bucket.s3.amazonaws.com/?delimiter=%2F&list-type=2&prefix=photos%2F2013%20summer%2F",
       {{"x-amz-date", kTimestamp}, {"x-amz-meta-note", "two words"}},
       ""},
      {"an object whose key has slashes, blanks and UTF-8",
       HttpRequest::kGet,
       "https://bucket.s3.amazonaws.com/" + UriEncode("photos/2013 summer/caf\xc3\xa9 *1.jpg"),
       {{"x-amz-date", kTimestamp}, {"Range", "bytes=100-199"}},
       ""},
      {"a part of an upload to a local service, a value with blanks and a slash",
       HttpRequest::kPut,
       "http://127.0.0.1:9000/bucket/" + UriEncode("dir/sub dir/part.bin") + "?partNumber=3&uploadId=a%2Fb",
       {{"x-amz-date", kTimestamp},
        {"Content-Type", "text/plain; charset=utf-8"},
        {"Content-Length", "11"},
        {"x-amz-meta-path", "/dir/sub dir/"}},
       "hello world"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpRequest request = MakeRequest(c.method, c.url, c.headers);
    const std::string payload_hash = PayloadHash(c.body);
    request.SetHeader("x-amz-content-sha256", payload_hash);
    const Signed ours = Sign(request, payload_hash);

    const ProgramRun run = cloud_test::RunBotocoreSigner(request.GetMethodName(), c.url, kTimestamp, kRegion,
                                                         kAccessKeyId, kSecretKey, request.header_lines());
    ASSERT_EQ(run.status, 0) << "python3 with botocore (Debian's python3-botocore): " << run.errors;
    EXPECT_EQ(run.output, ours.canonical_request + "\n--\n" + ours.authorization);
  }
}

}  // namespace

}  // namespace zuza
