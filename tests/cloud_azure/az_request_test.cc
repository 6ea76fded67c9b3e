// The blob requests as built on a frozen clock and never sent: the two URL
// forms, the header lines, the string to sign against a golden text and its
// signature against openssl's, and the query each request asks with.

#include "cloud_azure/az_request.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cloud_azure/az_blob_requests.h"
#include "cloud_azure/az_list_blobs_request.h"
#include "cloud_azure/az_upload_requests.h"
#include "openssl_signature.h"
#include "platform/clock_cache.h"
#include "support/fake_clock.h"

namespace zuza {
namespace {

using shared_key_test::kKey;
using shared_key_test::kKeyHex;
using shared_key_test::OpenSslSignature;

// FakeClock's wall clock, 1700000000.
constexpr char kDate[] = "Tue, 14 Nov 2023 22:13:20 GMT";

AzCredentials Credentials(std::string endpoint = "blob.core.windows.net", std::string proto = "https") {
  AzCredentials credentials;
  credentials.account = "acct";
  credentials.key = kKey;
  credentials.container = "cont";
  credentials.endpoint = std::move(endpoint);
  credentials.proto = std::move(proto);
  return credentials;
}

std::vector<std::string> Names(const HttpRequest& request) {
  std::vector<std::string> names;
  for (const std::string& line : request.header_lines()) names.push_back(line.substr(0, line.find(':')));
  return names;
}

std::optional<std::string> Header(const HttpRequest& request, std::string_view name) {
  const std::string head = std::string(name) + ": ";
  for (const std::string& line : request.header_lines()) {
    if (line.starts_with(head)) return line.substr(head.size());
  }
  return std::nullopt;
}

class AzRequestBuildTest : public ::testing::Test {
 protected:
  AzRequestBuildTest() { RefreshClockCache(); }
  HttpRequest Build(AzRequest& request, const AzCredentials& credentials = Credentials()) {
    HttpRequest http;
    request.BuildHttpRequest(http, credentials);
    return http;
  }
  FakeClock clock_;
};

TEST_F(AzRequestBuildTest, DefaultSuffixSignsTheGoldenText) {
  // The suffix new credentials name the public service with.
  ASSERT_EQ(AzCredentials().endpoint, "blob.core.windows.net");
  EXPECT_EQ(AzRequest::MakeUrl("dir/file.txt", Credentials()),
            "https://acct.blob.core.windows.net/cont/dir%2Ffile.txt");
  AzGetBlobRequest get("dir/file.txt", 0, 0);
  const HttpRequest http = Build(get);
  EXPECT_EQ(http.url().scheme, "https");
  EXPECT_EQ(http.url().host, "acct.blob.core.windows.net");
  EXPECT_EQ(Header(http, "Host"), "acct.blob.core.windows.net");
  EXPECT_EQ(http.url().GetPathAndQuery(), "/cont/dir%2Ffile.txt");
  EXPECT_EQ(http.method(), HttpRequest::kGet);
  EXPECT_EQ(Names(http),
            (std::vector<std::string>{"Host", "x-ms-date", "x-ms-version", "Content-Length", "Authorization"}));
  EXPECT_EQ(Header(http, "x-ms-date"), kDate);
  EXPECT_EQ(Header(http, "x-ms-version"), "2018-03-28");
  EXPECT_EQ(Header(http, "Content-Length"), "0");
  EXPECT_FALSE(http.accepts_gzip());

  const std::string golden = "GET" + std::string(12, '\n') +
                             "x-ms-date:Tue, 14 Nov 2023 22:13:20 GMT\nx-ms-version:2018-03-28\n"
                             "/acct/cont/dir%2Ffile.txt";
  EXPECT_EQ(AzRequest::MakeStringToSign(Credentials(), http), golden);
  EXPECT_EQ(Header(http, "Authorization"), "SharedKey acct:" + OpenSslSignature(golden, kKeyHex));
}

TEST_F(AzRequestBuildTest, OtherEndpointsPutTheAccountInThePath) {
  AzGetContainerPropertiesRequest container("");
  const HttpRequest http = Build(container, Credentials("127.0.0.1:10000", "http"));
  EXPECT_EQ(http.url().scheme, "http");
  EXPECT_EQ(Header(http, "Host"), "127.0.0.1:10000");
  EXPECT_EQ(http.url().GetPathAndQuery(), "/acct/cont/?restype=container");
  EXPECT_EQ(http.method(), HttpRequest::kHead);
  const std::string golden = "HEAD" + std::string(12, '\n') +
                             "x-ms-date:Tue, 14 Nov 2023 22:13:20 GMT\nx-ms-version:2018-03-28\n"
                             "/acct/acct/cont/\nrestype:container";
  EXPECT_EQ(AzRequest::MakeStringToSign(Credentials(), http), golden);
  EXPECT_EQ(Header(http, "Authorization"), "SharedKey acct:" + OpenSslSignature(golden, kKeyHex));

  // Only the suffix byte for byte takes the account into the host.
  for (const char* endpoint : {"BLOB.core.windows.net", "blob.core.windows.net.", "file.core.windows.net"}) {
    EXPECT_EQ(AzRequest::MakeUrl("a/b", Credentials(endpoint)),
              std::string("https://") + endpoint + "/acct/cont/a%2Fb");
  }
}

TEST_F(AzRequestBuildTest, BodiesRangesAndHeadersAreSigned) {
  AzPutBlobRequest put("a", ByteVector("hello", 5));
  const HttpRequest http = Build(put);
  EXPECT_EQ(http.method(), HttpRequest::kPut);
  EXPECT_EQ(Names(http), (std::vector<std::string>{"Host", "x-ms-date", "x-ms-version", "x-ms-blob-type",
                                                   "Content-Length", "Content-Type", "Authorization"}));
  EXPECT_EQ(Header(http, "Content-Length"), "5");
  EXPECT_EQ(Header(http, "Content-Type"), "application/octet-stream");
  EXPECT_EQ(Header(http, "Content-MD5"), std::nullopt);
  const std::string golden =
      "PUT\n\n\n5\n\napplication/octet-stream\n\n\n\n\n\n\n"
      "x-ms-blob-type:BlockBlob\nx-ms-date:Tue, 14 Nov 2023 22:13:20 GMT\nx-ms-version:2018-03-28\n/acct/cont/a";
  EXPECT_EQ(AzRequest::MakeStringToSign(Credentials(), http), golden);
  EXPECT_EQ(Header(http, "Authorization"), "SharedKey acct:" + OpenSslSignature(golden, kKeyHex));
  // A retry sends the same bytes.
  EXPECT_EQ(Build(put).body(), http.body());

  AzGetBlobRequest ranged("a", 100, 50);
  EXPECT_EQ(Header(Build(ranged), "Range"), "bytes=100-149");
  AzGetBlobRequest first("a", 0, 1);
  const HttpRequest one = Build(first);
  EXPECT_EQ(Header(one, "Range"), "bytes=0-0");
  EXPECT_EQ(AzRequest::MakeStringToSign(Credentials(), one), "GET" + std::string(11, '\n') + "bytes=0-0\nx-ms-date:" +
                                                                 kDate + "\nx-ms-version:2018-03-28\n/acct/cont/a");
  AzGetBlobRequest whole("a", 0, 0);
  EXPECT_EQ(Header(Build(whole), "Range"), std::nullopt);

  AzCopyBlobRequest copy("x/y", "a/b");
  const HttpRequest copied = Build(copy);
  EXPECT_EQ(Header(copied, "x-ms-copy-source"), "https://acct.blob.core.windows.net/cont/a%2Fb");
  // Made again at every attempt, once.
  const HttpRequest again = Build(copy, Credentials("127.0.0.1:9", "http"));
  EXPECT_EQ(Header(again, "x-ms-copy-source"), "http://127.0.0.1:9/acct/cont/a%2Fb");
  EXPECT_EQ(Names(again).size(), 6u);

  AzPutBlockRequest empty("f", ByteVector("\x01", 1), ByteVector());
  const HttpRequest block = Build(empty);
  EXPECT_EQ(Header(block, "Content-Length"), "0");
  EXPECT_EQ(empty.blockSize, 0u);
  EXPECT_EQ(block.url().GetPathAndQuery(), "/cont/f?blockid=AQ%3D%3D&comp=block");
}

TEST_F(AzRequestBuildTest, ListingQueries) {
  struct Case {
    const char* prefix;
    int32_t max_results;
    const char* delimiter;
    uint32_t include;
    const char* query;
  } cases[] = {
      {"", 1000, "", 0, "prefix=&restype=container&comp=list"},
      {"", kAzListAllPages, "", 0, "prefix=&restype=container&comp=list"},
      {"a b/", 999, "/", 0, "maxresults=999&prefix=a%20b%2F&delimiter=%2F&restype=container&comp=list"},
      {"p", 1, "", 0x09, "maxresults=1&prefix=p&include=copy%2Cuncommittedblobs&restype=container&comp=list"},
      {"p", kAzListAllPages, "", 0x1f | 0x20,
       "prefix=p&include=copy%2Cmetadata%2Cdeleted%2Cuncommittedblobs%2Csnapshots&restype=container&comp=list"},
      {"p", kAzListAllPages, "", 0x20, "prefix=p&restype=container&comp=list"},
  };
  for (const Case& c : cases) {
    AzListBlobsRequest listing(c.prefix, c.max_results, c.delimiter, c.include);
    EXPECT_EQ(Build(listing).url().GetPathAndQuery(), std::string("/cont/?") + c.query) << c.query;
  }
}

}  // namespace
}  // namespace zuza
