// The version 2 event stream: the events the core notifications become
// (kinds, names, fields, and what hidden folders, transfer jobs and warnings
// leave out), polls answered with the newer events on real loopback connections,
// a second poll on a connection replacing the first, the bound a burst
// meets, the share of the server one host's polls hold, the close of a
// client that asks again and again without reading, and the route's
// refusals before and after a manager has loaded.

#include "api/api_v2_events.h"

#include <netinet/in.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/api_reply.h"
#include "api/api_router.h"
#include "api/api_server.h"
#include "api/api_v2.h"
#include "api/event_stream_support.h"
#include "base/sockaddr.h"
#include "codec/benc_dict.h"
#include "core/core_lock.h"
#include "core/run_context.h"
#include "entries/entry_extra.h"
#include "entries/vavo_file_entry.h"
#include "entries/vavo_file_entry_ref.h"
#include "entry_errors/file_entry_error.h"
#include "entry_errors/transfer_error_file_entry.h"
#include "files/path_vector.h"
#include "http/http_connection.h"
#include "http/server_connection_slots.h"
#include "identity/peer_id.h"
#include "identity/user_identity.h"
#include "manager/access_request.h"
#include "manager/manager_fixture.h"
#include "netconfig/network_lock.h"
#include "netconfig/webui_settings.h"
#include "settings/settings_registry.h"
#include "settings/transfer_settings.h"
#include "transfer/folder_state.h"
#include "transfer/core_locked_members.h"
#include "transfer/test_transfer.h"
#include "transfer/transfer_warning.h"
#include "transfer_errors/transfer_error.h"

namespace zuza {
namespace {

using api_test::ApiServerTest;
using api_test::EventAnswer;
using api_test::IdsDownFrom;
using api_test::KeptDeliveries;
using api_test::ReadEventAnswer;
using http_test::Client;
using http_test::TestServer;

// A queue of the test's own, with known ids, whose deliveries the test runs.
class TestDispatcher final : public VavoDevApiV2::V2EventDispatcher {
 public:
  explicit TestDispatcher(int32_t last_id) : V2EventDispatcher(last_id, &KeptDeliveries::Keep) {}
};

TestDispatcher* g_dispatcher = nullptr;
VavoApiConnection* g_last_connection = nullptr;

// GET /api/v2/events on the test's queue: the route's own part after what
// the shared steps put into the reply.
int32_t PollTestDispatcher(uint64_t, int32_t, BencodedDict& params, std::string& content_type,
                           std::string& body, VavoApiConnection* connection) {
  g_last_connection = connection;
  BencodedDict reply;
  reply.SetStringObj("path", params.GetString("##PATH"));
  reply.SetStringObj("method", params.GetString("##METHOD"));
  const int32_t status = g_dispatcher->Poll(params, reply, connection);
  if (status != kApiReplyHeld) WriteJsonReply(body, reply, content_type);
  return status;
}

constexpr std::array<ApiRouteEntry, 1> kEventRows = {
    ApiRouteEntry{kApiMethodGet, "/api/v2/events", &PollTestDispatcher, 0}};

VavoFileEntry File(const char* path) {
  VavoFileEntry entry;
  entry.state = EntryState::kCreated;
  entry.type = EntryType::kFile;
  entry.GetOrCreateLocation().path = PathVector(path);
  return entry;
}

PeerID Peer(uint8_t fill) {
  std::vector<uint8_t> bytes(PeerID::kSize, fill);
  return PeerID::FromBytes(bytes);
}

class ApiV2EventsTest : public ApiServerTest {
 protected:
  ApiV2EventsTest() {
    for (TestTransfer* transfer : {&folder_, &service_, &going_, &job_}) transfer->SetPath("/data/f");
    folder_.SetId(42);
    service_.SetId(43);
    service_.service_folder = true;
    going_.SetId(44);
    going_.SetPendingDelete(true);
    job_.SetId(45);
    core_lock_.Release();
  }
  ~ApiV2EventsTest() override {
    // The test's clients are gone: their polls leave the queue before it goes.
    if (dispatcher_) {
      EXPECT_TRUE(server_.WaitOnNetworkThread([this] { return dispatcher_->waiter_count() == 0; }));
    }
    {
      NetworkLockGuard lock;
      router_.reset();
    }
    KeptDeliveries::Get().Clear();
    dispatcher_.reset();
    g_dispatcher = nullptr;
    g_last_connection = nullptr;
  }

  // The test's queue answers GET /api/v2/events in place of the recording
  // rows.
  void Start(int32_t last_id) {
    dispatcher_ = std::make_unique<TestDispatcher>(last_id);
    g_dispatcher = dispatcher_.get();
    NetworkLockGuard lock;
    v2_.reset();
    router_ = CreateApiRouter(kEventRows);
  }

  // Parks a poll on a new client.
  std::unique_ptr<Client> Poll(const std::string& query = "") {
    auto client = std::make_unique<Client>(server_.port());
    client->Send("GET /api/v2/events" + query + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    EXPECT_TRUE(RunNext());
    return client;
  }

  // Events nobody is told the contents of.
  void Record(int count) {
    for (int i = 0; i < count; ++i) dispatcher_->OnVavoResumed();
  }

  static void Deliver() { KeptDeliveries::Get().RunAll(); }

  static RunContext Creator() {
    auto settings = std::make_shared<TransferSettings>(nullptr);
    RegisterSettings(settings.get());
    RunContext creator{SettingsView(g_main_settings)};
    creator.set_settings(settings);
    return creator;
  }

  RunContext creator_ = Creator();
  // The server's handlers take the core lock: the transfers are made and go
  // under it, and the test body does not hold it.
  CoreLockedMembers core_lock_;
  TestTransfer folder_{creator_};
  TestTransfer service_{creator_};
  TestTransfer going_{creator_};
  TestTransfer job_{creator_, nullptr, BaseTransfer::TransferType::kTransferJob};
  CoreLockedMembers::Closing closing_{core_lock_};
  std::unique_ptr<TestDispatcher> dispatcher_;
  std::unique_ptr<ApiRouter> router_;
};

TEST_F(ApiV2EventsTest, APollGetsTheEventsNewerThanItsIdNewestFirst) {
  Start(100);
  Record(5);
  struct Case {
    const char* query;
    std::vector<int64_t> ids;  // empty: it waits
  };
  const Case cases[] = {
      {"", {}},  // the next event, whatever is queued
      {"?id=-1", {}},
      {"?id=105", {}},                    // the newest: nothing newer yet
      {"?id=102", IdsDownFrom(105, 3)},   // exactly the newer ones
      {"?id=0x66", IdsDownFrom(105, 3)},  // 102, as C reads the text
      {"?id=999", IdsDownFrom(105, 5)},   // never issued: all of them
      {"?id=-7", IdsDownFrom(105, 5)},
      // Beyond 32 bits no id was issued, though its low bits read 102.
      {"?id=4294967398", IdsDownFrom(105, 5)},
  };
  // Kept open: a client that goes takes its poll along.
  std::vector<std::unique_ptr<Client>> clients;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    const size_t before = dispatcher_->waiter_count();
    clients.push_back(Poll(c.query));
    Deliver();
    if (c.ids.empty()) {
      EXPECT_EQ(dispatcher_->waiter_count(), before + 1);
      continue;
    }
    const EventAnswer answer = ReadEventAnswer(*clients.back());
    EXPECT_EQ(answer.ids, c.ids) << answer.json;
    EXPECT_EQ(answer.last_id, 105);
    EXPECT_EQ(dispatcher_->waiter_count(), before);
  }
}

TEST_F(ApiV2EventsTest, AnIdThatIsNoNumberIsRefusedAndNoPollTaken) {
  Start(0);
  for (const char* id : {"12abc", "1.5", "ten"}) {
    Client client(server_.port());
    const std::string response = Ask(
        client, "GET /api/v2/events?id=" + std::string(id) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", true);
    EXPECT_TRUE(response.starts_with("HTTP/1.1 400 ")) << response;
    EXPECT_EQ(Body(response), R"({"error":8,"message":"invalid value submitted for 'id' parameter",)"
                              R"("method":"GET","path":"/api/v2/events","status":2})");
  }
  EXPECT_EQ(dispatcher_->waiter_count(), 0u);
  EXPECT_EQ(KeptDeliveries::Get().Count(), 0u);
}

TEST_F(ApiV2EventsTest, TheWaitingPollsAreAnsweredByTheNextEvent) {
  Start(7);
  // Nothing queued: even an id never issued waits.
  std::unique_ptr<Client> unknown = Poll("?id=3");
  std::unique_ptr<Client> fresh = Poll();
  Deliver();
  EXPECT_EQ(dispatcher_->waiter_count(), 2u);
  dispatcher_->OnDeviceNameChanged("laptop");
  Deliver();
  const std::string event = R"({"id":8,"newname":"laptop","type":4,"typename":"EVENT_DEVICE_NAME_CHANGED"})";
  for (Client* client : {unknown.get(), fresh.get()}) {
    const EventAnswer answer = ReadEventAnswer(*client);
    EXPECT_EQ(answer.json, R"({"data":{"events":[)" + event +
                               R"(],"id":8},"method":"GET","path":"/api/v2/events","status":0})");
  }
  EXPECT_EQ(dispatcher_->waiter_count(), 0u);
}

TEST_F(ApiV2EventsTest, TwentyOneEventsLeaveTheTwentyNewestAndIdsWrapToZero) {
  Start(VavoApiEvents::kEventIdLimit - 21);
  Record(21);
  // 2147483627 .. 2147483646, then 0: the first one is gone.
  EXPECT_EQ(dispatcher_->last_id(), 0);
  EXPECT_EQ(dispatcher_->event_count(), 20u);
  std::unique_ptr<Client> client = Poll("?id=2147483627");
  Deliver();
  const EventAnswer answer = ReadEventAnswer(*client);
  ASSERT_EQ(answer.ids.size(), 20u) << answer.json;
  EXPECT_EQ(answer.ids.front(), 0);
  EXPECT_EQ(answer.ids[1], 2147483646);
  EXPECT_EQ(answer.ids.back(), 2147483628);
  EXPECT_EQ(answer.last_id, 0);
}

TEST_F(ApiV2EventsTest, ASecondPollOnAConnectionReplacesTheFirst) {
  Start(10);
  Record(3);
  // Would be answered with 12 and 13 by the delivery it posts.
  std::unique_ptr<Client> client = Poll("?id=11");
  ASSERT_NE(g_last_connection, nullptr);
  {
    // The same connection polls again, as its next request would.
    CoreLock core;
    NetworkLockGuard network;
    BencodedDict params;
    params.SetStringObj("##PATH", "/api/v2/events");
    params.SetStringObj("##METHOD", "GET");
    BencodedDict reply;
    EXPECT_EQ(g_dispatcher->Poll(params, reply, g_last_connection), kApiReplyHeld);
  }
  EXPECT_EQ(dispatcher_->waiter_count(), 1u);
  Deliver();
  EXPECT_EQ(dispatcher_->waiter_count(), 1u) << "the second poll waits for the next event";
  dispatcher_->OnVavoPaused();
  Deliver();
  const EventAnswer answer = ReadEventAnswer(*client);
  EXPECT_EQ(answer.ids, IdsDownFrom(14, 1)) << answer.json;
  EXPECT_EQ(dispatcher_->waiter_count(), 0u);
}

TEST_F(ApiV2EventsTest, AClientThatStopsReadingMeetsABoundedQueueAndOneDelivery) {
  Start(0);
  std::unique_ptr<Client> idle = Poll();
  KeptDeliveries& posted = KeptDeliveries::Get();
  for (int round = 0; round < 2; ++round) {
    const VavoFileEntry file = File("a/b.txt");
    {
      // The notification reads the folder, a core object.
      CoreLock core;
      for (int i = 0; i < 5000; ++i) dispatcher_->OnLocalFileChanged(file, &folder_);
    }
    EXPECT_EQ(dispatcher_->event_count(), VavoApiEvents::kMaxEvents);
    EXPECT_EQ(posted.Count(), 1u);
    // The first round answers the poll, which the client never reads; the
    // second finds nobody waiting.
    Deliver();
    EXPECT_EQ(dispatcher_->waiter_count(), 0u);
  }
  const EventAnswer answer = ReadEventAnswer(*idle);
  EXPECT_EQ(answer.ids, IdsDownFrom(5000, 20)) << answer.json;
}

TEST_F(ApiV2EventsTest, TwoHundredPollsOfOneHostHoldOnlyTheirShareWhileOthersAreAnswered) {
  // Credentials let a host other than 127.0.0.1 in.
  g_webui_settings.username.Set(std::string("admin"));
  ASSERT_TRUE(HashWebuiPassword("secret"));
  const std::string credentials = "Authorization: Basic YWRtaW46c2VjcmV0\r\n";  // admin:secret
  Start(0);
  // Waiting polls wait for what comes after these; the good client asks
  // for them.
  Record(3);
  constexpr size_t kPolls = 200;
  std::vector<std::unique_ptr<Client>> polls;
  for (size_t i = 0; i < kPolls; ++i) {
    polls.push_back(std::make_unique<Client>(server_.port(), http_test::kOtherHost));
    polls.back()->Send("GET /api/v2/events HTTP/1.1\r\nHost: 10.0.0.1\r\n" + credentials + "\r\n");
    ASSERT_TRUE(RunNext()) << i;
    if (i % 40 != 39) continue;
    // A client of its own address keeps getting answers: a poll for what
    // it has not seen is answered at once.
    Client good(server_.port());
    good.Send("GET /api/v2/events?id=0 HTTP/1.1\r\nHost: 127.0.0.1\r\n" + credentials + "\r\n");
    ASSERT_TRUE(RunNext());
    Deliver();
    const EventAnswer answer = ReadEventAnswer(good);
    EXPECT_EQ(answer.ids, IdsDownFrom(3, 3)) << i << answer.json;
  }
  // Every poll beyond the host's share closed the oldest, which left the queue.
  ASSERT_TRUE(server_.WaitOnNetworkThread([this] {
    return dispatcher_->waiter_count() == kMaxLongPollsPerAddress &&
           CountLongPollConnections() == kMaxLongPollsPerAddress;
  }));
  for (size_t i = 0; i < kPolls; ++i) {
    SCOPED_TRACE(i);
    if (i < kPolls - kMaxLongPollsPerAddress) {
      EXPECT_EQ(polls[i]->ReadUntilClosed(), std::optional<std::string>(""));
    } else {
      EXPECT_FALSE(polls[i]->ClosedNow());
    }
  }
  // The polls kept are answered by the next event.
  dispatcher_->OnVavoPaused();
  Deliver();
  for (size_t i = kPolls - kMaxLongPollsPerAddress; i < kPolls; ++i) {
    EXPECT_EQ(ReadEventAnswer(*polls[i]).ids, IdsDownFrom(dispatcher_->last_id(), 1)) << i;
  }
}

TEST_F(ApiV2EventsTest, APipeliningClientThatNeverReadsIsClosedOnceItsAnswersPassTheBound) {
  Start(0);
  // Twenty events of 10 kB: every poll below is answered with some 200 kB.
  for (int i = 0; i < 20; ++i) dispatcher_->OnDeviceNameChanged(std::string(10000, 'n'));
  constexpr int kRequests = 200;  // 40 MB of answers, far beyond the bound
  Client client(server_.port(), INADDR_LOOPBACK, 4096);
  std::string requests;
  for (int i = 0; i < kRequests; ++i) requests += "GET /api/v2/events?id=-7 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  client.Send(requests);
  int answered = 0;
  size_t most_queued = 0;
  for (int i = 0; i < kRequests; ++i) {
    bool gone = false;
    ASSERT_TRUE(server_.WaitOnNetworkThread([&] {
      size_t queued = 0;
      gone = !TestServer::AnyConnection([&](HttpConnection& c) {
        queued = c.send_queued();
        return true;
      });
      most_queued = std::max(most_queued, queued);
      return gone || api_test::PostedMessages::Get().Size() > 0;
    }));
    if (gone) break;
    ASSERT_TRUE(RunNext());
    Deliver();
    ++answered;
  }
  EXPECT_GT(answered, 10);
  EXPECT_LT(answered, kRequests);
  EXPECT_LE(most_queued, kMaxUnreadOutputBytes + 256 * 1024);
  EXPECT_TRUE(server_.WaitOnNetworkThread([] { return !AnyApiConnection(); }));
  EXPECT_EQ(dispatcher_->waiter_count(), 0u);
  EXPECT_TRUE(client.ReadUntilClosed().has_value());
}

TEST_F(ApiV2EventsTest, EachNotificationBecomesItsEvent) {
  Start(0);
  const VavoFileEntry file = File("docs/a.txt");
  // A file that could not be moved into place, and an error about no file.
  VavoFileEntry failed = File("docs/a.txt");
  // A serial of its own, as a tree gives: the error takes a new entry only.
  failed.serial = 7;
  auto not_moved = std::make_shared<FileEntryError>(FileEntryErrorKind::kFixSuffixFile, EACCES);
  not_moved->SetEntry(VavoFileEntryRef(&failed), nullptr);
  const std::shared_ptr<BaseTransferError> file_error = std::make_shared<TransferErrorFileEntry>(not_moved);
  const std::shared_ptr<BaseTransferError> folder_error =
      std::make_shared<TransferError>(ErrorScope::kFolderPath, VAVO_ERROR::SE_TOO_MANY_OPEN_FILES, "");
  const std::string about_file =
      R"("error":{"error":32799,"message":"Cannot finish docs/a.txt download: problem moving it to its location, )"
      R"(error: 13","path":"docs/a.txt","system_error":13,"system_error_str":"Permission denied"},)";
  const std::string peer = Peer(0x21).ToBase32();
  const std::shared_ptr<UserIdentity> bob = UserIdentity::Generate("Bob");
  const auto request =
      std::make_shared<AccessRequest>(&folder_, bob, 3, 2, SockAddr::Parse("10.0.0.5:4000"), "invite");
  const auto no_folder_request = std::make_shared<AccessRequest>(nullptr, nullptr, 2, 2, SockAddr(), "");
  const std::string path = R"("path":"docs/a.txt",)";
  const std::string from = R"("peerid":")" + peer + R"(",)";
  // The access request's record, as the request routes list it.
  const std::string asked = R"("request":{"access_level":3,"accesslevelname":"read-write","id":"42",)"
                            R"("ip":"10.0.0.5","pending":true,"readwrite":true,"time":)" +
                            std::to_string(request->GetRequestTime()) +
                            R"(,"user_identity":{"devicename":"device","fingerprint":")" +
                            bob->GetIdBase32() + R"(","username":"Bob"}},)";
  struct Case {
    std::function<void(TestDispatcher&)> notify;
    std::string event;  // "@" stands for the event's id
  };
  const Case cases[] = {
      {[](auto& d) { d.OnVavoPaused(); }, R"({"id":@,"type":2,"typename":"EVENT_VAVO_PAUSED"})"},
      {[](auto& d) { d.OnVavoResumed(); }, R"({"id":@,"type":3,"typename":"EVENT_VAVO_RESUMED"})"},
      {[](auto& d) { d.OnDeviceNameChanged("x"); },
       R"({"id":@,"newname":"x","type":4,"typename":"EVENT_DEVICE_NAME_CHANGED"})"},
      {[&](auto& d) { d.OnVavoFolderAdded(&folder_); },
       R"({"folder":{"id":"42"},"id":@,"type":6,"typename":"EVENT_FOLDER_ADDED"})"},
      {[&](auto& d) { d.OnVavoFolderDestroyed(&folder_); },
       R"({"folder":{"id":"42"},"id":@,"type":7,"typename":"EVENT_FOLDER_DESTROYED"})"},
      {[&](auto& d) { d.OnTransferRemoved(&folder_, true); },
       R"({"folder":{"id":"42"},"fromalldevices":true,"id":@,"type":8,"typename":"EVENT_FOLDER_REMOVED"})"},
      {[&](auto& d) { d.OnVavoFolderAccessChanged(&folder_); },
       R"({"folder":{"id":"42"},"id":@,"type":9,"typename":"EVENT_FOLDER_PERMISSION_CHANGED"})"},
      {[&](auto& d) { d.OnVavoFolderSelectiveVavoModeChanged(&folder_, true); },
       R"({"folder":{"id":"42"},"id":@,"selectivesync":true,"type":10,)"
       R"("typename":"EVENT_FOLDER_SELECTIVE_VAVO_MODE_CHANGED"})"},
      {[&](auto& d) { d.OnTransferPaused(&folder_, false); },
       R"({"folder":{"id":"42"},"id":@,"type":12,"typename":"EVENT_FOLDER_PAUSED"})"},
      {[&](auto& d) { d.OnTransferResumed(&folder_, true); },
       R"({"folder":{"id":"42"},"id":@,"type":13,"typename":"EVENT_FOLDER_RESUMED"})"},
      {[&](auto& d) { d.OnVavoFolderMoved(&folder_); },
       R"({"folder":{"id":"42"},"id":@,"type":14,"typename":"EVENT_FOLDER_MOVED"})"},
      {[&](auto& d) { d.OnLocalFileAdded(file, &folder_); },
       R"({"folder":{"id":"42"},"id":@,)" + path + R"("type":20,"typename":"EVENT_LOCAL_FILE_ADDED"})"},
      {[&](auto& d) { d.OnLocalFileChanged(file, &folder_); },
       R"({"folder":{"id":"42"},"id":@,)" + path + R"("type":21,"typename":"EVENT_LOCAL_FILE_CHANGED"})"},
      {[&](auto& d) { d.OnLocalFileRemoved(file, &folder_); },
       R"({"folder":{"id":"42"},"id":@,)" + path + R"("type":22,"typename":"EVENT_LOCAL_FILE_REMOVED"})"},
      {[&](auto& d) { d.OnRemoteFileAdded(file, &folder_, Peer(0x21)); },
       R"({"folder":{"id":"42"},"id":@,)" + path + from +
           R"("type":23,"typename":"EVENT_REMOTE_FILE_ADDED"})"},
      {[&](auto& d) { d.OnRemoteFileChanged(file, &folder_, Peer(0x21)); },
       R"({"folder":{"id":"42"},"id":@,)" + path + from +
           R"("type":24,"typename":"EVENT_REMOTE_FILE_CHANGED"})"},
      {[&](auto& d) { d.OnRemoteFileRemoved(file, &folder_, Peer(0x21)); },
       R"({"folder":{"id":"42"},"id":@,)" + path + from +
           R"("type":25,"typename":"EVENT_REMOTE_FILE_REMOVED"})"},
      {[&](auto& d) { d.OnFileDownloadCompleted(file, &folder_, true); },
       R"({"folder":{"id":"42"},"id":@,"type":26,"typename":"EVENT_FILE_DOWNLOAD_COMPLETED"})"},
      {[&](auto& d) { d.OnNewAccessRequest(request); },
       R"({"id":@,)" + asked + R"("type":27,"typename":"EVENT_NEW_ACCESS_REQUEST"})"},
      {[&](auto& d) { d.OnAccessRequestDeleted(no_folder_request); },
       R"({"id":@,"request":{"access_level":2,"accesslevelname":"read-only","ip":"0.0.0.0","pending":true,)"
       R"("readwrite":false,"time":)" +
           std::to_string(no_folder_request->GetRequestTime()) +
           R"(,"user_identity":{}},"type":28,"typename":"EVENT_DELETE_ACCESS_REQUEST"})"},
      {[&](auto& d) { d.OnRequestStateChanged(request); },
       R"({"id":@,)" + asked + R"("type":29,"typename":"EVENT_REQUEST_STATE_CHANGED"})"},
      {[&](auto& d) { d.OnRequestApproved(&folder_); },
       R"({"folder":{"id":"42"},"id":@,"type":30,"typename":"EVENT_REQUEST_APPROVED"})"},
      {[&](auto& d) { d.OnRequestRejected(&folder_); },
       R"({"folder":{"id":"42"},"id":@,"type":31,"typename":"EVENT_REQUEST_REJECTED"})"},
      {[&](auto& d) { d.OnRequestExpired(&folder_); },
       R"({"folder":{"id":"42"},"id":@,"type":32,"typename":"EVENT_REQUEST_EXPIRED"})"},
      {[&](auto& d) { d.OnNewShareAdded(&folder_, 0, true); },
       R"({"error":0,"folder":{"id":"42"},"id":@,"readonly":true,"type":33,"typename":"EVENT_NEW_SHARE_ADDED"})"},
      {[](auto& d) { d.OnNewShareAdded(nullptr, 109, false); },
       R"({"error":109,"id":@,"readonly":false,"type":33,"typename":"EVENT_NEW_SHARE_ADDED"})"},
      {[&](auto& d) { d.OnLinkShareAdded(&folder_, 0); },
       R"({"error":0,"folder":{"id":"42"},"id":@,"type":34,"typename":"EVENT_LINK_SHARE_ADDED"})"},
      {[](auto& d) { d.OnLinkShareAdded(nullptr, 3); },
       R"({"error":3,"id":@,"type":34,"typename":"EVENT_LINK_SHARE_ADDED"})"},
      // A folder error comes and goes with the folder's record, which lists
      // it while it is there.
      {[&](auto& d) {
         {
           CoreLock lock;
           folder_.GetFolderState()->SetError(file_error);
         }
         d.OnTransferErrorAdded(&folder_, file_error);
       },
       R"({)" + about_file + R"("folder":{"id":"42"},"id":@,"type":35,"typename":"EVENT_FOLDER_ERROR_ADDED"})"},
      {[&](auto& d) {
         {
           CoreLock lock;
           folder_.GetFolderState()->ClearErrors(ErrorScope::kFileDownload);
         }
         d.OnTransferErrorRemoved(&folder_, file_error);
       },
       R"({)" + about_file + R"("folder":{"id":"42"},"id":@,"type":36,"typename":"EVENT_FOLDER_ERROR_REMOVED"})"},
      {[&](auto& d) { d.OnTransferErrorAdded(&job_, folder_error); },
       R"({"error":{"error":33,"message":"Too many open files"},"folder":{"id":"45"},"id":@,"type":35,)"
       R"("typename":"EVENT_FOLDER_ERROR_ADDED"})"},
      // A transfer job's folder changes and remote changes name it; its
      // other file events do not.
      {[&](auto& d) { d.OnVavoFolderAdded(&job_); },
       R"({"folder":{"id":"45"},"id":@,"type":6,"typename":"EVENT_FOLDER_ADDED"})"},
      {[&](auto& d) { d.OnLocalFileAdded(file, &job_); },
       R"({"id":@,)" + path + R"("type":20,"typename":"EVENT_LOCAL_FILE_ADDED"})"},
      {[&](auto& d) { d.OnRemoteFileAdded(file, &job_, Peer(0x21)); },
       R"({"id":@,)" + path + from + R"("type":23,"typename":"EVENT_REMOTE_FILE_ADDED"})"},
      {[&](auto& d) { d.OnRemoteFileChanged(file, &job_, Peer(0x21)); },
       R"({"folder":{"id":"45"},"id":@,)" + path + from +
           R"("type":24,"typename":"EVENT_REMOTE_FILE_CHANGED"})"},
  };
  // A folder's events carry its whole record, of which the table shows the
  // id only.
  const auto with_records = [this](std::string event) {
    for (TestTransfer* transfer : {&folder_, &job_}) {
      const std::string named = R"("folder":{"id":")" + std::to_string(transfer->GetId()) + R"("})";
      BencodedDict record;
      VavoDevApiV2::FillFolder(*transfer, record);
      for (size_t at = event.find(named); at != std::string::npos; at = event.find(named, at + 1))
        event.replace(at, named.size(), R"("folder":)" + record.ToJson());
    }
    return event;
  };
  BencodedDict record;
  VavoDevApiV2::FillFolder(folder_, record);
  EXPECT_EQ(record.GetString("synclevelname"), "full sync");
  EXPECT_EQ(record.GetString("path"), "/data/f");
  for (const Case& c : cases) {
    const int32_t seen = dispatcher_->last_id();
    c.notify(*dispatcher_);
    std::unique_ptr<Client> client = Poll("?id=" + std::to_string(seen));
    Deliver();
    const std::string id = std::to_string(seen + 1);
    std::string event = with_records(c.event);
    event.replace(event.find('@'), 1, id);
    EXPECT_EQ(ReadEventAnswer(*client).json, R"({"data":{"events":[)" + event + R"(],"id":)" + id +
                                                 R"(},"method":"GET","path":"/api/v2/events","status":0})");
  }
}

TEST_F(ApiV2EventsTest, HiddenFoldersAndTheJobsOwnLifePublishNothing) {
  Start(0);
  const VavoFileEntry file = File("a");
  const PeerID peer = Peer(0x22);
  const std::shared_ptr<BaseTransferError> error =
      std::make_shared<TransferError>(ErrorScope::kFolderPath, VAVO_ERROR::SE_TOO_MANY_OPEN_FILES, "");
  TestDispatcher& d = *dispatcher_;
  const std::vector<std::function<void(BaseTransfer*)>> folder_and_file_events = {
      [&](BaseTransfer* t) { d.OnTransferErrorAdded(t, error); },
      [&](BaseTransfer* t) { d.OnTransferErrorRemoved(t, error); },
      [&](BaseTransfer* t) { d.OnTransferRemoved(t, false); },
      [&](BaseTransfer* t) { d.OnTransferPaused(t, false); },
      [&](BaseTransfer* t) { d.OnTransferResumed(t, false); },
      [&](BaseTransfer* t) { d.OnVavoFolderAdded(t); },
      [&](BaseTransfer* t) { d.OnVavoFolderDestroyed(t); },
      [&](BaseTransfer* t) { d.OnVavoFolderAccessChanged(t); },
      [&](BaseTransfer* t) { d.OnVavoFolderSelectiveVavoModeChanged(t, true); },
      [&](BaseTransfer* t) { d.OnVavoFolderMoved(t); },
      [&](BaseTransfer* t) { d.OnFileDownloadCompleted(file, t, true); },
      [&](BaseTransfer* t) { d.OnRemoteFileAdded(file, t, peer); },
      [&](BaseTransfer* t) { d.OnLocalFileAdded(file, t); },
      [&](BaseTransfer* t) { d.OnRemoteFileRemoved(file, t, peer); },
      [&](BaseTransfer* t) { d.OnLocalFileRemoved(file, t); },
      [&](BaseTransfer* t) { d.OnLocalFileChanged(file, t); },
      [&](BaseTransfer* t) { d.OnRemoteFileChanged(file, t, peer); },
  };
  for (BaseTransfer* hidden : {static_cast<BaseTransfer*>(&service_), static_cast<BaseTransfer*>(&going_),
                               static_cast<BaseTransfer*>(nullptr)}) {
    for (const auto& notify : folder_and_file_events) notify(hidden);
  }
  // A job's removal, pause, resume and completed download.
  d.OnTransferRemoved(&job_, true);
  d.OnTransferPaused(&job_, false);
  d.OnTransferResumed(&job_, false);
  d.OnFileDownloadCompleted(file, &job_, true);
  // A warning is no error, of a shown folder neither.
  const std::shared_ptr<BaseTransferError> warning = std::make_shared<TransferWarningFileLocked>();
  d.OnTransferErrorAdded(&folder_, warning);
  d.OnTransferErrorRemoved(&folder_, warning);
  EXPECT_EQ(dispatcher_->last_id(), 0);
  EXPECT_EQ(dispatcher_->event_count(), 0u);
  EXPECT_EQ(KeptDeliveries::Get().Count(), 0u);

  for (const auto& notify : folder_and_file_events) notify(&folder_);
  EXPECT_EQ(dispatcher_->last_id(), static_cast<int32_t>(folder_and_file_events.size()));
}

TEST(ApiV2EventTypeNameTest, KindsWithoutANameAreUnknown) {
  const std::pair<int32_t, const char*> cases[] = {
      {0, "UNKNOWN(0)"},
      {1, "EVENT_TICK"},
      {2, "EVENT_VAVO_PAUSED"},
      {18, "EVENT_PEER_FOLDER_VAVO_ERROR"},
      {19, "UNKNOWN(19)"},
      {20, "EVENT_LOCAL_FILE_ADDED"},
      {34, "EVENT_LINK_SHARE_ADDED"},
      {35, "EVENT_FOLDER_ERROR_ADDED"},
      {36, "EVENT_FOLDER_ERROR_REMOVED"},
      {37, "UNKNOWN(37)"},
      {-1, "UNKNOWN(-1)"},
  };
  for (const auto& [kind, name] : cases) EXPECT_EQ(VavoDevApiV2::EventTypeName(kind), name) << kind;
}

BencodedDict EventsRequest() {
  BencodedDict params;
  params.SetStringObj("##PATH", "/api/v2/events");
  params.SetStringObj("##METHOD", "GET");
  return params;
}

TEST(ApiV2GetEventsTest, WhileTheApplicationLoadsNoPollIsTaken) {
  std::string content_type;
  std::string body;
  BencodedDict params = EventsRequest();
  EXPECT_EQ(ApiV2GetEvents(0, 1, params, content_type, body, nullptr), 503);
  EXPECT_EQ(body, R"({"message":"The application is currently loading.","method":"GET",)"
                  R"("path":"/api/v2/events","status":1})");
}

class ApiV2GetEventsManagerTest : public VavoManagerTest {};

TEST_F(ApiV2GetEventsManagerTest, RequestsThatCannotWaitAreRefused) {
  ASSERT_NE(StartManager(), nullptr);
  struct Case {
    const char* key;  // null: none
    const char* value;
    const char* json;  // without "method" and "path"
  };
  const Case cases[] = {
      {nullptr, nullptr,
       R"({"error":2,"message":"events function only available through a web connection.",)"},
      {"foo", "1", R"({"error":1,"message":"invalid parameter 'foo' submitted",)"},
      // Without a connection its "id" is not read.
      {"id", "12abc", R"({"error":2,"message":"events function only available through a web connection.",)"},
      {"token", "t", R"({"error":2,"message":"events function only available through a web connection.",)"},
  };
  for (const Case& c : cases) {
    BencodedDict params = EventsRequest();
    if (c.key) params.SetStringObj(c.key, c.value);
    std::string content_type;
    std::string body;
    EXPECT_EQ(ApiV2GetEvents(0, 1, params, content_type, body, nullptr), 400);
    EXPECT_EQ(content_type, "application/json; charset=utf-8");
    EXPECT_EQ(body, std::string(c.json) + R"("method":"GET","path":"/api/v2/events","status":2})");
  }
  EXPECT_EQ(VavoDevApiV2::V2EventDispatcher::Get().waiter_count(), 0u);
}

}  // namespace
}  // namespace zuza
