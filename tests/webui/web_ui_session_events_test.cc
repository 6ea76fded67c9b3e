#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <string>
#include <vector>

#include "core/core_listeners.h"
#include "core/core_lock.h"
#include "core/message_thread.h"
#include "http/http_test_server.h"
#include "netconfig/network_lock.h"
#include "platform/thread_record.h"
#include "webui/web_cache.h"

namespace zuza {
namespace {

using http_test::Client;
using http_test::Pending;
using http_test::TestServer;

// A full session on a cache of its own and a loopback server whose test
// connections park "/gui/later" requests for the session to take over.
class WebUISessionEventsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bool ok = false;
    remote_ = SockAddr::Parse("127.0.0.1:4000", &ok);
    ASSERT_TRUE(ok);
    WebUIGuid id;
    WebUISession* made = cache_.GetSession(&id, true, &remote_);
    ASSERT_NE(made, nullptr);
    made->clear_cookie_pending();
    session_ = cache_.GetSession(&id, false, &remote_);
    ASSERT_TRUE(session_ && !session_->guest());
  }

  // Sends a long-poll request and hands its parked connection (to *parked
  // when given) to session; the status AddWaitingConnection gave.
  int Park(Client& client, WebUISession* session, HttpConnection** parked = nullptr) {
    client.Send("GET /gui/later HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    EXPECT_TRUE(server_.WaitOnNetworkThread([] { return Pending() != nullptr; }));
    NetworkLockGuard lock;
    HttpConnection* connection = Pending();
    Pending() = nullptr;
    if (parked) *parked = connection;
    const int status = session->AddWaitingConnection(connection);
    if (status != 0) connection->SendInvalidRequest();
    connection->ReleaseRef();
    return status;
  }

  void Flush() {
    NetworkLockGuard lock;
    cache_.FlushPendingEvents();
  }

  TestServer server_;
  WebCache cache_;
  SockAddr remote_;
  WebUISession* session_ = nullptr;
};

std::string Body(const std::string& response) { return response.substr(response.find("\r\n\r\n") + 4); }

TEST_F(WebUISessionEventsTest, AGuestSessionsPollIsRefusedWith506) {
  WebUIGuid id;
  WebUISession* guest = cache_.GetSession(&id, true, &remote_);
  ASSERT_NE(guest, nullptr);
  Client client(server_.port());
  EXPECT_EQ(Park(client, guest), WebUISession::kGuestPollStatus);
  EXPECT_FALSE(guest->listening());
  EXPECT_EQ(guest->waiting_count(), 0u);
  EXPECT_NE(client.ReadResponse().find("400"), std::string::npos);
}

// A session's first poll registers it with the core from the core thread; a
// session that is gone before that runs must stay unregistered, or the core
// would notify freed memory.
TEST_F(WebUISessionEventsTest, ASessionGoneBeforeItsRegistrationRunsIsNeverRegistered) {
  VavoMessageThread* thread = GetVavoMessageThread();
  thread->SetManagerHooks(MessageThreadManagerHooks());
  ThreadRecord record;
  ASSERT_TRUE(thread->Start(&record, nullptr));
  auto cache = std::make_unique<WebCache>();
  const VavoCoreListener* gone = nullptr;
  {
    // The core thread runs its messages under the core lock: none runs
    // before the session is gone.
    CoreLock lock;
    WebUIGuid id;
    ASSERT_NE(cache->GetSession(&id, true, &remote_), nullptr);
    cache->GetSession(&id, true, &remote_)->clear_cookie_pending();
    WebUISession* session = cache->GetSession(&id, false, &remote_);
    ASSERT_TRUE(session && !session->guest());
    Client client(server_.port());
    ASSERT_EQ(Park(client, session), 0);
    gone = session;
    cache.reset();
  }
  auto ran = std::make_shared<std::promise<void>>();
  ASSERT_EQ(PostCallbackToMessageThread([ran] { ran->set_value(); }), 1);
  ran->get_future().wait();
  thread->Stop(&record);
  thread->DropPendingMessages();
  EXPECT_FALSE(UnregisterCoreListener(const_cast<VavoCoreListener*>(gone)));
}

TEST_F(WebUISessionEventsTest, EventsWaitForAPollAndTheNewest25ComeOldestFirst) {
  // Not listening yet: nothing is kept.
  EXPECT_FALSE(session_->QueueEvent(1, "{}", false));
  Client client(server_.port());
  ASSERT_EQ(Park(client, session_), 0);
  EXPECT_TRUE(session_->listening());
  // Nothing queued: the poll keeps waiting.
  Flush();
  EXPECT_EQ(session_->waiting_count(), 1u);

  for (int id = 100; id < 126; ++id) EXPECT_TRUE(session_->QueueEvent(id, "text " + std::to_string(id), false));
  Flush();
  const std::string response = client.ReadResponse();
  EXPECT_TRUE(response.starts_with("HTTP/1.1 200 OK\r\n")) << response;
  EXPECT_NE(response.find("Content-Type: application/json; charset=utf-8\r\n"), std::string::npos) << response;
  const std::string body = Body(response);
  EXPECT_TRUE(body.starts_with(R"({"value":[{"id":101,"time":1700000000,"value":"text 101"},)")) << body;
  EXPECT_TRUE(body.ends_with(R"({"id":125,"time":1700000000,"value":"text 125"}]})")) << body;
  EXPECT_EQ(body.find(R"("id":100)"), std::string::npos);
  size_t last = 0;
  for (int id = 102; id < 126; ++id) {
    const size_t at = body.find("\"id\":" + std::to_string(id));
    ASSERT_NE(at, std::string::npos) << id;
    EXPECT_GT(at, last);
    last = at;
  }
  EXPECT_EQ(session_->waiting_count(), 0u);

  // The queue is empty now: the next poll waits for the next event.
  ASSERT_EQ(Park(client, session_), 0);
  Flush();
  EXPECT_EQ(session_->waiting_count(), 1u);
  EXPECT_TRUE(session_->QueueEvent(7, "", false));
  Flush();
  EXPECT_EQ(Body(client.ReadResponse()), R"({"value":[{"id":7,"time":1700000000,"value":""}]})");
}

// The core thread flushes after a pass only when the pass queued an event,
// so it leaves the network lock alone otherwise; every queued event must
// still be marked, or its answer would wait for the network loop's tick.
TEST_F(WebUISessionEventsTest, TheCoreThreadsFlushIsDueExactlyAfterQueuedEvents) {
  TakeQueuedEventsMark();
  EXPECT_FALSE(session_->QueueEvent(1, "not listening", false));
  EXPECT_FALSE(TakeQueuedEventsMark());
  Client client(server_.port());
  ASSERT_EQ(Park(client, session_), 0);
  // A parked poll is the network loop's to answer at the end of its iteration.
  EXPECT_FALSE(TakeQueuedEventsMark());

  EXPECT_TRUE(session_->QueueEvent(2, "a", false));
  EXPECT_TRUE(session_->QueueEvent(3, "b", false));
  EXPECT_TRUE(TakeQueuedEventsMark());
  EXPECT_FALSE(TakeQueuedEventsMark());
  Flush();
  EXPECT_EQ(Body(client.ReadResponse()),
            R"({"value":[{"id":2,"time":1700000000,"value":"a"},{"id":3,"time":1700000000,"value":"b"}]})");
}

TEST_F(WebUISessionEventsTest, ASixthPollClosesTheOldestAndAllWaitingPollsGetTheSameEvents) {
  std::vector<std::unique_ptr<Client>> clients;
  for (int i = 0; i < 6; ++i) {
    clients.push_back(std::make_unique<Client>(server_.port()));
    ASSERT_EQ(Park(*clients.back(), session_), 0);
  }
  const std::string refused = clients[0]->ReadResponse();
  EXPECT_TRUE(refused.starts_with("HTTP/1.1 500")) << refused;
  EXPECT_EQ(Body(refused), R"({"error":"Too many open connections.  Closing the oldest one.","status":500})");
  EXPECT_EQ(session_->waiting_count(), 5u);

  EXPECT_TRUE(session_->QueueEvent(3, R"({ "value": true})", false));
  Flush();
  for (int i = 1; i < 6; ++i) {
    EXPECT_EQ(Body(clients[i]->ReadResponse()), R"({"value":[{"id":3,"time":1700000000,"value":"{ \"value\": true}"}]})")
        << i;
  }
}

TEST_F(WebUISessionEventsTest, ASessionNobodyPolledFor30SecondsStopsListening) {
  Client client(server_.port());
  ASSERT_EQ(Park(client, session_), 0);
  EXPECT_TRUE(session_->QueueEvent(1, "a", false));
  Flush();
  client.ReadResponse();
  EXPECT_TRUE(session_->QueueEvent(2, "kept until dropped", false));

  server_.clock().AdvanceSeconds(30);
  cache_.DropIdleListeners();
  EXPECT_TRUE(session_->listening());
  server_.clock().AdvanceSeconds(1);
  cache_.DropIdleListeners();
  EXPECT_FALSE(session_->listening());
  EXPECT_FALSE(session_->QueueEvent(3, "b", false));

  // The next poll subscribes again and gets only what came after it.
  ASSERT_EQ(Park(client, session_), 0);
  EXPECT_TRUE(session_->QueueEvent(4, "c", false));
  Flush();
  EXPECT_EQ(Body(client.ReadResponse()), R"({"value":[{"id":4,"time":1700000031,"value":"c"}]})");
}

TEST_F(WebUISessionEventsTest, AClosedPollIsForgottenWithoutAnAnswer) {
  Client first(server_.port()), second(server_.port());
  HttpConnection* closing = nullptr;
  ASSERT_EQ(Park(first, session_, &closing), 0);
  ASSERT_EQ(Park(second, session_), 0);
  {
    NetworkLockGuard lock;
    cache_.RemoveWaitingConnection(closing);
  }
  EXPECT_EQ(session_->waiting_count(), 1u);
  EXPECT_TRUE(session_->QueueEvent(9, "x", false));
  Flush();
  EXPECT_EQ(Body(second.ReadResponse()), R"({"value":[{"id":9,"time":1700000000,"value":"x"}]})");
  EXPECT_EQ(session_->waiting_count(), 0u);
}

}  // namespace
}  // namespace zuza
