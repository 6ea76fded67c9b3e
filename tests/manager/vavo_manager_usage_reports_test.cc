// The usage reports a running manager makes: the first run and an upgrade
// of the saved state at start, the start-up timings its state load stamps,
// the snapshot over its real folders, and the reports of an identity set,
// a folder made here, a folder's selective mode and a link's access
// decision.

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/bytevector.h"
#include "codec/benc_dict.h"
#include "core/run_context.h"
#include "core/core_listeners.h"
#include "core/core_lock.h"
#include "core/usage_counters.h"
#include "identity/managed_key_double.h"
#include "identity/user_identity.h"
#include "manager/access_request.h"
#include "manager/manager_fixture.h"
#include "manager/test_identities.h"
#include "manager/vavo_manager.h"
#include "platform/clock_cache.h"
#include "statistics/stat.h"
#include "support/address_text.h"
#include "support/temp_dir.h"
#include "transfer/base_transfer.h"
#include "transfer/test_transfer.h"
#include "transfer/folder_create_params.h"
#include "transfer/vavo_folder.h"

namespace zuza {

namespace {

// The events the collector received; read and written under the core lock.
class ReportLog {
 public:
  ReportLog() = default;
  ~ReportLog() {
    CoreLock lock;
    GetStat().SetEventObserver(nullptr);
  }
  ReportLog(const ReportLog&) = delete;
  ReportLog& operator=(const ReportLog&) = delete;

  void Attach(Stat& stat) {
    stat.SetEventObserver([this](const Stat::StatEvent& event) { events_.push_back(event); });
  }
  // The events of the name, taken out of the log.
  std::vector<Stat::StatEvent> TakeEvents(const std::string& name) {
    CoreLock lock;
    std::vector<Stat::StatEvent> taken;
    for (Stat::StatEvent& event : events_) {
      if (event.name == name) taken.push_back(std::move(event));
    }
    events_.clear();
    return taken;
  }
  // The same as "<name> <action> <fields as JSON>".
  std::vector<std::string> Take(const std::string& name) {
    std::vector<std::string> lines;
    for (const Stat::StatEvent& event : TakeEvents(name))
      lines.push_back(event.name + " " + event.action + " " + event.fields.ToJson());
    return lines;
  }

 private:
  std::vector<Stat::StatEvent> events_;
};

class UsageReportsTest : public VavoManagerTest {
 protected:
  // Starts a manager whose reports the log receives from its making on.
  VavoManager* Start(bool first_run) {
    // A fresh collector, as a process starts with one: the process's first
    // may have been made before anything read the clock, with no start time.
    RefreshClockCache();
    {
      CoreLock lock;
      GetStat().Reset();
    }
    CreateVavoManager();
    {
      CoreLock lock;
      log_.Attach(GetVavoManager()->GetUsageEvents());
    }
    RecordingListener listener;
    RegisterCoreListener(CoreListenerEntry(&listener, "RecordingListener"));
    GetVavoManager()->Start(nullptr, first_run);
    listener.loaded.get_future().wait();
    UnregisterCoreListener(&listener);
    return GetVavoManager();
  }

  BencodedDict Snapshot() {
    CoreLock lock;
    BencodedDict dict;
    GetVavoManager()->GetUsageEvents().BuildSnapshot(dict);
    return dict;
  }

  // A folder of this device holding the number of files.
  VavoFolder* AddFolderWithFiles(const std::string& name, int files) {
    folders_.MakeDirs(name);
    for (int i = 0; i < files; ++i) folders_.WriteFile(name + "/file" + std::to_string(i), "content");
    return AddDeviceFolder(*GetVavoManager(), folders_.Path(name));
  }

  ReportLog log_;
  TempDir folders_;
};

TEST_F(UsageReportsTest, StartingReportsAFirstRunAndASavedStateOfAnotherVersion) {
  const struct {
    const char* state_version;  // null: no vavo.dat
    bool first_run;
    std::vector<std::string> reports;
  } cases[] = {
      {nullptr, true,
       {R"(vavoBasic install {"type":"regular"})", R"(vavoBasic upgrade {"pv":""})"}},
      {"3.1.1", false, {R"(vavoBasic upgrade {"pv":"3.1.1"})"}},
      {"3.1.2", false, {}},
      {"3.1.2", true, {R"(vavoBasic install {"type":"regular"})"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.state_version ? c.state_version : "no state");
    if (c.state_version)
      dir_.WriteFile("vavo.dat", StateFile(c.state_version));
    else
      std::remove(StatePath().c_str());
    Start(c.first_run);
    // The start-up and shutdown reports of the running manager are the
    // collector's own; only what the start found is looked at here.
    std::vector<std::string> found;
    for (const std::string& line : log_.Take("vavoBasic")) {
      if (line.starts_with("vavoBasic install ") || line.starts_with("vavoBasic upgrade ")) found.push_back(line);
    }
    EXPECT_EQ(found, c.reports);
    DestroyVavoManager();
    // As the main loop's tear-down leaves it for the next run.
    CoreLock lock;
    GetStat().Reset();
  }
}

TEST_F(UsageReportsTest, TheStateLoadStampsTheStartupTimings) {
  VavoManager* manager = Start(false);
  CoreLock lock;
  Stat& stat = manager->GetUsageEvents();
  stat.ReportPerformanceStats();
  EXPECT_TRUE(log_.Take("vavoPerformance").empty()) << "the user interface's milestones are still missing";
  stat.SetPerformanceTime(Stat::PerformanceTime::kWindowOpen, 1);
  stat.SetPerformanceTime(Stat::PerformanceTime::kUiLoad, 2);
  stat.SetPerformanceTime(Stat::PerformanceTime::kUiFirstData, 3);
  stat.SetPerformanceUserAgent("Browser/1");
  stat.ReportPerformanceStats();
  const std::vector<Stat::StatEvent> reports = log_.TakeEvents("vavoPerformance");
  ASSERT_EQ(reports.size(), 1u);
  const BencodedDict& fields = reports[0].fields;
  EXPECT_EQ(reports[0].action, "startup");
  EXPECT_EQ(fields.GetInt64("uilt"), 2);
  EXPECT_EQ(fields.GetString("ua"), "Browser/1");
  // The times the manager stamped: the collector's making, then the state
  // load's start and its end.
  EXPECT_GT(fields.GetInt64("st"), 0);
  EXPECT_LE(fields.GetInt64("st"), fields.GetInt64("slct"));
  EXPECT_LE(fields.GetInt64("slct"), fields.GetInt64("clt"));
}

TEST_F(UsageReportsTest, TheSnapshotCountsTheRunningFolders) {
  VavoManager* manager = Start(false);
  ASSERT_NE(manager, nullptr);
  ASSERT_NE(AddFolderWithFiles("none", 0), nullptr);
  ASSERT_NE(AddFolderWithFiles("one", 1), nullptr);
  VavoFolder* five = AddFolderWithFiles("five", 5);
  ASSERT_NE(five, nullptr);
  ASSERT_TRUE(WaitUnderLock([&] {
    BencodedDict dict;
    manager->GetUsageEvents().BuildSnapshot(dict);
    return dict.GetInt("fil") == 6;
  })) << Snapshot().ToJson();
  BencodedDict dict = Snapshot();
  EXPECT_EQ(dict.GetInt("fol"), 3);
  EXPECT_EQ(dict.GetInt("sff"), 1);
  EXPECT_EQ(dict.GetInt("fols"), 0);
  EXPECT_EQ(dict.GetInt64("trfc"), 3);
  // Three folders of read-write secrets; none is certificate-managed.
  EXPECT_EQ(dict.GetDictConst("foli")->ToJson(), R"({"a":{},"s":{"W":3}})");
  EXPECT_EQ(dict.GetInt("peers"), 0);
  EXPECT_EQ(dict.Find("md"), nullptr) << "no my-devices folder";
  // Nothing in it names a folder.
  EXPECT_EQ(dict.ToJson().find(folders_.path()), std::string::npos);

  {
    CoreLock lock;
    ASSERT_EQ(five->SetSelectiveVavoMode(true, true, {}), VAVO_ERROR::SE_NO_ERROR);
  }
  EXPECT_EQ(log_.Take("vavoSS"), std::vector<std::string>{R"(vavoSS changeMode {"m":true,"mode":true})"});
  ASSERT_TRUE(WaitUnderLock([&] { return five->IsSelective(); }));
  EXPECT_EQ(Snapshot().GetInt("fols"), 1);
  {
    CoreLock lock;
    // Unchanged: not reported again.
    ASSERT_EQ(five->SetSelectiveVavoMode(true, false, {}), VAVO_ERROR::SE_NO_ERROR);
    ASSERT_EQ(five->SetSelectiveVavoMode(false, false, {}), VAVO_ERROR::SE_NO_ERROR);
  }
  EXPECT_EQ(log_.Take("vavoSS"), std::vector<std::string>{R"(vavoSS changeMode {"m":false,"mode":false})"});
}

TEST_F(UsageReportsTest, AnIdentitySetAndTheFoldersMadeHereAreReported) {
  // Loaded, not started: the test is the core message thread. The folder
  // objects are TestTransfers, which take a managed key as a folder kind of
  // this device would.
  VavoManager* manager = LoadManager();
  CoreLock lock;
  log_.Attach(manager->GetUsageEvents());
  VAVO_ERROR init_error = VAVO_ERROR::SE_NO_ERROR;
  manager->SetFolderObjectMaker([&init_error](int32_t, const RunContext& context) {
    auto folder = std::make_shared<TestTransfer>(context);
    folder->init_error = init_error;
    return folder;
  });
  ASSERT_EQ(manager->SetIdentity(Owner()), VAVO_ERROR::SE_NO_ERROR);
  EXPECT_EQ(log_.Take("vavoMD"), std::vector<std::string>{"vavoMD userIdentitySet {}"});

  FolderCreateParams plain;
  plain.path = folders_.MakeDirs("plain");
  plain.generate_secret = true;
  VAVO_ERROR error = VAVO_ERROR::SE_UNKNOWN_ERROR;
  ASSERT_NE(manager->AddFolder(plain, &error), nullptr) << static_cast<int>(error);
  EXPECT_TRUE(log_.Take("vavoMF").empty()) << "a folder of a secret is no managed one";

  FolderCreateParams managed;
  managed.path = folders_.MakeDirs("managed");
  managed.managed = true;
  ASSERT_NE(manager->AddFolder(managed, &error), nullptr) << static_cast<int>(error);
  EXPECT_EQ(log_.Take("vavoMF"), std::vector<std::string>{R"(vavoMF create {"t":"create"})"});

  FolderCreateParams keyed;
  keyed.path = folders_.MakeDirs("keyed");
  keyed.key = std::make_shared<ManagedKeyDouble>(ByteVector(32, 7));
  ASSERT_NE(manager->AddFolder(keyed, &error), nullptr) << static_cast<int>(error);
  EXPECT_EQ(log_.Take("vavoMF"), std::vector<std::string>{R"(vavoMF create {"t":"md"})"});

  // A folder that fails to set up reports nothing.
  init_error = VAVO_ERROR::SE_FS_FOLDER_NOT_EMPTY;
  for (const bool with_key : {true, false}) {
    FolderCreateParams refused;
    refused.path = folders_.MakeDirs(with_key ? "refused-keyed" : "refused-managed");
    refused.managed = !with_key;
    if (with_key) refused.key = std::make_shared<ManagedKeyDouble>(ByteVector(32, 8));
    EXPECT_EQ(manager->AddFolder(refused, &error), nullptr);
    EXPECT_EQ(error, VAVO_ERROR::SE_FS_FOLDER_NOT_EMPTY);
  }
  EXPECT_TRUE(log_.Take("vavoMF").empty());

  // Clearing the identity sets none.
  ASSERT_EQ(manager->SetIdentity(nullptr), VAVO_ERROR::SE_NO_ERROR);
  EXPECT_TRUE(log_.Take("vavoMD").empty());
}

TEST_F(UsageReportsTest, RefusedFoldersAreCountedOnceEach) {
  VavoManager* manager = Start(false);
  ASSERT_NE(manager, nullptr);
  VavoFolder* outer = AddFolderWithFiles("outer", 1);
  ASSERT_NE(outer, nullptr);
  folders_.MakeDirs("full");
  folders_.WriteFile("full/file", "content");
  const auto request = [&](const std::string& name, const char* secret) {
    FolderCreateParams params;
    params.path = folders_.Path(name);
    if (secret) params.secret = secret;
    params.generate_secret = !secret;
    return params;
  };
  FolderCreateParams nested = request("outer/inner", nullptr);
  nested.selective_sync = true;
  FolderCreateParams duplicate = request("outer", nullptr);
  FolderCreateParams invalid = request("elsewhere", "not a secret");
  FolderCreateParams not_empty = request("full", nullptr);
  const struct {
    const char* what;
    FolderCreateParams params;
    VAVO_ERROR expected;
    uint64_t nested;
    uint64_t other;
  } cases[] = {
      {"nested", nested, VAVO_ERROR::SE_SM_PARENT_NESTED_FOLDER, 1, 0},
      {"duplicate", duplicate, VAVO_ERROR::SE_SM_DUPLICATE_FOLDER, 1, 1},
      {"invalid secret", invalid, VAVO_ERROR::SE_SM_INVALID_SECRET, 1, 2},
      // Found by the folder's own setup, which counts it: not again.
      {"not empty", not_empty, VAVO_ERROR::SE_FS_FOLDER_NOT_EMPTY, 1, 3},
  };
  CoreLock lock;
  const UsageCounters& counters = GetUsageCounters();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    VAVO_ERROR error = VAVO_ERROR::SE_NO_ERROR;
    EXPECT_EQ(manager->AddFolder(c.params, &error), nullptr);
    EXPECT_EQ(error, c.expected);
    EXPECT_EQ(counters.Get(UsageCounters::Counter::kNestedFolderRefusals), c.nested);
    EXPECT_EQ(counters.Get(UsageCounters::Counter::kOtherFolderFailures), c.other);
  }
  // A folder that is added counts nothing.
  VAVO_ERROR error = VAVO_ERROR::SE_UNKNOWN_ERROR;
  EXPECT_NE(manager->AddFolder(request("fine", nullptr), &error), nullptr);
  EXPECT_EQ(counters.Get(UsageCounters::Counter::kNestedFolderRefusals) +
                counters.Get(UsageCounters::Counter::kOtherFolderFailures),
            4u);
}

TEST_F(UsageReportsTest, AccessDecisionsOnAShareLinkAreReportedWithoutTheLink) {
  VavoManager* manager = Start(false);
  ASSERT_NE(manager, nullptr);
  VavoFolder* folder = AddFolderWithFiles("shared", 0);
  ASSERT_NE(folder, nullptr);
  const std::string link = "invite-of-a-share-link-3";  // its statistics id is 876277946
  CoreLock lock;
  manager->AddAccessRequest(
      std::make_shared<AccessRequest>(folder, Requester(0), 3, 2, Address("10.1.2.3:4567"), link));
  manager->AddAccessRequest(
      std::make_shared<AccessRequest>(folder, Requester(1), 3, 2, Address("10.1.2.4:4567"), "no-link-x"));
  EXPECT_TRUE(log_.Take("vavoShareLink").empty()) << "nothing is decided yet";

  manager->SetAccessRequestStatus(folder, Requester(0)->GetId(), 3);
  manager->SetAccessRequestStatus(folder, Requester(1)->GetId(), 3);
  manager->SetAccessRequestStatus(folder, Requester(0)->GetId(), 1);
  const std::vector<std::string> reports = log_.Take("vavoShareLink");
  EXPECT_EQ(reports, (std::vector<std::string>{R"(vavoShareLink approved {"approved":true,"lid":876277946})",
                                               R"(vavoShareLink approved {"approved":false,"lid":876277946})"}));
  for (const std::string& line : reports) EXPECT_EQ(line.find(link), std::string::npos);
}

}  // namespace

}  // namespace zuza
