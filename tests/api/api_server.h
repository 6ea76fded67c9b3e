#pragma once
// The API on a loopback web server (tests/http/http_test_server.h): API and
// web UI requests are served by the real connections, the version 2 rows are
// registered with the recording handler, and accepted API requests queue
// here instead of going to a core thread; the test runs them (Run), as the
// core thread would. REST is on (net.enable_api); the settings the fixture
// touches are put back when it ends.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "api/api_router.h"
#include "api/route_table.h"
#include "api/vavo_api_connection.h"
#include "core/core_lock.h"
#include "core/message_thread.h"
#include "http/http_test_server.h"
#include "http/reverse_http_connection.h"
#include "net/socket_table.h"
#include "netconfig/network_lock.h"
#include "netconfig/webui_settings.h"
#include "settings/settings_values.h"
#include "webui/html_ui_storage.h"
#include "webui/webui_connection.h"

namespace zuza::api_test {

class PostedMessages {
 public:
  static PostedMessages& Get() {
    static auto* posted = new PostedMessages();
    return *posted;
  }
  static int Post(std::unique_ptr<VavoThreadMessage> message) {
    PostedMessages& posted = Get();
    {
      std::lock_guard<std::mutex> lock(posted.mutex_);
      posted.queue_.push_back(std::move(message));
    }
    posted.posted_.notify_all();
    return 1;
  }
  // The next message; null when none comes within 20 s (a hang).
  std::unique_ptr<VavoThreadMessage> Take() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!posted_.wait_for(lock, std::chrono::seconds(20), [this] { return !queue_.empty(); })) return nullptr;
    std::unique_ptr<VavoThreadMessage> message = std::move(queue_.front());
    queue_.pop_front();
    return message;
  }
  size_t Size() {
    std::lock_guard<std::mutex> lock(mutex_);
    return queue_.size();
  }
  // Destroys the messages unrun.
  void Clear() {
    std::deque<std::unique_ptr<VavoThreadMessage>> dropped;
    std::lock_guard<std::mutex> lock(mutex_);
    dropped.swap(queue_);
  }

 private:
  std::mutex mutex_;
  std::condition_variable posted_;
  std::deque<std::unique_ptr<VavoThreadMessage>> queue_;
};

class ApiServerTest : public ::testing::Test {
 protected:
  ApiServerTest() {
    GetHtmlUIStorage().LoadEmbeddedZip();
    g_main_settings.net_enable_api = 1;
    SetApiEnabledCheck([] { return IsApiVersionEnabled(-1); });
    NetworkLockGuard lock;
    SetHttpConnectionMaker(HttpRoute::kApi, MakeVavoApiConnection);
    SetHttpConnectionMaker(HttpRoute::kWebui, MakeWebuiConnection);
    SetApiActionPoster(&PostedMessages::Post);
    // On by default; the tests of tokens turn it on.
    g_webui_settings.token_auth = 0;
    v2_ = CreateApiRouter(kV2Rows);
    // Counted from here.
    TakeApiRequestCounts();
  }
  ~ApiServerTest() override {
    PostedMessages::Get().Clear();
    NetworkLockGuard lock;
    v2_.reset();
    SetApiActionPoster(nullptr);
    g_webui_settings.token_auth = 0;
    g_webui_settings.restrict.Set(std::nullopt);
    g_main_settings.net_enable_api = 0;
  }

  // Runs the next accepted request as the core thread would: under the
  // core lock, which comes before the network lock.
  static bool RunNext() {
    std::unique_ptr<VavoThreadMessage> message = PostedMessages::Get().Take();
    if (!message) return false;
    CoreLock core;
    message->Run();
    return true;
  }

  // Sends the request; runs it when the gate lets it through; the response.
  std::string Ask(http_test::Client& client, const std::string& request, bool accepted) {
    client.Send(request);
    if (accepted) {
      EXPECT_TRUE(RunNext()) << request;
    }
    return client.ReadResponse();
  }
  std::string Ask(const std::string& request, bool accepted) {
    http_test::Client client(server_.port());
    return Ask(client, request, accepted);
  }

  // Whether the socket table still holds an API connection, closing or
  // not: one whose outside reference was never given back stays for good.
  // Network thread.
  static bool AnyApiConnection() {
    SocketTable& table = SocketTable::Get();
    for (size_t i = 0; i < table.size(); ++i) {
      if (dynamic_cast<VavoApiConnection*>(table.at(i))) return true;
    }
    return false;
  }

  static std::string Body(const std::string& response) {
    const size_t end = response.find("\r\n\r\n");
    return end == std::string::npos ? std::string() : response.substr(end + 4);
  }

  http_test::TestServer server_;
  std::unique_ptr<ApiRouter> v2_;
};

}  // namespace zuza::api_test
