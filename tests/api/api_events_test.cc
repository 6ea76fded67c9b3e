#include "api/api_events.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "api/api_reply.h"
#include "api/api_server.h"
#include "api/event_stream_support.h"
#include "base/string_parse.h"
#include "codec/benc_dict.h"
#include "netconfig/network_lock.h"

namespace zuza {
namespace {

using api_test::ApiServerTest;
using api_test::EventAnswer;
using api_test::IdsDownFrom;
using api_test::KeptDeliveries;
using api_test::ReadEventAnswer;
using http_test::Client;
using VavoApiEvents::ApiEvent;
using VavoApiEvents::EventDispatcher;

// Refuses the delivery: the tests deliver themselves.
int DropDelivery(std::unique_ptr<VavoThreadMessage> /*message*/) {
  return 0;
}

// A queue that answers as the version 2 events route does: the events,
// newest first, under "data", with the last id.
class TestQueue final : public EventDispatcher {
 public:
  TestQueue(int32_t last_id, DeliveryPoster poster) : EventDispatcher(last_id, poster) {}

  int32_t Record() {
    int32_t id = 0;
    {
      std::unique_lock<std::mutex> lock = Lock();
      ApiEvent& event = AddEvent(lock);
      event.value.SetInt("id", event.id);
      event.value.SetStringObj("typename", "EVENT_TEST");
      id = event.id;
    }
    PostDeliverEvents();
    return id;
  }

 protected:
  void AppendEventToReply(Waiter& waiter, const ApiEvent& event) override {
    waiter.reply->AddDict("data")->AddList("events")->Append(BencEntity(BencodedDict(event.value)));
  }
  void SendReply(Waiter& waiter, int32_t last_id) override {
    waiter.reply->AddDict("data")->SetInt("id", last_id);
    waiter.reply->SetInt64("status", 0);
    std::string body;
    std::string content_type;
    WriteJsonReply(body, *waiter.reply, content_type);
    waiter.connection->SendResponseHeaders(static_cast<int64_t>(body.size()), 200, content_type.c_str(),
                                           nullptr, true, true, nullptr, false);
    waiter.connection->Write(body.data(), body.size());
    waiter.connection->HandOverForNextRequest();
  }
};

TestQueue* g_queue = nullptr;

// GET /api/q/events[?id=N]: waits on the test queue.
int32_t WaitForEvents(uint64_t, int32_t, BencodedDict& params, std::string&, std::string&,
                      VavoApiConnection* connection) {
  BencodedDict reply;
  reply.SetStringObj("path", params.GetString("##PATH"));
  reply.SetStringObj("method", params.GetString("##METHOD"));
  reply.AddDict("data")->AddList("events");
  std::optional<int32_t> last_seen;
  int32_t id = 0;
  if (params.Find("id") && StrToInt32(params.GetString("id").c_str(), &id)) last_seen = id;
  g_queue->Wait(connection, std::move(reply), last_seen);
  return kApiReplyHeld;
}

constexpr std::array<ApiRouteEntry, 1> kQueueRows = {
    ApiRouteEntry{kApiMethodGet, "/api/q/events", &WaitForEvents, 1}};

class ApiEventsTest : public ApiServerTest {
 protected:
  void Start(int32_t last_id, EventDispatcher::DeliveryPoster poster = &DropDelivery) {
    queue_ = std::make_unique<TestQueue>(last_id, poster);
    g_queue = queue_.get();
    NetworkLockGuard lock;
    router_ = CreateApiRouter(kQueueRows);
  }
  ~ApiEventsTest() override {
    {
      NetworkLockGuard lock;
      router_.reset();
    }
    KeptDeliveries::Get().Clear();
    queue_.reset();
    g_queue = nullptr;
  }

  // Parks a poll on a new client.
  std::unique_ptr<Client> Poll(const std::string& query = "") {
    auto client = std::make_unique<Client>(server_.port());
    client->Send("GET /api/q/events" + query + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    EXPECT_TRUE(RunNext());
    return client;
  }

  void Deliver() { VavoApiEvents::RoriDodcessApiEventsMessage(queue_.get()).Run(); }

  // The ids of an answer's events, and its "data"/"id".
  struct Answer {
    std::vector<int64_t> ids;
    int64_t last_id = -1;
    std::string json;
  };
  static Answer Read(Client& client) {
    Answer answer;
    answer.json = Body(client.ReadResponse());
    std::unique_ptr<BencJson> parsed =
        BencJson::FromText(answer.json.c_str(), static_cast<ptrdiff_t>(answer.json.size()));
    const BencodedDict* reply = parsed->Root().Size() ? parsed->Root().At(0)->AsDict() : nullptr;
    const BencodedDict* data = reply ? reply->GetDictConst("data") : nullptr;
    if (!data) return answer;
    answer.last_id = data->GetInt64("id", -1);
    if (const BencodedList* events = data->GetListConst("events")) {
      for (size_t i = 0; i < events->Size(); ++i)
        answer.ids.push_back(events->At(i)->AsDict()->GetInt64("id"));
    }
    return answer;
  }

  static std::vector<int64_t> Range(int64_t newest, int64_t count) {
    std::vector<int64_t> ids;
    for (int64_t i = 0; i < count; ++i) ids.push_back(newest - i);
    return ids;
  }

  // On the heap, so that a use after its end is caught.
  std::unique_ptr<TestQueue> queue_;
  std::unique_ptr<ApiRouter> router_;
};

TEST_F(ApiEventsTest, TheTwentyNewestAreKeptAndHandedOutNewestFirst) {
  Start(100);
  for (int i = 0; i < 21; ++i) queue_->Record();
  EXPECT_EQ(queue_->last_id(), 121);
  // The first event (101) is gone: everything kept is new to this client.
  std::unique_ptr<Client> first = Poll("?id=101");
  std::unique_ptr<Client> recent = Poll("?id=118");
  Deliver();
  const EventAnswer all = ReadEventAnswer(*first);
  EXPECT_EQ(all.ids, IdsDownFrom(121, 20)) << all.json;
  EXPECT_EQ(all.last_id, 121);
  EXPECT_TRUE(all.json.starts_with(R"({"data":{"events":[{"id":121,"typename":"EVENT_TEST"},)")) << all.json;
  EXPECT_TRUE(all.json.ends_with(R"(],"id":121},"method":"GET","path":"/api/q/events","status":0})"))
      << all.json;
  EXPECT_EQ(ReadEventAnswer(*recent).ids, IdsDownFrom(121, 3));
  EXPECT_EQ(queue_->waiter_count(), 0u);
}

TEST_F(ApiEventsTest, APollWithTheCurrentIdOrNoneWaitsForTheNextEvent) {
  Start(7);
  // No event was ever recorded: a known id waits as well.
  std::unique_ptr<Client> known = Poll("?id=5");
  Deliver();
  EXPECT_EQ(queue_->waiter_count(), 1u);
  queue_->Record();
  Deliver();
  EXPECT_EQ(ReadEventAnswer(*known).ids, IdsDownFrom(8, 1));

  std::unique_ptr<Client> current = Poll("?id=8");
  std::unique_ptr<Client> fresh = Poll();
  Deliver();
  EXPECT_EQ(queue_->waiter_count(), 2u);
  queue_->Record();
  Deliver();
  EXPECT_EQ(ReadEventAnswer(*current).ids, IdsDownFrom(9, 1));
  EXPECT_EQ(ReadEventAnswer(*fresh).ids, IdsDownFrom(9, 1));
  EXPECT_EQ(queue_->waiter_count(), 0u);
}

TEST_F(ApiEventsTest, IdsWrapBelowTheLimit) {
  Start(VavoApiEvents::kEventIdLimit - 2);
  std::unique_ptr<Client> client = Poll();
  EXPECT_EQ(queue_->Record(), 2147483646);
  EXPECT_EQ(queue_->Record(), 0);
  Deliver();
  const EventAnswer answer = ReadEventAnswer(*client);
  EXPECT_EQ(answer.ids, (std::vector<int64_t>{0, 2147483646}));
  EXPECT_EQ(answer.last_id, 0);
}

TEST_F(ApiEventsTest, AClosedPollIsDroppedAndItsSocketGivenBack) {
  Start(0);
  std::unique_ptr<Client> gone = Poll();
  std::unique_ptr<Client> stays = Poll();
  EXPECT_EQ(queue_->waiter_count(), 2u);
  gone.reset();
  EXPECT_TRUE(server_.WaitOnNetworkThread([this] { return queue_->waiter_count() == 1; }));
  queue_->Record();
  Deliver();
  EXPECT_EQ(ReadEventAnswer(*stays).ids, IdsDownFrom(1, 1));
  // Both sockets are deleted once their references are back.
  stays.reset();
  EXPECT_TRUE(server_.WaitOnNetworkThread([] { return !AnyApiConnection(); }));
}

// A queue that ends while requests wait on it drops them, and their
// connections forget it: closing them later does not reach the freed queue.
TEST_F(ApiEventsTest, AQueueThatEndsUnderItsWaitersIsForgottenByTheirConnections) {
  Start(0);
  std::unique_ptr<Client> first = Poll();
  std::unique_ptr<Client> second = Poll();
  ASSERT_EQ(queue_->waiter_count(), 2u);
  queue_.reset();
  g_queue = nullptr;
  first.reset();
  second.reset();
  EXPECT_TRUE(server_.WaitOnNetworkThread([] { return !AnyApiConnection(); }));
}

TEST_F(ApiEventsTest, RecordersOnSeveralThreadsWhilePollsComeAndGo) {
  Start(0);
  constexpr int kThreads = 4;
  constexpr int kEventsEach = 200;
  std::vector<std::thread> recorders;
  for (int t = 0; t < kThreads; ++t) {
    recorders.emplace_back([this] {
      for (int i = 0; i < kEventsEach; ++i) queue_->Record();
    });
  }
  for (int round = 0; round < 10; ++round) {
    std::unique_ptr<Client> waiting = Poll("?id=-5");
    std::unique_ptr<Client> leaving = Poll();
    leaving.reset();
    queue_->Record();
    Deliver();
    const EventAnswer answer = ReadEventAnswer(*waiting);
    ASSERT_FALSE(answer.ids.empty()) << answer.json;
    EXPECT_LE(answer.ids.size(), VavoApiEvents::kMaxEvents);
    EXPECT_EQ(answer.ids.front(), answer.last_id);
  }
  for (std::thread& recorder : recorders) recorder.join();
  EXPECT_EQ(queue_->last_id(), kThreads * kEventsEach + 10);
  EXPECT_TRUE(server_.WaitOnNetworkThread([this] { return queue_->waiter_count() == 0; }));
}

TEST_F(ApiEventsTest, ABurstOfEventsPostsOneDeliveryUntilItBegins) {
  Start(0, &KeptDeliveries::Keep);
  KeptDeliveries& posted = KeptDeliveries::Get();
  std::vector<std::thread> recorders;
  for (int t = 0; t < 4; ++t) {
    recorders.emplace_back([this] {
      for (int i = 0; i < 2500; ++i) queue_->Record();
    });
  }
  for (std::thread& recorder : recorders) recorder.join();
  EXPECT_EQ(posted.Count(), 1u);
  EXPECT_EQ(queue_->event_count(), VavoApiEvents::kMaxEvents);

  // One delivery answers from the whole queue.
  std::unique_ptr<Client> client = Poll("?id=-5");
  posted.RunAll();
  EXPECT_EQ(ReadEventAnswer(*client).ids, IdsDownFrom(10000, 20));
  queue_->Record();
  EXPECT_EQ(posted.Count(), 1u) << "the delivery that ran lets the next one through";
  // Dropped unrun, as a stopping core thread drops its messages.
  posted.Clear();
  queue_->Record();
  EXPECT_EQ(posted.Count(), 1u);
}

}  // namespace
}  // namespace zuza
