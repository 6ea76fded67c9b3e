// The request base against the share stand-in: URLs in both forms, the
// header lines' order, the string to sign and its signature, the English
// date, and a refusal that quotes what was signed.

#include "cloud_azure/af_request.h"

#include <gtest/gtest.h>

#include <clocale>
#include <regex>
#include <string>
#include <vector>

#include "azure_files_fixture.h"
#include "cloud_azure/af_file_requests.h"
#include "cloud_azure/af_list_requests.h"
#include "platform/timestamp.h"
#include "support/capture_log.h"
#include "support/run_program.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace zuza::azure_files_test {
namespace {

using shared_key_test::kKey;
using shared_key_test::kKeyHex;
using shared_key_test::kShortKey;
using shared_key_test::OpenSslSignature;

// The names of the header lines the request base sets: those up to and with
// "Authorization" (the client adds its own after them).
std::vector<std::string> SignedHeaderNames(const StandInRequest& request) {
  std::vector<std::string> names;
  for (const auto& [name, value] : request.headers) {
    names.push_back(name);
    if (name == "Authorization") break;
  }
  return names;
}

bool IsEnglishHttpDate(const std::string& text) {
  static const std::regex pattern(
      "(Mon|Tue|Wed|Thu|Fri|Sat|Sun), [0-9]{2} (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) [0-9]{4} "
      "[0-9]{2}:[0-9]{2}:[0-9]{2} GMT");
  return std::regex_match(text, pattern);
}

TEST_F(AzureFilesTest, EmulatorRootListingSignsTheDocumentedString) {
  const auto listing = Send(std::make_shared<AfListFilesRequest>("", "", kAfListAllPages));
  EXPECT_FALSE(listing->response.IsFailed());
  EXPECT_EQ(listing->response.httpStatus, 200);
  EXPECT_TRUE(listing->response.entries.empty());

  const std::vector<StandInRequest> requests = Requests();
  ASSERT_EQ(requests.size(), 1u);
  const StandInRequest& sent = requests[0];
  EXPECT_EQ(sent.method, "GET");
  EXPECT_EQ(sent.target, "/acct/share/?restype=directory&comp=list");
  EXPECT_EQ(sent.Header("Host"), share_.endpoint());
  const std::string date = sent.Header("x-ms-date").value_or("");
  EXPECT_TRUE(IsEnglishHttpDate(date)) << date;
  const std::string expected = "GET" + std::string(12, '\n') + "x-ms-date:" + date +
                               "\nx-ms-version:2019-07-07\n/acct/acct/share/\ncomp:list\nrestype:directory";
  EXPECT_EQ(share_.strings_to_sign(), std::vector<std::string>{expected});
  EXPECT_EQ(sent.Header("Authorization"), "SharedKey acct:" + OpenSslSignature(expected, kKeyHex));
  EXPECT_EQ(SignedHeaderNames(sent),
            (std::vector<std::string>{"Host", "x-ms-date", "x-ms-version", "Content-Length", "Authorization"}));
  EXPECT_EQ(sent.Header("Accept-Encoding"), std::nullopt);
}

TEST_F(AzureFilesTest, RefusalQuotingTheSignatureKeepsItOutOfTheLog) {
  CaptureLog log;
  const auto properties =
      Send(std::make_shared<AfGetFilePropertiesRequest>("a.txt", AfEntryKind::kFile), kShortKey);
  EXPECT_TRUE(properties->response.IsFailed());
  EXPECT_EQ(properties->response.httpStatus, 403);
  EXPECT_EQ(properties->response.transportError, 0);

  const std::vector<StandInRequest> requests = Requests();
  ASSERT_EQ(requests.size(), 1u);  // a refusal is not retried
  const std::string authorization = requests[0].Header("Authorization").value_or("");
  const std::string signature = authorization.substr(authorization.find(':') + 1);
  ASSERT_EQ(signature.size(), 44u);
  EXPECT_TRUE(log.Contains("CloudResponse error"));
  for (const std::string& line : log.Lines()) {
    EXPECT_EQ(line.find(signature), std::string::npos) << line;
    EXPECT_EQ(line.find("x-ms-version:2019-07-07"), std::string::npos) << line;
  }
}

TEST_F(AzureFilesTest, CreateFileSendsItsHeadersInNameOrderAndSignsThemSorted) {
  share_.PutDirectory("dir");
  const auto create = Send(std::make_shared<AfCreateFileRequest>("dir/a b.txt", AfEntryKind::kFile, 10, -1, -1));
  ASSERT_FALSE(create->response.IsFailed()) << create->response.httpStatus;
  EXPECT_NE(create->response.creationTime, kAfNoTime);
  EXPECT_NE(create->response.lastWriteTime, kAfNoTime);
  const std::optional<AzureFilesStandIn::Node> file = share_.Find("dir/a b.txt");
  ASSERT_TRUE(file);
  EXPECT_EQ(file->data, std::string(10, '\0'));
  EXPECT_EQ(file->attributes, "None");

  const std::vector<StandInRequest> requests = Requests();
  ASSERT_EQ(requests.size(), 1u);
  const StandInRequest& sent = requests[0];
  EXPECT_EQ(sent.method, "PUT");
  EXPECT_EQ(sent.target, "/acct/share/dir%2Fa%20b.txt");
  EXPECT_EQ(SignedHeaderNames(sent),
            (std::vector<std::string>{"Host", "x-ms-date", "x-ms-version", "Content-Length", "x-ms-content-length",
                                      "x-ms-file-attributes", "x-ms-file-creation-time",
                                      "x-ms-file-last-write-time", "x-ms-file-permission", "x-ms-type",
                                      "Authorization"}));
  EXPECT_EQ(sent.Header("Content-Length"), "0");
  EXPECT_EQ(sent.Header("Content-Type"), std::nullopt);
  EXPECT_EQ(sent.Header("x-ms-content-length"), "10");
  EXPECT_EQ(sent.Header("x-ms-file-permission"), "inherit");
  EXPECT_EQ(sent.Header("x-ms-file-creation-time"), "now");
  EXPECT_EQ(sent.Header("x-ms-file-last-write-time"), "now");
  EXPECT_EQ(sent.Header("x-ms-type"), "file");

  const std::string date = sent.Header("x-ms-date").value_or("");
  EXPECT_EQ(share_.strings_to_sign().at(0),
            "PUT" + std::string(12, '\n') +
                "x-ms-content-length:10\nx-ms-date:" + date +
                "\nx-ms-file-attributes:None\nx-ms-file-creation-time:now\nx-ms-file-last-write-time:now\n"
                "x-ms-file-permission:inherit\nx-ms-type:file\nx-ms-version:2019-07-07\n"
                "/acct/acct/share/dir%2Fa%20b.txt");
}

// A request of a kind the share does not serve, with a repeated query
// parameter and the smallest range.
class OddRequest final : public AfRequest {
 public:
  OddRequest() : AfRequest("f") {
    AddQueryParam("comp", "a");
    AddQueryParam("x", "1 2+3");
    AddQueryParam("comp", "b");
    SetHeader("x-ms-odd", uint64_t{18446744073709551615u});
    SetRange(0, 1);
  }
  void BuildHttpRequest(HttpRequest& out, const AfCredentials& credentials) override {
    Prepare(out, HttpRequest::kGet, ByteVector(), credentials);
  }
  bool TakeResponse(HttpClientResponse& reply) override {
    response = AfResponse(reply);
    return true;
  }
  void DropComp() { RemoveQueryParam("comp"); }

  AfResponse response;
};

TEST_F(AzureFilesTest, RequestTheShareDoesNotKnowIsRefusedWithItsReason) {
  CaptureLog log;
  const auto odd = Send(std::make_shared<OddRequest>());
  EXPECT_EQ(odd->response.httpStatus, 400);
  // The reason reaches the log (escaped as the body carries it); 400 is
  // among what the connection retries.
  EXPECT_TRUE(log.Contains("unknown request GET /acct/share/f?comp=b&amp;x=1%202%2B3"));
  const std::vector<StandInRequest> requests = Requests();
  ASSERT_EQ(requests.size(), 11u);
  const StandInRequest& sent = requests[0];
  // The later value in the first one's place, once.
  EXPECT_EQ(sent.target, "/acct/share/f?comp=b&x=1%202%2B3");
  EXPECT_EQ(sent.Header("Range"), "bytes=0-0");
  EXPECT_EQ(sent.Header("x-ms-odd"), "18446744073709551615");
  const std::string date = sent.Header("x-ms-date").value_or("");
  EXPECT_EQ(share_.strings_to_sign().at(0), "GET" + std::string(11, '\n') + "bytes=0-0\nx-ms-date:" + date +
                                                "\nx-ms-odd:18446744073709551615\nx-ms-version:2019-07-07\n"
                                                "/acct/acct/share/f\ncomp:b\nx:1 2+3");

  odd->DropComp();
  HttpRequest http;
  odd->BuildHttpRequest(http, Credentials());
  EXPECT_EQ(http.url().GetPathAndQuery(), "/acct/share/f?x=1%202%2B3");
}

// Only the service's own suffix, byte for byte, puts the account in the host.
// None of these is sent.
TEST(AfRequestUrl, DefaultSuffixPutsTheAccountInTheHost) {
  AfCredentials credentials;
  credentials.account = "acct";
  credentials.key = kKey;
  credentials.container = "share";
  ASSERT_EQ(credentials.endpoint, "file.core.windows.net");
  EXPECT_EQ(AfRequest::MakeUrl("dir/a b.txt", credentials), "https://acct.file.core.windows.net/share/dir%2Fa%20b.txt");
  EXPECT_EQ(AfRequest::MakeUrl("", credentials), "https://acct.file.core.windows.net/share/");

  AfGetFileRequest get("dir/a b.txt", 0, 0);
  HttpRequest http;
  get.BuildHttpRequest(http, credentials);
  EXPECT_EQ(http.url().host, "acct.file.core.windows.net");
  EXPECT_EQ(http.url().path, "/share/dir%2Fa%20b.txt");
  EXPECT_EQ(http.header_lines().front(), "Host: acct.file.core.windows.net");
  EXPECT_EQ(AfRequest::MakeStringToSign(credentials, http).substr(
                AfRequest::MakeStringToSign(credentials, http).rfind('\n') + 1),
            "/acct/share/dir%2Fa%20b.txt");

  for (const char* endpoint : {"FILE.core.windows.net", "file.core.windows.net.", "file.core.windows.net:443",
                               "127.0.0.1:10000"}) {
    credentials.endpoint = endpoint;
    EXPECT_EQ(AfRequest::MakeUrl("", credentials), std::string("https://") + endpoint + "/acct/share/");
  }
}

// Makes LC_TIME German for the scope, from the system's locales or one built
// from the system's sources into a temporary folder; false when neither is
// there.
class ScopedGermanTimeLocale {
 public:
  ScopedGermanTimeLocale() {
    const char* previous = setlocale(LC_TIME, nullptr);
    saved_ = previous ? previous : "C";
    if (setlocale(LC_TIME, "de_DE.UTF-8")) {
      active_ = true;
      return;
    }
    // localedef's gzip wants a standard input.
    std::string no_input;
    const ProgramRun run = RunProgram("/usr/bin/localedef", {"-i", "de_DE", "-f", "UTF-8", folder_.Path("de_DE.UTF-8")},
                                      folder_.path(), FeedStandardInput, &no_input);
    if (run.status > 1) {  // 1: built with warnings
      reason_ = "localedef: " + run.errors;
      return;
    }
    path_ = std::make_unique<ScopedEnv>("LOCPATH", folder_.path().c_str());
    active_ = setlocale(LC_TIME, "de_DE.UTF-8") != nullptr;
    if (!active_) reason_ = "the built locale does not load";
  }
  ~ScopedGermanTimeLocale() { setlocale(LC_TIME, saved_.c_str()); }
  bool active() const { return active_; }
  const std::string& reason() const { return reason_; }

 private:
  std::string saved_;
  TempDir folder_;
  std::unique_ptr<ScopedEnv> path_;
  bool active_ = false;
  std::string reason_;
};

TEST(AfRequestDate, StaysEnglishUnderAGermanTimeLocale) {
  ScopedGermanTimeLocale german;
  if (!german.active()) GTEST_SKIP() << "no German locale: " << german.reason();
  // 2021-03-04, a Thursday: "Do" and "Mär" in German.
  const Timestamp thursday = Timestamp::FromSeconds(1614834367);
  ASSERT_EQ(thursday.FormatUtc(Timestamp::UtcForm::kHttpDate).substr(0, 2), "Do");
  EXPECT_EQ(thursday.FormatUtcEnglish(Timestamp::UtcForm::kHttpDate), "Thu, 04 Mar 2021 05:06:07 GMT");

  AfCredentials credentials;
  credentials.account = "acct";
  credentials.container = "share";
  credentials.endpoint = "127.0.0.1:1";
  AfListFilesRequest listing("", "", kAfListAllPages);
  HttpRequest http;
  listing.BuildHttpRequest(http, credentials);
  ASSERT_GE(http.header_lines().size(), 2u);
  const std::string& line = http.header_lines()[1];
  ASSERT_TRUE(line.starts_with("x-ms-date: "));
  EXPECT_TRUE(IsEnglishHttpDate(line.substr(11))) << line;
}

}  // namespace
}  // namespace zuza::azure_files_test
