// The push proxy's poster over the HTTP client pool, against a loopback
// stand-in for the proxy.

#include "manager/push_proxy_http_poster.h"

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/run_context.h"
#include "http/http_connection_pool.h"
#include "net/tcp_stack_fixture.h"
#include "settings/setting_ids.h"
#include "settings/settings_view.h"
#include "settings/transfer_settings.h"
#include "support/loopback_server.h"

namespace zuza {
namespace {

// Answers each POST with its own body in upper case after "got ".
class ProxyStandIn final : public LoopbackServer {
 public:
  ProxyStandIn() : LoopbackServer(0) { Start(); }
  ~ProxyStandIn() override { Kill(); }

  std::vector<std::string> heads() {
    std::lock_guard<std::mutex> lock(mutex_);
    return heads_;
  }

 private:
  bool OnReceived(Client& client) override {
    std::string head;
    std::string body;
    while (TakeHttpRequest(client.in, &head, &body)) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        heads_.push_back(head + body);
      }
      const std::string answer = "got " + body;
      client.out += "HTTP/1.1 201 Created\r\nContent-Length: " + std::to_string(answer.size()) + "\r\n\r\n" + answer;
    }
    return true;
  }

  std::mutex mutex_;
  std::vector<std::string> heads_;
};

struct Answer {
  int32_t status = -1;
  std::string body;
  std::thread::id thread;
};

class PushProxyHttpPosterTest : public TcpStackTest {
 protected:
  void SetUp() override {
    TcpStackTest::SetUp();
    pool_ = std::make_unique<HttpConnectionPool>(context_);
    poster_ = std::make_unique<PushProxyHttpPoster>(*pool_, context_->settings());
  }
  void TearDown() override {
    poster_.reset();
    pool_.reset();
    TcpStackTest::TearDown();
  }

  // Posts on the core thread and waits for the answer there.
  Answer PostAndWait(const std::string& page, PushProxyFields fields) {
    auto answered = std::make_shared<std::promise<Answer>>();
    std::future<Answer> answer = answered->get_future();
    std::shared_ptr<PushProxyRequest> request;
    OnCore([&] {
      request = poster_->Post(page, std::move(fields),
                              [answered](PushProxyRequest* done, int32_t status, std::string_view body) {
                                done->Close();
                                answered->set_value(Answer{status, std::string(body), std::this_thread::get_id()});
                              });
    });
    EXPECT_NE(request, nullptr);
    if (!request || answer.wait_for(kPatience) != std::future_status::ready) return Answer();
    OnCore([&] { request.reset(); });
    return answer.get();
  }

  std::shared_ptr<RunContext> context_ = MakeRunContext(MakeDefaultRunContext(SettingsView(g_main_settings)));
  std::unique_ptr<HttpConnectionPool> pool_;
  std::unique_ptr<PushProxyHttpPoster> poster_;
};

TEST_F(PushProxyHttpPosterTest, PostsTheFieldsUnderTheBaseAddressAndAnswersOnTheCoreThread) {
  ProxyStandIn proxy;
  context_->settings()->SetByIndex<std::string>(kPushProxyUrl,
                                                "http://127.0.0.1:" + std::to_string(proxy.port()) + "/relay");
  const Answer answer = PostAndWait("/get_access.php", {{"b", "2"}, {"a", "x y"}});
  EXPECT_EQ(answer.status, 201);
  EXPECT_EQ(answer.body, "got a=x%20y&b=2");
  std::thread::id core;
  OnCore([&] { core = std::this_thread::get_id(); });
  EXPECT_EQ(answer.thread, core);
  ASSERT_EQ(proxy.heads().size(), 1u);
  EXPECT_TRUE(proxy.heads()[0].starts_with("POST /relay/get_access.php HTTP/1.1\r\n")) << proxy.heads()[0];
  EXPECT_NE(proxy.heads()[0].find("Content-Type: application/x-www-form-urlencoded\r\n"), std::string::npos);
}

TEST_F(PushProxyHttpPosterTest, FailedExchangeAnswersStatusZeroAndBadAddressMakesNoRequest) {
  // A port nobody listens on: the one a stand-in had until it went.
  uint16_t port = 0;
  {
    ProxyStandIn gone;
    port = gone.port();
  }
  context_->settings()->SetByIndex<std::string>(kPushProxyUrl, "http://127.0.0.1:" + std::to_string(port));
  const Answer answer = PostAndWait("/post_access.php", {{"a", "1"}});
  EXPECT_EQ(answer.status, 0);
  EXPECT_EQ(answer.body, "");

  context_->settings()->SetByIndex<std::string>(kPushProxyUrl, "not a url");
  std::shared_ptr<PushProxyRequest> request;
  OnCore([&] { request = poster_->Post("/get_access.php", {}, [](PushProxyRequest*, int32_t, std::string_view) {}); });
  EXPECT_EQ(request, nullptr);
}

}  // namespace
}  // namespace zuza
