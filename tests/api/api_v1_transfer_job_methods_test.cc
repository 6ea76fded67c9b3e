// API version 1's transfer-job methods against a started manager in a
// network namespace of its own: the kinds add_transfer makes, the job
// listing, paths, scripts (one run for real), completion, time to live,
// removal, and cancel_downloading on a folder's indexed file.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "api/json_reply.h"
#include "api/vavo_api.h"
#include "codec/benc_dict.h"
#include "codec/benc_entity.h"
#include "codec/benc_list.h"
#include "core/core_lock.h"
#include "entries/vavo_file_entry.h"
#include "files/file_ops.h"
#include "files/path_lookup.h"
#include "files_controller/vavo_files_controller.h"
#include "history_reporter/transfer_event_handler.h"
#include "identity/folder_key.h"
#include "identity/vavo_secret.h"
#include "manager/manager_fixture.h"
#include "manager/test_secret.h"
#include "manager/vavo_manager.h"
#include "platform/clock_cache.h"
#include "platform/monotonic_clock.h"
#include "platform/vavo_error.h"
#include "support/file_checks.h"
#include "support/scoped_log_mask.h"
#include "transfer/base_transfer.h"
#include "transfer_jobs/master_transfer_job.h"
#include "transfer_jobs/transfer_job.h"
#include "transfer_jobs/transfer_job_state.h"

namespace zuza {
namespace {

using api_test::ParseJsonReply;
using CallParams = std::vector<std::pair<std::string, std::string>>;

// The API's and the jobs' log lines.
constexpr uint32_t kApiAndCoreLog = 0x400 | 0x8000;

struct JobAnswer {
  int32_t code = -1;
  std::string reply;
  BencEntity json;
  const BencodedDict& Dict() const {
    static const BencodedDict kEmpty;
    return json.AsDict() ? *json.AsDict() : kEmpty;
  }
};

class ApiV1TransferJobMethodsTest : public VavoManagerTest {
 protected:
  void SetUp() override {
    VavoManagerTest::SetUp();
    if (IsSkipped()) return;
    manager_ = StartManager();
    ASSERT_NE(manager_, nullptr);
  }

  JobAnswer Call(const std::string& method, const CallParams& params = {}) {
    BencodedDict dict;
    dict.SetStringObj("method", method);
    for (const auto& [key, value] : params) dict.SetStringObj(key.c_str(), value);
    JobAnswer answer;
    CoreLock lock;
    answer.code = api_.Dispatch(method, dict, answer.reply);
    answer.json = ParseJsonReply(answer.reply);
    return answer;
  }

  // The job add_transfer made; fails the test when it made none.
  TransferJob* Added(const CallParams& params) {
    const JobAnswer added = Call("add_transfer", params);
    EXPECT_EQ(added.code, 0);
    EXPECT_EQ(added.Dict().GetInt64("error", -1), 0) << added.reply;
    return JobOf(added.Dict().GetInt64("id"));
  }
  TransferJob* JobOf(int64_t id) {
    CoreLock lock;
    for (BaseTransfer* job : manager_->GetTransferJobs()) {
      if (job->GetId() == static_cast<uint64_t>(id)) return dynamic_cast<TransferJob*>(job);
    }
    return nullptr;
  }
  static std::string IdOf(const TransferJob* job) { return job ? std::to_string(job->GetId()) : "0"; }
  size_t JobCount() {
    CoreLock lock;
    return manager_->GetTransferJobs().size();
  }

  // The record get_transfers lists for the job.
  BencodedDict RecordOf(const TransferJob* job) {
    const JobAnswer listed = Call("get_transfers");
    EXPECT_EQ(listed.code, 0);
    const BencodedList* list = listed.json.AsList();
    if (!list) return {};
    for (size_t i = 0; i < list->Size(); ++i) {
      const BencodedDict* record = list->GetDictConst(i);
      if (record && job && record->GetInt64("id") == static_cast<int64_t>(job->GetId())) return *record;
    }
    ADD_FAILURE() << "no record of " << IdOf(job) << " in " << listed.reply;
    return {};
  }

  VavoManager* manager_ = nullptr;
  VavoApi api_{&RegisterApiV1Methods};
};

TEST_F(ApiV1TransferJobMethodsTest, AddTransferTakesItsKindFromTheTypeElseFromTheKeyAndDirectory) {
  const std::shared_ptr<VavoSecret> secret = VavoSecret::Create(*VavoSecret::GenerateReadWrite());
  ASSERT_TRUE(secret);
  dir_.MakeDirs("shared");
  dir_.MakeDirs("received");
  dir_.MakeDirs("scripts");
  struct Case {
    const char* name;
    CallParams params;
    int32_t type;
  };
  const Case cases[] = {
      {"bare", {}, 0},
      {"read-only secret", {{"secret", secret->GetReadOnlyText()}, {"dir", dir_.Path("received")}}, 2},
      {"read/write secret and dir",
       {{"secret", *VavoSecret::GenerateReadWrite()}, {"dir", dir_.Path("shared")}},
       1},
      {"type given", {{"type", "3"}, {"dir", dir_.Path("scripts")}}, 3},
  };
  std::vector<std::string> secrets;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TransferJob* job = Added(c.params);
    ASSERT_NE(job, nullptr);
    CoreLock lock;
    EXPECT_EQ(job->GetJobType().value_or(-1), c.type);
    ASSERT_TRUE(job->GetKey() && job->GetKey()->GetSecret());
    secrets.push_back(job->GetKey()->GetSecret()->GetText());
  }
  // The bare job's secret is a new read/write one.
  EXPECT_EQ(secrets[0].substr(0, 1), "A") << secrets[0];
  EXPECT_NE(secrets[0], secrets[2]);
  EXPECT_EQ(secrets[1], secret->GetReadOnlyText());
  EXPECT_EQ(JobCount(), 4u);
}

TEST_F(ApiV1TransferJobMethodsTest, AnInvalidTypeOrSecretMakesNoJob) {
  ScopedLogMask mask(kApiAndCoreLog);
  for (const char* type : {"6", "-1"}) {
    SCOPED_TRACE(type);
    const JobAnswer refused = Call("add_transfer", {{"type", type}});
    EXPECT_EQ(refused.code, 3);
    EXPECT_TRUE(refused.reply.empty());
    EXPECT_TRUE(log_.Contains(std::string("APIv1: got invalid transfer type ") + type));
  }
  const JobAnswer bad_secret = Call("add_transfer", {{"secret", "not a secret"}, {"type", "0"}});
  EXPECT_EQ(bad_secret.code, 0);
  EXPECT_EQ(bad_secret.Dict().GetInt64("error"), static_cast<int64_t>(VAVO_ERROR::SE_SM_INVALID_SECRET));
  EXPECT_EQ(bad_secret.Dict().GetString("message"), GetVavoErrorText(VAVO_ERROR::SE_SM_INVALID_SECRET));
  EXPECT_FALSE(bad_secret.Dict().Find("id"));
  EXPECT_EQ(JobCount(), 0u);
}

TEST_F(ApiV1TransferJobMethodsTest,
       TheListingGivesSourcesTheirPathsReceiversTheirDirectoryAndScriptJobsNeither) {
  const std::shared_ptr<VavoSecret> secret = VavoSecret::Create(kSecretA);
  ASSERT_TRUE(secret);
  dir_.MakeDirs("received");
  dir_.MakeDirs("scripts");
  dir_.WriteFile("report.txt", "report");
  TransferJob* master = Added({{"secret", kSecretA}});
  TransferJob* slave = Added({{"secret", secret->GetReadOnlyText()}, {"dir", dir_.Path("received")}});
  TransferJob* script = Added({{"type", "3"}, {"dir", dir_.Path("scripts")}});
  ASSERT_TRUE(master && slave && script);
  const std::string report = dir_.Path("report.txt");
  EXPECT_EQ(Call("add_transfer_path", {{"id", IdOf(master)}, {"path", report}, {"tree_path", ""}}).reply,
            R"({"error":0})");
  std::string log_name;
  {
    CoreLock lock;
    slave->SetUiName("nightly");
    slave->SetJobId("J1");
    const std::string log_path = slave->GetEventHandler().GetCurrentLogPath();
    log_name = log_path.substr(log_path.rfind('/') + 1);
  }
  EXPECT_EQ(log_name.rfind("events_log_J1_", 0), 0u) << log_name;

  const BencodedDict listed_master = RecordOf(master);
  EXPECT_EQ(listed_master.GetString("type"), "read_write");
  EXPECT_EQ(listed_master.GetString("secret"), kSecretA);
  EXPECT_EQ(listed_master.GetString("state"), "WAITING_COMMIT");
  EXPECT_EQ(listed_master.GetInt64("expiration", -1), 0);
  EXPECT_EQ(listed_master.GetInt64("finish_time", -1), 0);
  EXPECT_EQ(listed_master.GetString("script_log_file"), "");
  EXPECT_TRUE(listed_master.GetListConst("warnings"));
  EXPECT_TRUE(listed_master.GetListConst("errors"));
  const BencodedList* paths = listed_master.GetListConst("paths");
  ASSERT_NE(paths, nullptr);
  ASSERT_EQ(paths->Size(), 1u);
  EXPECT_EQ(paths->GetDictConst(0)->GetString("disk_path"), CanonicalizePath(report));
  EXPECT_EQ(paths->GetDictConst(0)->GetString("tree_path"), "");
  EXPECT_FALSE(listed_master.Find("dir"));

  const BencodedDict listed_slave = RecordOf(slave);
  EXPECT_EQ(listed_slave.GetString("type"), "read_only");
  EXPECT_EQ(listed_slave.GetString("dir"), slave->GetPath());
  EXPECT_EQ(listed_slave.GetString("script_log_file"), log_name);
  EXPECT_EQ(listed_slave.GetString("script_status_file"), "transfer_job_status.txt");
  EXPECT_FALSE(listed_slave.Find("paths"));

  const BencodedDict listed_script = RecordOf(script);
  EXPECT_EQ(listed_script.GetString("state"), "WAITING_COMMIT");
  EXPECT_FALSE(listed_script.Find("paths"));
  EXPECT_FALSE(listed_script.Find("dir"));

  // Without jobs, an empty list.
  for (TransferJob* job : {master, slave, script}) {
    EXPECT_EQ(Call("remove_transfer", {{"id", IdOf(job)}}).reply, R"({"error":0})");
  }
  EXPECT_EQ(Call("get_transfers").reply, "[]");
}

TEST_F(ApiV1TransferJobMethodsTest, PathsGoOnlyToSourcesAndStayInsideTheTree) {
  const std::shared_ptr<VavoSecret> secret = VavoSecret::Create(kSecretA);
  ASSERT_TRUE(secret);
  dir_.MakeDirs("received");
  dir_.MakeDirs("docs/sub");
  TransferJob* master = Added({});
  TransferJob* slave = Added({{"secret", secret->GetReadOnlyText()}, {"dir", dir_.Path("received")}});
  ASSERT_TRUE(master && slave);
  const std::string docs = dir_.Path("docs");

  EXPECT_EQ(Call("add_transfer_path", {{"id", IdOf(master)}, {"path", docs}}).code, 2);
  EXPECT_EQ(Call("add_transfer_path", {{"id", IdOf(slave)}, {"path", docs}, {"tree_path", "docs"}}).code, 3);
  EXPECT_EQ(Call("add_transfer_path", {{"id", "0"}, {"path", docs}, {"tree_path", "docs"}}).code, 3);
  EXPECT_EQ(
      Call("add_transfer_path", {{"id", IdOf(master)}, {"path", docs + "/sub/../.."}, {"tree_path", "a"}})
          .code,
      3);
  EXPECT_EQ(Call("add_transfer_path",
                 {{"id", IdOf(master)}, {"path", std::string("/etc\0/x", 7)}, {"tree_path", "a"}})
                .code,
            3);
  for (const char* tree_path : {"/a", "a/", "a//b", ".", "a/./b", "..", "a/../b"}) {
    SCOPED_TRACE(tree_path);
    EXPECT_EQ(
        Call("add_transfer_path", {{"id", IdOf(master)}, {"path", docs}, {"tree_path", tree_path}}).code, 3);
  }
  {
    CoreLock lock;
    EXPECT_TRUE(dynamic_cast<MasterTransferJob*>(master)->GetSourcePaths().empty());
  }
  for (const char* tree_path : {"", "docs", "shared/docs"}) {
    SCOPED_TRACE(tree_path);
    EXPECT_EQ(
        Call("add_transfer_path", {{"id", IdOf(master)}, {"path", docs}, {"tree_path", tree_path}}).reply,
        R"({"error":0})");
  }
  CoreLock lock;
  EXPECT_EQ(dynamic_cast<MasterTransferJob*>(master)->GetSourcePaths().size(), 3u);
}

TEST_F(ApiV1TransferJobMethodsTest, ACompleteCommandAloneIsSetAndRunByTheShellOnCommit) {
  dir_.MakeDirs("scripts");
  TransferJob* job = Added({{"type", "3"}, {"dir", dir_.Path("scripts")}});
  ASSERT_NE(job, nullptr);
  EXPECT_EQ(Call("set_transfer_command", {{"id", IdOf(job)}}).code, 2);
  EXPECT_EQ(Call("set_transfer_command",
                 {{"id", IdOf(job)}, {"command", ""}, {"complete_command", "printf ran > marker"}})
                .reply,
            R"({"error":0})");
  {
    CoreLock lock;
    EXPECT_EQ(job->GetCommand().Size(), 0u);
    const BencodedDict& complete = job->GetCompleteCommand();
    for (const auto& [system, shell, ext] :
         {std::tuple{"win", "cmd.exe /q /c", "cmd"}, std::tuple{"osx", "/bin/sh", "sh"},
          std::tuple{"linux", "/bin/sh", "sh"}}) {
      SCOPED_TRACE(system);
      const BencodedDict* entry = complete.GetDictConst(system);
      ASSERT_NE(entry, nullptr) << complete.ToJson();
      EXPECT_EQ(entry->GetString("shell"), shell);
      EXPECT_EQ(entry->GetString("ext"), ext);
      EXPECT_EQ(entry->GetString("script"), "printf ran > marker");
    }
  }
  EXPECT_EQ(Call("set_transfer_command", {{"id", IdOf(job)}, {"command", ""}, {"commit", ""}}).reply,
            R"({"error":0})");
  ASSERT_TRUE(WaitUnderLock([&] { return job->GetState() == TransferJobState::kCompleted; }));
  EXPECT_EQ(ContentsOf(dir_.Path("scripts/marker")), "ran");
}

TEST_F(ApiV1TransferJobMethodsTest, AReceiverIsGivenNoMasterCommandAndNoCommit) {
  const std::shared_ptr<VavoSecret> secret = VavoSecret::Create(kSecretA);
  ASSERT_TRUE(secret);
  dir_.MakeDirs("received");
  TransferJob* slave = Added({{"secret", secret->GetReadOnlyText()}, {"dir", dir_.Path("received")}});
  ASSERT_NE(slave, nullptr);
  const CallParams refused[] = {
      {{"id", IdOf(slave)}, {"command", "true"}, {"master_command", "true"}},
      {{"id", IdOf(slave)}, {"command", "true"}, {"commit", "1"}},
  };
  for (const CallParams& params : refused) EXPECT_EQ(Call("set_transfer_command", params).code, 3);
  {
    CoreLock lock;
    EXPECT_EQ(slave->GetCommand().Size(), 0u);
    EXPECT_EQ(slave->GetState(), TransferJobState::kWaitingCommit);
  }
  EXPECT_EQ(
      Call("set_transfer_command", {{"id", IdOf(slave)}, {"command", "true"}, {"master_command", ""}}).reply,
      R"({"error":0})");
  CoreLock lock;
  EXPECT_TRUE(slave->GetCommand().GetDictConst("linux"));
}

TEST_F(ApiV1TransferJobMethodsTest, ACommittedSourceTakesNoMorePathsAndCompletesOnlyWhileSeeding) {
  ScopedLogMask mask(kApiAndCoreLog);
  const std::string report = dir_.WriteFile("report.txt", "report");
  TransferJob* job = Added({});
  ASSERT_NE(job, nullptr);
  EXPECT_EQ(Call("set_transfer_completed").code, 2);
  EXPECT_EQ(Call("set_transfer_completed", {{"id", "12345"}}).code, 3);
  EXPECT_EQ(Call("set_transfer_completed", {{"id", IdOf(job)}}).reply, R"({"error":1})");
  EXPECT_TRUE(log_.Contains("Can't complete transfer in state WAITING_COMMIT"));

  EXPECT_EQ(Call("add_transfer_path", {{"id", IdOf(job)}, {"path", report}, {"tree_path", ""}}).reply,
            R"({"error":0})");
  EXPECT_EQ(Call("set_transfer_command", {{"id", IdOf(job)}, {"command", ""}, {"commit", "1"}}).reply,
            R"({"error":0})");
  ASSERT_TRUE(WaitUnderLock([&] { return job->GetState() == TransferJobState::kSeeding; }));
  EXPECT_EQ(Call("add_transfer_path", {{"id", IdOf(job)}, {"path", report}, {"tree_path", ""}}).reply,
            R"({"error":1})");
  EXPECT_EQ(Call("set_transfer_completed", {{"id", IdOf(job)}}).reply, R"({"error":0})");
  // No complete command: completed at once.
  CoreLock lock;
  EXPECT_EQ(job->GetState(), TransferJobState::kCompleted);
}

TEST_F(ApiV1TransferJobMethodsTest, TheTimeToLiveSetsTheExpirationOrClearsItWithZero) {
  TransferJob* job = Added({});
  ASSERT_NE(job, nullptr);
  EXPECT_EQ(Call("set_transfer_ttl", {{"id", IdOf(job)}}).code, 2);
  EXPECT_EQ(Call("set_transfer_ttl", {{"id", "12345"}, {"ttl", "60"}}).code, 3);
  for (const char* ttl : {"abc", "60s", "99999999999999999999"}) {
    SCOPED_TRACE(ttl);
    EXPECT_EQ(Call("set_transfer_ttl", {{"id", IdOf(job)}, {"ttl", ttl}}).code, 3);
  }
  RefreshClockCache();
  const int64_t before = GetWallClockSeconds();
  const JobAnswer set = Call("set_transfer_ttl", {{"id", IdOf(job)}, {"ttl", "3600"}});
  ASSERT_EQ(set.code, 0);
  EXPECT_GE(set.Dict().GetInt64("expiration"), before + 3600) << set.reply;
  EXPECT_LE(set.Dict().GetInt64("expiration"), GetWallClockSeconds() + 3600) << set.reply;
  EXPECT_EQ(Call("set_transfer_ttl", {{"id", IdOf(job)}, {"ttl", "0"}}).reply, R"({"expiration":0})");
  // The longest times to live keep the job for good rather than wrapping
  // into the past.
  const std::string farthest = std::to_string(std::numeric_limits<int64_t>::max());
  for (const char* ttl : {"9223372036854775807", "18446744073709551615"}) {
    SCOPED_TRACE(ttl);
    EXPECT_EQ(Call("set_transfer_ttl", {{"id", IdOf(job)}, {"ttl", ttl}}).reply,
              R"({"expiration":)" + farthest + "}");
  }
}

// A receiver's new destination is judged where it leads by the folder path
// rules, as a folder's is: nothing is made or taken outside them.
TEST_F(ApiV1TransferJobMethodsTest, AReceiverMovesOnlyWhereTheFolderPathRulesAllow) {
  const std::shared_ptr<VavoSecret> secret = VavoSecret::Create(*VavoSecret::GenerateReadWrite());
  ASSERT_TRUE(secret);
  const std::string allowed = dir_.MakeDirs("allowed");
  const std::string outside = dir_.MakeDirs("outside");
  dir_.Symlink("allowed/link", outside);
  {
    CoreLock lock;
    manager_->SetPermittedLocations({allowed});
  }
  TransferJob* slave = Added({{"secret", secret->GetReadOnlyText()}, {"dir", allowed + "/received"}});
  ASSERT_NE(slave, nullptr);
  const std::string before = slave->GetPath();
  for (const std::string& path : {outside + "/moved", allowed + "/link/../moved", allowed + "/../outside/moved"}) {
    SCOPED_TRACE(path);
    const JobAnswer moved = Call("set_folder_path", {{"id", IdOf(slave)}, {"dir", path}});
    EXPECT_EQ(moved.code, 0);
    EXPECT_EQ(moved.reply, R"({"error":108})");
    EXPECT_EQ(slave->GetPath(), before);
    EXPECT_TRUE(IsPathMissing((outside + "/moved").c_str()));
    EXPECT_TRUE(IsPathMissing(dir_.Path("moved").c_str()));
  }
  const JobAnswer moved = Call("set_folder_path", {{"id", IdOf(slave)}, {"dir", allowed + "/x/../moved"}});
  EXPECT_EQ(moved.code, 0);
  EXPECT_EQ(slave->GetPath(), CanonicalizePath(allowed + "/moved")) << moved.reply;
}

TEST_F(ApiV1TransferJobMethodsTest, RemoveTransferTakesTheJobAway) {
  TransferJob* job = Added({});
  ASSERT_NE(job, nullptr);
  const std::string id = IdOf(job);
  EXPECT_EQ(Call("remove_transfer").code, 2);
  EXPECT_EQ(Call("remove_transfer", {{"id", "0"}}).code, 3);
  EXPECT_EQ(Call("remove_transfer", {{"id", "12345"}}).code, 3);
  EXPECT_EQ(Call("remove_transfer", {{"id", id}}).reply, R"({"error":0})");
  EXPECT_EQ(JobCount(), 0u);
  EXPECT_EQ(Call("remove_transfer", {{"id", id}}).code, 3);
}

TEST_F(ApiV1TransferJobMethodsTest, CancelDownloadingStopsAFileOfTheFolderOnly) {
  dir_.MakeDirs("music");
  dir_.WriteFile("music/song.mp3", "la la la");
  dir_.WriteFile("elsewhere.mp3", "la");
  const JobAnswer added = Call("add_folder", {{"dir", dir_.Path("music")}, {"force", "1"}});
  ASSERT_EQ(added.Dict().GetInt64("error", -1), 0) << added.reply;
  const std::string id = std::to_string(static_cast<uint64_t>(added.Dict().GetInt64("id")));
  BaseTransfer* folder = nullptr;
  {
    CoreLock lock;
    folder = manager_->FindFolderById(static_cast<uint64_t>(added.Dict().GetInt64("id")));
  }
  ASSERT_NE(folder, nullptr);
  ASSERT_TRUE(WaitUnderLock([&] {
    const std::shared_ptr<VavoFilesController>& files = folder->GetFilesController();
    return files && files->GetEntryByPath("song.mp3");
  }));

  EXPECT_EQ(Call("cancel_downloading", {{"id", id}}).code, 3);
  EXPECT_EQ(Call("cancel_downloading", {{"path", "song.mp3"}}).code, 3);
  EXPECT_EQ(Call("cancel_downloading", {{"id", "12345"}, {"path", "song.mp3"}}).code, 3);
  for (const std::string& outside : {std::string("../elsewhere.mp3"), dir_.Path("elsewhere.mp3")}) {
    SCOPED_TRACE(outside);
    EXPECT_EQ(Call("cancel_downloading", {{"id", id}, {"path", outside}}).code, 3);
  }
  EXPECT_EQ(Call("cancel_downloading", {{"id", id}, {"path", "song.mp3"}}).reply, R"({"error":0})");
  EXPECT_EQ(Call("cancel_downloading", {{"id", id}, {"path", folder->GetPath() + "/song.mp3"}}).reply,
            R"({"error":0})");
  EXPECT_EQ(Call("cancel_downloading", {{"id", id}, {"path", "absent.mp3"}}).Dict().GetInt64("error"),
            static_cast<int64_t>(VAVO_ERROR::SE_SD_VAVO_PATH_NOT_FOUND));
}

}  // namespace
}  // namespace zuza
