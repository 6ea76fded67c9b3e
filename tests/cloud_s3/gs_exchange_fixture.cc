#include "gs_exchange_fixture.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <utility>

#include "support/net_namespace.h"

namespace zuza::s3_test {

std::string FileText(const char* path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

void GSExchange::Stop() {
  EXPECT_TRUE(stand_in_.frame().complaints().empty());
  TearDown();
}

std::string GSExchange::Endpoint() const {
  const std::string address = stand_in_.endpoint();
  return kGoogleEndpointHost + address.substr(address.rfind(':'));
}

GSCredentials GSExchange::Credentials(std::string secret) const {
  GSCredentials credentials;
  credentials.access_id = S3StandIn::kAccessId;
  credentials.access_secret = std::move(secret);
  credentials.bucket = S3StandIn::kBucket;
  credentials.project = S3StandIn::kProject;
  credentials.endpoint = Endpoint();
  credentials.proto = "http";
  return credentials;
}

std::string FailuresOf(const std::function<void()>& body) {
  testing::TestPartResultArray results;
  {
    testing::ScopedFakeTestPartResultReporter reporter(
        testing::ScopedFakeTestPartResultReporter::INTERCEPT_ALL_THREADS, &results);
    body();
  }
  std::string text;
  for (int i = 0; i < results.size(); ++i) {
    const testing::TestPartResult& result = results.GetTestPartResult(i);
    if (!result.failed()) continue;
    text += std::string(result.file_name() ? result.file_name() : "?") + ":" +
            std::to_string(result.line_number()) + ": " + result.message() + "\n";
  }
  return text;
}

void RunAsGoogle(const std::function<void(GSExchange&)>& body) {
  const std::string hosts_before = FileText("/etc/hosts");
  NamespaceOptions options;
  options.loopback_names = {kGoogleHost};
  const std::optional<std::string> findings = RunInNetworkNamespace(
      [&] {
        return FailuresOf([&] {
          GSExchange exchange;
          exchange.Start();
          body(exchange);
          exchange.Stop();
        });
      },
      options);
  EXPECT_EQ(FileText("/etc/hosts"), hosts_before);
  if (!findings) GTEST_SKIP() << "no network and mount namespace can be made here";
  EXPECT_EQ(*findings, "");
}

}  // namespace zuza::s3_test
