// The upload of a connected agent's history events: by HTTP POST to an
// events server stand-in on 127.0.0.1 (the request's form, confirmation by
// the last id, every bad reply leaving the batch to go again, the server's
// delay), over the management connection to the stand-in console (the
// first empty poll, confirmation with and without data, a rejected batch,
// a connection lost in flight), and the backlog in the status report.
#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "codec/benc_dict.h"
#include "codec/benc_list.h"
#include "core/core_lock.h"
#include "core/run_context.h"
#include "history_reporter/history_event.h"
#include "history_reporter/history_reporter.h"
#include "management_agent/agent_console_fixture.h"
#include "management_agent/agent_log.h"
#include "management_agent/events_cache.h"
#include "support/json_dict.h"
#include "management_agent/managed_client.h"
#include "management_agent/mc_event_handler.h"
#include "manager/vavo_manager.h"
#include "platform/clock_cache.h"
#include "settings/setting_ids.h"
#include "settings/transfer_settings.h"
#include "support/loopback_server.h"

namespace zuza {
namespace {

// Answers each POST with the next scripted reply: a status and a body, or
// a closed connection.
class EventsServerStandIn final : public LoopbackServer {
 public:
  struct Reply {
    int status;
    std::string body;
    bool close = false;
  };
  struct Request {
    std::string head;
    std::string body;
  };

  EventsServerStandIn() : LoopbackServer(0) { Start(); }
  ~EventsServerStandIn() override { Kill(); }

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port()) + "/events"; }
  void Script(Reply reply) {
    std::lock_guard<std::mutex> lock(mutex_);
    replies_.push_back(std::move(reply));
  }
  std::vector<Request> requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
  }

 private:
  bool OnReceived(Client& client) override {
    std::string head;
    std::string body;
    if (!TakeHttpRequest(client.in, &head, &body)) return true;
    Reply reply{500, "no reply scripted"};
    {
      std::lock_guard<std::mutex> lock(mutex_);
      requests_.push_back({head, body});
      if (!replies_.empty()) {
        reply = replies_.front();
        replies_.pop_front();
      }
    }
    if (reply.close) return false;
    client.out += "HTTP/1.1 " + std::to_string(reply.status) + " X\r\nContent-Length: " +
                  std::to_string(reply.body.size()) + "\r\nConnection: close\r\n\r\n" + reply.body;
    return true;
  }

  mutable std::mutex mutex_;
  std::deque<Reply> replies_;
  std::vector<Request> requests_;
};

class EventUploadTest : public AgentConsoleTest {
 protected:
  // A connected agent whose first policy let its events in.
  void StartConnected() {
    StartWithConsole(console_.address());
    Approve();
    handler_ = Client()->events_handler();
    ASSERT_NE(handler_, nullptr);
    ASSERT_TRUE(console_.Send(R"({"m":"policy","id":1})"));
    ASSERT_EQ(WaitForPolicyEvent(1).find(R"("success":true)") != std::string::npos, true);
    // The device reports its own start (and whatever the namespace's network
    // gave it) as well: off the queues with them, the tests count their own.
    ASSERT_TRUE(WaitUnderLock([&] {
      for (const HistoryRecorder::Event& event : history_.events())
        if (event.type == 1) return true;
      return false;
    }));
    OnCore([&] {
      handler_->WithCache([&](EventsCacheQueues& cache) {
        for (size_t queue = 0; queue < EventsCacheQueues::kQueueCount; ++queue)
          cache.ConfirmEvents(queue, handler_->next_event_id());
      });
    });
    ASSERT_EQ(handler_->CountPendingEvents(false), 0u);
    base_id_ = static_cast<int64_t>(handler_->next_event_id());
  }
  // The id of the test's n-th event (from 0), and a reply confirming it.
  int64_t Id(int64_t n) const { return base_id_ + n; }
  std::string IdReply(int64_t n, const std::string& more = "") const {
    return R"({"id":)" + std::to_string(Id(n)) + more + "}";
  }
  void TearDown() override {
    handler_.reset();
    AgentConsoleTest::TearDown();
  }

  void Report(const std::string& text, int32_t level = HistoryEvent::kInformation) {
    std::shared_ptr<HistoryReporter> reporter;
    OnCore([&] { reporter = GetVavoManager()->GetRunContext()->history_reporter(); });
    ASSERT_NE(reporter, nullptr);
    reporter->Report(std::make_shared<HistoryEvent>(12, CachedWallNow(), level, 0, text, "App", BencodedDict(), ""), 0);
  }
  bool WaitPending(uint64_t n) {
    return WaitUnderLock([&] { return handler_->CountPendingEvents(false) == n; });
  }

  // The console's "events" messages, in order.
  std::vector<BencodedDict> EventsMessages() const {
    std::vector<BencodedDict> found;
    for (const ConsoleStandIn::Message& message : console_.received()) {
      BencodedDict dict = JsonDict(message.json);
      if (dict.GetString("m") == "events") found.push_back(std::move(dict));
    }
    return found;
  }
  bool WaitEventsMessages(size_t n) {
    return console_.WaitFor([&] { return EventsMessages().size() >= n; });
  }
  static std::string Texts(const BencodedDict& message) {
    std::string texts;
    if (const BencodedList* events = message.GetListConst("events")) {
      for (size_t i = 0; i < events->Size(); ++i) texts += events->GetDictConst(i)->GetString("e") + ";";
    }
    return texts;
  }
  void Confirm(const BencodedDict& message, const std::string& data = "") {
    const std::string confirm = R"({"m":"confirm","id":")" + message.GetString("confirmId") + "\"" +
                                (data.empty() ? "" : R"(,"data":)" + data) + "}";
    ASSERT_TRUE(console_.Send(confirm));
  }

  std::shared_ptr<MCEventHandler> handler_;
  // The id the test's first event takes.
  int64_t base_id_ = 0;
};

TEST_F(EventUploadTest, EventsArePostedToTheEventsServerAndStayUntilItConfirmsTheLastId) {
  EventsServerStandIn server;
  StartConnected();
  OnCore([&] { handler_->SetEventsServerUrl(server.url()); });
  Report("one");
  ASSERT_TRUE(WaitPending(1));

  // Made by a constructor, not as an aggregate: GCC 12 at -O3 takes the
  // unwinding of a half-made table of nested aggregates for reads of the
  // replies' strings before they are made.
  struct Case {
    Case(const char* what, EventsServerStandIn::Reply reply, std::string logged)
        : what(what), reply(std::move(reply)), logged(std::move(logged)) {}
    const char* what;
    EventsServerStandIn::Reply reply;
    std::string logged;
  };
  const Case bad[] = {
      {"an array", {200, "[1]"}, "received invalid response from the events server: \"[1]\""},
      {"no id", {200, R"({"delay":0})"}, "received invalid response from the events server"},
      {"another id", {200, IdReply(7)},
       "Got unexpected server response. Expected id is " + std::to_string(Id(0)) + ", but got " + std::to_string(Id(7))},
      {"a failure", {500, "busy"}, "received invalid response from events server - code: 500"},
      {"a closed connection", {0, "", true}, "received invalid response from events server - code: "},
  };
  ScopedLogMask mask(kLogAgentEvents);
  size_t sent = 0;
  std::string first_body;
  for (const Case& c : bad) {
    SCOPED_TRACE(c.what);
    log_.Clear();
    server.Script(c.reply);
    Advance(11);
    ASSERT_TRUE(WaitUnderLock([&] { return server.requests().size() > sent; }));
    ++sent;
    ASSERT_TRUE(log_.WaitFor(c.logged));
    ASSERT_TRUE(WaitUnderLock([&] { return !handler_->request_in_flight(); }));
    EXPECT_EQ(handler_->CountPendingEvents(false), 1u);
    const EventsServerStandIn::Request request = server.requests().back();
    if (first_body.empty()) first_body = request.body;
    EXPECT_EQ(request.body, first_body) << "the same batch again";
  }
  const EventsServerStandIn::Request request = server.requests().front();
  EXPECT_EQ(request.head.find("POST /events HTTP/1.1\r\n"), 0u) << request.head;
  EXPECT_NE(request.head.find("Content-Type: application/json"), std::string::npos) << request.head;
  const BencodedDict body = JsonDict(request.body);
  EXPECT_FALSE(body.GetString("agent_name").empty());
  EXPECT_FALSE(body.GetString("peer").empty());
  ASSERT_NE(body.GetListConst("events"), nullptr);
  ASSERT_EQ(body.GetListConst("events")->Size(), 1u);
  const BencodedDict* event = body.GetListConst("events")->GetDictConst(0);
  EXPECT_EQ(event->GetString("e"), "one");
  for (const char* key : {"data", "eid", "id", "src", "t", "tick", "ts"}) EXPECT_NE(event->Find(key), nullptr) << key;

  // Confirmed, with a delay: nothing leaves for 300 seconds.
  server.Script({200, IdReply(0, R"(,"delay":300)")});
  Advance(11);
  ASSERT_TRUE(WaitPending(0));
  Report("two");
  ASSERT_TRUE(WaitPending(1));
  const size_t before = server.requests().size();
  Advance(11);
  OnCore([&] { handler_->SendEvents(); });
  EXPECT_EQ(server.requests().size(), before);
  server.Script({200, IdReply(1)});
  Advance(300);
  ASSERT_TRUE(WaitPending(0));
  EXPECT_EQ(JsonDict(server.requests().back().body).GetListConst("events")->GetDictConst(0)->GetString("e"), "two");
}

TEST_F(EventUploadTest, OverTheConnectionTheFirstRequestPollsAndConfirmationsTakeTheBatch) {
  StartConnected();
  // The first tick polls for a priority with an empty batch.
  Advance(1);
  ASSERT_TRUE(WaitEventsMessages(1));
  const BencodedDict poll = EventsMessages()[0];
  EXPECT_EQ(poll.GetInt("priority"), 2);
  EXPECT_EQ(Texts(poll), "");
  EXPECT_FALSE(poll.GetString("confirmId").empty());
  Confirm(poll, R"({"priority":0})");
  ASSERT_TRUE(WaitUnderLock([&] { return handler_->priority() == 0 && !handler_->request_in_flight(); }));

  Report("one");
  Advance(11);
  ASSERT_TRUE(WaitEventsMessages(2));
  EXPECT_EQ(Texts(EventsMessages()[1]), "one;");
  // A confirmation without data takes the whole batch.
  Confirm(EventsMessages()[1]);
  ASSERT_TRUE(WaitPending(0));

  // A rejected batch stays and, with nothing to wait for, goes again at once.
  Report("two");
  Advance(11);
  ASSERT_TRUE(WaitEventsMessages(3));
  Confirm(EventsMessages()[2], R"({"rejected":true,"priority":0})");
  ASSERT_TRUE(WaitEventsMessages(4));
  EXPECT_EQ(Texts(EventsMessages()[3]), "two;");
  EXPECT_EQ(handler_->CountPendingEvents(false), 1u);

  // The connection goes while the batch waits for its confirmation: the
  // first tick after the agent is back sends it again.
  console_.CloseAll();
  ASSERT_TRUE(WaitUnderLock([&] { return !handler_->request_in_flight(); }));
  // The first loss reconnects at once.
  ASSERT_TRUE(console_.WaitForConnections(2));
  ASSERT_TRUE(console_.Send(R"({"m":"status","subsystem":"auth","status":"approved"})"));
  ASSERT_TRUE(WaitForState(State::CONNECTED));
  Advance(1);
  ASSERT_TRUE(WaitEventsMessages(5));
  EXPECT_EQ(Texts(EventsMessages()[4]), "two;");
  Confirm(EventsMessages()[4]);
  ASSERT_TRUE(WaitPending(0));
}

TEST_F(EventUploadTest, TheStatusReportsABacklogOlderThanTwoSendIntervals) {
  StartConnected();
  OnCore([] { GetVavoManager()->GetRunContext()->settings()->SetByIndex<int32_t>(kMcEventsSendInterval, 60); });
  // Nobody listens at the events server: nothing is delivered.
  OnCore([&] { handler_->SetEventsServerUrl("http://127.0.0.1:1/events"); });
  Report("waiting");
  ASSERT_TRUE(WaitPending(1));
  const std::shared_ptr<ManagedClient> client = Client();
  // The "events" of the next status report that carries them (a report
  // leaves out what the console was told already).
  const auto events_of_status = [&] {
    const size_t seen = console_.received().size();
    BencodedDict events;
    OnCore([&] {
      client->SendStatus(true, nullptr);
    });
    console_.WaitFor([&] {
      const std::vector<ConsoleStandIn::Message> received = console_.received();
      for (size_t i = seen; i < received.size(); ++i) {
        const BencodedDict message = JsonDict(received[i].json);
        if (message.GetString("m") == "status" && message.GetDictConst("events")) {
          events = *message.GetDictConst("events");
          return true;
        }
      }
      return false;
    });
    return events.ToJson();
  };
  // Younger than two send intervals: no backlog yet (the reports so far
  // told the console 0 and 0).
  Advance(100);
  Advance(500);
  ASSERT_TRUE(WaitUnderLock([&] { return CachedWallNow() - handler_->OldestPendingEventTime(true) >= 600; }));
  EXPECT_EQ(events_of_status(), R"({"delay":600,"queue":1})");
  OnCore([] { GetVavoManager()->GetRunContext()->settings()->ResetValue(kMcEventsSendInterval); });
}

TEST_F(EventUploadTest, ARequestCarriesAtMostAPackOfEachQueueErrorsAndWarningsFirst) {
  EventsServerStandIn server;
  StartConnected();
  OnCore([&] { handler_->SetEventsServerUrl(server.url()); });
  // Numbered in order: warnings 0 to 30, then information 31 to 61.
  for (int i = 0; i <= 30; ++i) Report("w" + std::to_string(i), HistoryEvent::kWarning);
  for (int i = 31; i <= 61; ++i) Report("i" + std::to_string(i));
  ASSERT_TRUE(WaitPending(62));
  const auto ids = [](const EventsServerStandIn::Request& request) {
    std::vector<int64_t> found;
    const BencodedDict body = JsonDict(request.body);
    const BencodedList* events = body.GetListConst("events");
    for (size_t i = 0; events && i < events->Size(); ++i) found.push_back(events->GetDictConst(i)->GetInt64("id"));
    return found;
  };
  // A full pack of warnings leaves no room for the rest; the next request
  // has the last warning and a pack of the rest, and is confirmed by the
  // warning's id; each reply without a delay sends the next at once.
  server.Script({200, IdReply(29)});
  server.Script({200, IdReply(30)});
  server.Script({200, IdReply(61)});
  Advance(11);
  ASSERT_TRUE(WaitPending(0));
  const std::vector<EventsServerStandIn::Request> requests = server.requests();
  ASSERT_EQ(requests.size(), 3u);
  std::vector<int64_t> first(30);
  for (int i = 0; i < 30; ++i) first[i] = Id(i);
  EXPECT_EQ(ids(requests[0]), first);
  std::vector<int64_t> second;
  for (int i = 31; i <= 60; ++i) second.push_back(Id(i));
  second.push_back(Id(30));
  EXPECT_EQ(ids(requests[1]), second) << "the regular batch first, then the warnings";
  EXPECT_EQ(ids(requests[2]), std::vector<int64_t>{Id(61)});
}

}  // namespace
}  // namespace zuza
