// The base of cloud handles and of their responses: what counts as a
// failure, the code a handle reports for it, the defaults of a handle and
// what the log shows of a failed exchange.

#include "cloud/cloud_handle.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "cloud/cloud_response.h"
#include "http/http_client_response.h"
#include "platform/vavo_error.h"
#include "support/capture_log.h"

namespace zuza {
namespace {

// A handle with every provider operation a stub: the base's answers show.
class BareCloudHandle final : public CloudHandle {
 public:
  explicit BareCloudHandle(std::string path) : CloudHandle(std::move(path)) {}
  bool Seek(uint64_t) override { return false; }
  bool Truncate(uint64_t, int32_t*) override { return false; }
  bool Open(OpenMode open_mode, const OpenOptions&) override {
    mode = open_mode;
    return true;
  }
  bool IsOpen() override { return mode.has_value(); }
  uint32_t Read(std::span<uint8_t>) override { return 0; }
  uint32_t Write(std::span<const uint8_t>) override { return 0; }
  uint32_t ReadAt(std::span<uint8_t>, uint64_t, IoResult*) override { return 0; }
  uint32_t WriteAt(std::span<const uint8_t>, uint64_t, IoResult*) override { return 0; }
  bool CopyFrom(const std::string&, VavoHandleKind) override { return false; }
  bool Delete(bool, int32_t*) override { return false; }
  VavoHandleKind GetKind() override { return VavoHandleKind::kFolder; }

  const CloudPath& parsed() const { return cloudPath; }
};

HttpClientResponse Exchange(int32_t status, int32_t error, std::string body = std::string()) {
  HttpClientResponse response(error);
  response.status = status;
  response.error_text = error != 0 ? "connection lost" : "";
  response.body = ByteVector(body.data(), body.size());
  return response;
}

TEST(CloudResponse, FailureAndItsCode) {
  struct Case {
    int32_t status;
    int32_t error;
    bool failed;
    int32_t code;
  };
  const int32_t shutting_down = static_cast<int32_t>(VAVO_ERROR::SE_SHUTTING_DOWN);
  const Case cases[] = {
      {200, 0, false, 200}, {299, 0, false, 299}, {404, 0, true, ENOENT}, {403, 0, true, 403},
      {409, 0, true, 409},  {199, 0, true, 199},  {300, 0, true, 300},    {0, shutting_down, true, shutting_down},
      // A reply cut short after its status line keeps both.
      {200, 16, true, 200 | 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.status << "/" << c.error);
    CaptureLog log;
    const CloudResponse response(Exchange(c.status, c.error));
    EXPECT_EQ(response.IsFailed(), c.failed);
    EXPECT_EQ(response.GetErrorCode(), c.code);
    EXPECT_EQ(log.CountLines("CloudResponse error: "), c.failed ? 1u : 0u);
  }
  EXPECT_TRUE(CloudResponse().IsFailed());
}

TEST(CloudResponse, FailureLineNamesTheErrorAndHidesWhatWasSigned) {
  CaptureLog log;
  CloudResponse(Exchange(0, static_cast<int32_t>(VAVO_ERROR::SE_SHUTTING_DOWN)));
  EXPECT_TRUE(log.Contains("CloudResponse error: SE_SHUTTING_DOWN connection lost")) << log.Lines().back();
  log.Clear();
  const std::string refusal =
      "<Error><Code>SignatureDoesNotMatch</Code><StringToSign>AWS4-HMAC-SHA256 secret-scope</StringToSign>"
      "<SignatureProvided>f0e8bdb87c96</SignatureProvided></Error>" +
      std::string(4000, ' ');
  CloudResponse(Exchange(403, 0, refusal));
  ASSERT_EQ(log.CountLines("CloudResponse error: SE_NO_ERROR "), 1u);
  const std::string line = log.Lines().back();
  EXPECT_NE(line.find("SignatureDoesNotMatch"), std::string::npos) << line;
  EXPECT_EQ(line.find("secret-scope"), std::string::npos) << line;
  EXPECT_EQ(line.find("f0e8bd"), std::string::npos) << line;
  EXPECT_LT(line.size(), 1200u);
}

// The line keeps its form, but the body of an answer cut short is the
// object's bytes, text or not, and a refusal's body that is no text is
// not the service's: neither is shown, only its size.
TEST(CloudResponse, FailureLineShowsNoFileBytes) {
  struct Case {
    int32_t status;
    int32_t error;
    std::string body;
  };
  const Case cases[] = {
      {206, 16, "the file's own text, read in part"},
      {200, 16, std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16)},
      {500, 0, std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    CaptureLog log;
    CloudResponse(Exchange(c.status, c.error, c.body));
    ASSERT_EQ(log.CountLines("CloudResponse error: "), 1u);
    const std::string line = log.Lines().back();
    EXPECT_NE(line.find("[" + std::to_string(c.body.size()) + " bytes not shown]"), std::string::npos)
        << line;
    EXPECT_EQ(line.find(c.body.substr(0, 8)), std::string::npos) << line;
  }
}

TEST(CloudHandle, CheckResponseStoresTheCodeOfAFailureOnly) {
  BareCloudHandle handle("cloud://af/acct/share/dir/file");
  int32_t err = -1;
  EXPECT_FALSE(handle.CheckResponse(CloudResponse(Exchange(200, 0)), &err));
  EXPECT_EQ(err, -1);
  EXPECT_EQ(handle.lastError, 0);
  EXPECT_TRUE(handle.CheckResponse(CloudResponse(Exchange(404, 0)), &err));
  EXPECT_EQ(err, ENOENT);
  EXPECT_EQ(handle.lastError, ENOENT);
  // A later success leaves the last error; a failure without out error
  // still records it.
  EXPECT_FALSE(handle.CheckResponse(CloudResponse(Exchange(201, 0)), nullptr));
  EXPECT_EQ(handle.lastError, ENOENT);
  EXPECT_TRUE(handle.CheckResponse(CloudResponse(Exchange(409, 0)), nullptr));
  EXPECT_EQ(handle.lastError, 409);
}

TEST(CloudHandle, DefaultsOfAStoreOfWholeObjects) {
  BareCloudHandle handle("cloud://s3/acct/bucket/a/b");
  handle.EnableLocking();
  EXPECT_EQ(handle.parsed().key, "a/b");
  EXPECT_EQ(handle.GetSize(nullptr), 0);
  EXPECT_EQ(handle.GetMTime(nullptr), -1);
  int32_t err = 0;
  EXPECT_FALSE(handle.SetAttributes(1, &err));
  EXPECT_EQ(err, ENOSYS);
  EXPECT_EQ(handle.lastError, ENOSYS);
  EXPECT_FALSE(handle.MakeWritable());
  EXPECT_FALSE(handle.HasPendingUpload());
  EXPECT_TRUE(handle.BeginUpload(10, 5, false, "id", nullptr));
  EXPECT_FALSE(handle.AbortUpload(nullptr));
  EXPECT_FALSE(handle.Flush(nullptr));
  EXPECT_FALSE(handle.DeleteStreams());
  EXPECT_FALSE(handle.Create(false));
  EXPECT_FALSE(handle.ShouldClose());
  EXPECT_TRUE(handle.AdvisoryTruncate(100, nullptr));
  ASSERT_TRUE(handle.Open(OpenMode::kReadWrite, OpenOptions{}));
  handle.Close();
  EXPECT_FALSE(handle.IsOpen());
  EXPECT_EQ(handle.lastError, 0);
}

TEST(CloudHandle, BackslashIsReportedOnceAndKeptInTheKey) {
  CaptureLog log;
  BareCloudHandle handle("cloud://af/acct/share/dir\\file");
  EXPECT_EQ(log.CountLines("assert failed"), 1u);
  EXPECT_EQ(handle.parsed().key, "dir\\file");
  EXPECT_EQ(handle.parsed().keyTokens, std::vector<std::string>{"dir\\file"});
  log.Clear();
  BareCloudHandle plain("cloud://af/acct/share/dir/file");
  EXPECT_EQ(log.CountLines("assert failed"), 0u);
}

}  // namespace
}  // namespace zuza
