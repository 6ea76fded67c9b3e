#pragma once
// Azure Blob requests sent through a real HTTP client pool (leased as the
// daemon leases it; retries do not wait, cloud/cloud_pool_test.h): to
// azurite, a third party's blob service on loopback that checks every
// signature, or to a scripted server whose answers the test writes.

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/bytevector.h"
#include "cloud/cloud_http_client.h"
#include "cloud/cloud_pool_test.h"
#include "cloud_azure/az_list_blobs_request.h"
#include "cloud_azure/az_request.h"
#include "cloud_azure/azure_credentials.h"
#include "openssl_signature.h"
#include "support/azurite_blobs.h"
#include "support/http_stand_in.h"

namespace zuza::azure_blob_test {

inline ByteVector Bytes(std::string_view text) {
  return ByteVector(text.data(), text.size());
}
inline std::string Text(const ByteVector& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

// The names listed, in order, "prefix " before a virtual folder's.
inline std::vector<std::string> Names(const AzListBlobsResponse& response) {
  std::vector<std::string> names;
  for (const AzBlobEntry& entry : response.entries) names.push_back((entry.isPrefix ? "prefix " : "") + entry.name);
  return names;
}

// PUT ?restype=container: what a test needs before it stores blobs, and no
// request the daemon sends.
class AzCreateContainerRequest final : public AzRequest {
 public:
  AzCreateContainerRequest() : AzRequest("") { AddQueryParam("restype", "container"); }
  void BuildHttpRequest(HttpRequest& out, const AzCredentials& credentials) override {
    Prepare(out, HttpRequest::kPut, ByteVector(), credentials);
  }
  bool TakeResponse(HttpClientResponse& reply) override {
    response = AzResponse(reply);
    return true;
  }
  AzResponse response;
};

class AzureBlobTest : public cloud_test::CloudPoolTest {
 protected:
  virtual AzCredentials Credentials() const = 0;

  template <typename Request>
  std::shared_ptr<Request> Send(std::shared_ptr<Request> request) {
    return Send(std::move(request), Credentials());
  }
  template <typename Request>
  std::shared_ptr<Request> Send(std::shared_ptr<Request> request, const AzCredentials& credentials) {
    AzConnection::Create(credentials, GetCloudHttpPool())->RequestVavo(request);
    return request;
  }
};

// azurite's own account and key, and a container made for each test.
class AzuriteTest : public AzureBlobTest {
 protected:
  static constexpr const char* kAccount = AzuriteBlobs::kAccount;
  static constexpr const char* kKey = AzuriteBlobs::kKey;
  static constexpr char kContainer[] = "cont";

  void SetUp() override {
    AzureBlobTest::SetUp();
    azurite_ = std::make_unique<AzuriteBlobs>();
    ASSERT_NE(azurite_->port(), 0);
    const auto create = Send(std::make_shared<AzCreateContainerRequest>());
    ASSERT_EQ(create->response.httpStatus, 201) << create->response.transportError;
  }
  void TearDown() override {
    AzureBlobTest::TearDown();
    azurite_.reset();
  }

  AzCredentials Credentials() const override {
    AzCredentials credentials;
    credentials.account = kAccount;
    credentials.key = kKey;
    credentials.container = kContainer;
    credentials.endpoint = azurite_->endpoint();
    credentials.proto = "http";
    return credentials;
  }

  std::unique_ptr<AzuriteBlobs> azurite_;
};

// A server that answers what the test scripts; by default 404.
class ScriptedBlobTest : public AzureBlobTest {
 protected:
  AzCredentials Credentials() const override {
    AzCredentials credentials;
    credentials.account = "acct";
    credentials.key = shared_key_test::kKey;
    credentials.container = "cont";
    credentials.endpoint = "127.0.0.1:" + std::to_string(server_.port());
    credentials.proto = "http";
    return credentials;
  }
  // Every request the server answers from now on goes to handler (on the
  // serving thread).
  void Answer(HttpStandIn::Handler handler) {
    std::lock_guard<std::mutex> lock(mutex_);
    handler_ = std::move(handler);
  }
  std::vector<StandInRequest> Requests() const { return server_.requests(); }

 private:
  StandInReply Serve(const StandInRequest& request) {
    HttpStandIn::Handler handler;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      handler = handler_;
    }
    return handler ? handler(request) : StandInReply{404, {}, ""};
  }

  std::mutex mutex_;
  HttpStandIn::Handler handler_;  // guarded by mutex_

 protected:
  HttpStandIn server_{[this](const StandInRequest& request) { return Serve(request); }};
};

}  // namespace zuza::azure_blob_test
