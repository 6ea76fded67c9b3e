#pragma once
// Azure Files requests sent through a real HTTP client pool (leased as the
// daemon leases it) to the share stand-in on loopback, which checks every
// signature on its own.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "cloud/cloud_connection.h"
#include "cloud/cloud_http_client.h"
#include "cloud_azure/af_request.h"
#include "http/client_loopback.h"
#include "openssl_signature.h"
#include "platform/vavo_error.h"
#include "settings/setting_ids.h"
#include "settings/transfer_settings.h"
#include "support/azure_files_stand_in.h"

namespace zuza::azure_files_test {

// What an unreadable reply fails with.
inline constexpr int32_t kUnreadable = static_cast<int32_t>(VAVO_ERROR::SE_HTTP_CLIENT_ERROR);

class AzureFilesTest : public http_client_test::ClientLoopbackTest {
 protected:
  void SetUp() override {
    ClientLoopbackTest::SetUp();
    context_->settings()->SetByIndex<int32_t>(kDiskWorkerPoolSize, WorkerPoolSize());
    pool_ = std::make_shared<HttpConnectionPool>(context_);
    SetCloudHttpPool(pool_);
    // Retries go at once: what is tested is which requests go, not when.
    SetCloudRetrySleep([](uint32_t) {});
  }
  void TearDown() override {
    SetCloudRetrySleep(nullptr);
    EXPECT_TRUE(TakeBackCloudHttpPool(kPatience));
    pool_.reset();
    ClientLoopbackTest::TearDown();
  }

  // The pool keeps twice as many exchanges in flight.
  virtual int32_t WorkerPoolSize() const { return 1; }

  AfCredentials Credentials(const std::string& key = shared_key_test::kKey) const {
    AfCredentials credentials;
    credentials.account = "acct";
    credentials.key = key;
    credentials.container = "share";
    credentials.endpoint = share_.endpoint();
    credentials.proto = "http";
    return credentials;
  }

  template <typename Request>
  std::shared_ptr<Request> Send(std::shared_ptr<Request> request, const std::string& key = shared_key_test::kKey) {
    const auto connection = AfConnection::Create(Credentials(key), GetCloudHttpPool());
    connection->RequestVavo(request);
    return request;
  }

  std::vector<StandInRequest> Requests() { return share_.server().requests(); }
  // "METHOD target" of every request so far.
  std::vector<std::string> Sent() {
    std::vector<std::string> lines;
    for (const StandInRequest& request : Requests()) lines.push_back(request.method + " " + request.target);
    return lines;
  }

  AzureFilesStandIn share_{"acct", shared_key_test::kKey, "share"};
  std::shared_ptr<HttpConnectionPool> pool_;
};

}  // namespace zuza::azure_files_test
