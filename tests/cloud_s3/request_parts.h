#pragma once
// What the request tests read from a built request, the replies they hand
// to a request without sending it, and the frozen clock they build on.

#include <gtest/gtest.h>
#include <strings.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/bytevector.h"
#include "cloud_s3/botocore_signer.h"
#include "cloud_s3/s3_request.h"
#include "http/http_client_response.h"
#include "http/http_request.h"
#include "platform/clock_cache.h"
#include "support/fake_clock.h"

namespace zuza::s3_test {

// The value of the first header line of exactly that name.
inline std::optional<std::string> Header(const HttpRequest& request, std::string_view name) {
  const std::string head = std::string(name) + ": ";
  for (const std::string& line : request.header_lines()) {
    if (line.starts_with(head)) return line.substr(head.size());
  }
  return std::nullopt;
}

// The names of the header lines, in order.
inline std::vector<std::string> HeaderNames(const HttpRequest& request) {
  std::vector<std::string> names;
  for (const std::string& line : request.header_lines()) names.push_back(line.substr(0, line.find(':')));
  return names;
}

inline std::string Body(const HttpRequest& request) {
  return std::string(reinterpret_cast<const char*>(request.body().data()), request.body().size());
}

// A reply as the client hands it over: the length from a Content-Length
// header, -1 without one.
inline HttpClientResponse Reply(int32_t status, std::vector<std::pair<std::string, std::string>> headers,
                                std::string_view body = "") {
  HttpClientResponse reply;
  reply.status = status;
  reply.headers = std::move(headers);
  reply.body = ByteVector(body.data(), body.size());
  reply.content_length = -1;
  for (const auto& [name, value] : reply.headers) {
    if (strcasecmp(name.c_str(), "Content-Length") == 0) reply.content_length = std::stoll(value);
  }
  return reply;
}

// 2023-11-14 22:13:20 UTC, FakeClock's wall clock.
inline constexpr char kDateTime[] = "20231114T221320Z";

// Builds requests, never sends them, on FakeClock's clock.
class RequestBuildTest : public ::testing::Test {
 protected:
  RequestBuildTest() { RefreshClockCache(); }
  // Through the base, as the connection builds.
  static HttpRequest Build(S3Request& request, const S3Target& target) {
    HttpRequest http;
    request.BuildHttpRequest(http, target);
    return http;
  }
  FakeClock clock_;
};

// The request's Authorization is the one botocore computes for it.
inline void ExpectSignedAsBotocore(const HttpRequest& http, std::string_view url, std::string_view region,
                                   std::string_view access_id, std::string_view secret) {
  const ProgramRun run = cloud_test::RunBotocoreSigner(http.GetMethodName(), url, kDateTime, region,
                                                       access_id, secret, http.header_lines());
  ASSERT_EQ(run.status, 0) << "python3 with botocore (Debian's python3-botocore): " << run.errors;
  const size_t cut = run.output.find("\n--\n");
  ASSERT_NE(cut, std::string::npos) << run.output;
  EXPECT_EQ(Header(http, "Authorization"), run.output.substr(cut + 4)) << run.output.substr(0, cut);
}

}  // namespace zuza::s3_test
