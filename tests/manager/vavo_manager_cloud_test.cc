// The manager's HTTP client as the cloud connections lease it: handed over
// at the start, taken back at shutdown, where the manager waits for the
// connections that still hold it before it destroys it on its own thread.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "cloud/cloud_http_client.h"
#include "cloud/cloud_test_request.h"
#include "http/held_server.h"
#include "manager/manager_fixture.h"
#include "manager/vavo_manager.h"
#include "platform/vavo_error.h"

namespace zuza {

namespace {

using cloud_test::TestCloudConnection;
using cloud_test::TestCredentials;
using cloud_test::TestRequest;

const char kOk[] = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";

// Until the manager stopped leasing the pool; false after a minute.
bool WaitUntilTakenBack() {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (GetCloudHttpPool()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

TEST_F(VavoManagerTest, ShutdownWaitsForTheCloudConnectionsThatHoldTheHttpClient) {
  StartManager();
  http_client_test::HeldServer server;
  std::shared_ptr<HttpConnectionPool> lease = GetCloudHttpPool();
  ASSERT_NE(lease, nullptr);
  auto request = std::make_shared<TestRequest>(server.url(""));
  std::future<std::shared_ptr<TestRequest>> done;
  {
    auto connection = TestCloudConnection::Create(TestCredentials{}, std::move(lease));
    done = connection->RequestAsync(request);
  }
  // Only the request in flight holds the connection, on the client's thread.
  ASSERT_EQ(server.WaitForRequests(1).size(), 1u);

  std::thread shutdown([] { DestroyVavoManager(); });
  ASSERT_TRUE(WaitUntilTakenBack());
  // A connection made now has no client: it answers without sending.
  auto late = std::make_shared<TestRequest>(server.url(""));
  TestCloudConnection::Create(TestCredentials{}, GetCloudHttpPool())->RequestVavo(late);
  EXPECT_EQ(late->response.transportError, static_cast<int32_t>(VAVO_ERROR::SE_SHUTTING_DOWN));
  EXPECT_EQ(late->builds, 1);

  // The pool still serves the request that holds it; its end lets the
  // shutdown go on, which destroys the pool on the shutdown's thread.
  server.Answer(0, kOk);
  ASSERT_EQ(done.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(done.get()->response.httpStatus, 200);
  shutdown.join();
  EXPECT_EQ(GetVavoManager(), nullptr);
  EXPECT_EQ(server.accepted(), 1u);
}

}  // namespace

}  // namespace zuza
