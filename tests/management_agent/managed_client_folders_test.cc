// The folders and transfer jobs of the console's policy, applied by the
// agent of a running manager against the stand-in console: the order of the
// entries, what becomes of transfers a policy no longer names, restarts,
// secret changes and moves, entry paths and their macros, preferences, and
// the jobs of "transfer" and "script" entries.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "codec/benc_dict.h"
#include "codec/benc_list.h"
#include "core/core_lock.h"
#include "files_controller/vavo_files_controller.h"
#include "identity/folder_key.h"
#include "identity/vavo_secret.h"
#include "management_agent/agent_console_fixture.h"
#include "management_agent/managed_client.h"
#include "manager/vavo_manager.h"
#include "platform/path_macros.h"
#include "platform/vavo_error.h"
#include "support/file_checks.h"
#include "support/scoped_log_mask.h"
#include "transfer/base_transfer.h"
#include "transfer/folder_state.h"
#include "transfer/vavo_folder.h"
#include "transfer_jobs/master_transfer_job.h"
#include "transfer_jobs/transfer_job.h"
#include "transfer_jobs/transfer_job_state.h"

namespace zuza {
namespace {

std::string NewSecret() { return VavoSecret::GenerateReadWrite().value_or(""); }
std::string ReadOnlyOf(const std::string& secret) { return VavoSecret::Create(secret)->GetReadOnlyText(); }

class AgentFoldersTest : public AgentConsoleTest {
 protected:
  void StartConnected() {
    StartWithConsole(console_.address());
    Approve();
  }

  // Sends a policy whose "folders" section is the text and waits for its
  // "Apply policy" event; gives the event's data.
  std::string Apply(const std::string& folders, const std::string& rest = "") {
    ++policies_;
    const std::string policy = R"({"m":"policy","id":)" + std::to_string(policies_) + R"(,"folders":)" + folders +
                               rest + "}";
    EXPECT_TRUE(console_.Send(policy));
    return WaitForPolicyEvent(policies_);
  }
  static std::string Status(int status) {
    return std::string(R"("status":)") + std::to_string(status) + R"(,"success":)" +
           (status & ManagedClient::kEntryFailed ? "false" : "true") + "}";
  }
  bool Ends(const std::string& event, int status) {
    const std::string tail = Status(status);
    return event.size() >= tail.size() && event.compare(event.size() - tail.size(), tail.size(), tail) == 0;
  }

  // A "vavo" entry at the path.
  static std::string Folder(const std::string& id, const std::string& secret, const std::string& path,
                            const std::string& more = "") {
    return R"({"id":")" + id + R"(","type":"vavo","secret":")" + secret + R"(","name":")" + id + R"(","path":")" +
           path + "\"" + more + "}";
  }
  static std::string Items(const std::vector<std::string>& entries, const std::string& more = "") {
    std::string text = R"({"items":[)";
    for (size_t i = 0; i < entries.size(); ++i) text += (i ? "," : "") + entries[i];
    return text + "]" + more + "}";
  }

  BaseTransfer* Find(const std::string& id) const {
    const std::shared_ptr<ManagedClient> client = Client();
    return client ? client->FindTransferById(id) : nullptr;
  }
  size_t VisibleTransfers() const {
    size_t count = 0;
    for (const std::shared_ptr<BaseTransfer>& transfer : GetVavoManager()->GetTransfers()) {
      if (!transfer->IsHidden()) ++count;
    }
    return count;
  }
  // The console received a share error of the code for the id.
  bool GotShareError(const std::string& id, const char* code, const std::string& description = "") const {
    const std::string share = R"("id":")" + id + "\"";
    const std::string error = std::string(R"("code":")") + code + R"(","description":")" + description;
    for (const ConsoleStandIn::Message& message : console_.received()) {
      if (message.json.find(share) != std::string::npos && message.json.find(error) != std::string::npos) return true;
    }
    return false;
  }
  size_t CountShareErrors(const char* code) const {
    size_t count = 0;
    for (const ConsoleStandIn::Message& message : console_.received()) {
      if (message.json.find(std::string(R"("code":")") + code + "\"") != std::string::npos) ++count;
    }
    return count;
  }

  int policies_ = 0;
};

TEST_F(AgentFoldersTest, EntriesGoInReverseWithWorkflowTransfersLastAndEnterTheJobIdMap) {
  StartConnected();
  const std::string a = dir_.Path("managed/a"), b = dir_.Path("managed/b"), c = dir_.Path("managed/c");
  const std::string secret_a = NewSecret();
  const std::string event =
      Apply(Items({R"({"id":"w","type":"workflowTransfer","secret":")" + NewSecret() + R"("})",
                   // No type: a sync folder.
                   R"({"id":"a","secret":")" + secret_a + R"(","path":")" + a + R"("})",
                   Folder("b", NewSecret(), b), Folder("c", NewSecret(), c),
                   R"({"id":"z","type":"Zuza","secret":")" + NewSecret() + R"("})",
                   R"({"id":"bad","secret":"not-a-secret-at-all"})", R"(7)"}));
  // The workflow transfer names no workflow job: refused.
  EXPECT_TRUE(Ends(event, 3)) << event;
  EXPECT_TRUE(log_.ContainsInOrder({"can't process job type Zuza", "path: \"" + c + "\"", "path: \"" + b + "\"",
                                    "path: \"" + a + "\""}));
  EXPECT_FALSE(log_.Contains("can't process job type workflowTransfer"));
  EXPECT_TRUE(log_.Contains("received invalid folder key \"[secret]\""));
  EXPECT_FALSE(log_.Contains("not-a-secret-at-all"));
  {
    CoreLock lock;
    for (const auto& [id, path] : {std::pair{"a", a}, {"b", b}, {"c", c}}) {
      BaseTransfer* folder = Find(id);
      ASSERT_NE(folder, nullptr) << id;
      EXPECT_EQ(folder->GetPath(), path);
      EXPECT_EQ(folder->GetJobId(), id);
      EXPECT_EQ(folder->GetPathMacroValues(), GetUserProfileMacros());
    }
    EXPECT_EQ(VisibleTransfers(), 3u);
  }
  // The full status that answers the policy lists the shares by the
  // entries' ids.
  ASSERT_TRUE(console_.WaitFor([&] {
    const std::vector<ConsoleStandIn::Message> received = console_.received();
    for (const ConsoleStandIn::Message& message : received) {
      if (message.json.find(R"("id":"a")") != std::string::npos &&
          message.json.find(R"("id":"b")") != std::string::npos &&
          message.json.find(R"("id":"c")") != std::string::npos && message.json.find(R"("m":"status")") != std::string::npos)
        return true;
    }
    return false;
  }));

  // An entry whose secret does not parse still names its transfer: "c"
  // stays while "b" goes, its files kept.
  dir_.WriteFile("managed/b/kept.txt", "b");
  const std::string second = Apply(Items({Folder("a", secret_a, a), R"({"id":"c","secret":"broken"})"}));
  EXPECT_TRUE(Ends(second, 2)) << second;
  {
    CoreLock lock;
    EXPECT_NE(Find("c"), nullptr);
    EXPECT_EQ(Find("b"), nullptr);
    EXPECT_TRUE(EntryExists(dir_.Path("managed/b/kept.txt")));
  }
  // A section that is no dictionary is skipped: nothing is removed.
  EXPECT_TRUE(Ends(Apply("5"), 0));
  CoreLock lock;
  EXPECT_EQ(VisibleTransfers(), 2u);
}

TEST_F(AgentFoldersTest, ExtraFoldersDecideWhatBecomesOfTransfersThePolicyNoLongerNames) {
  StartConnected();
  struct Case {
    const char* extra;  // the "extra_folders" member, "" for none
    bool kept;
    bool files_kept;
  };
  const Case cases[] = {
      {R"(,"extra_folders":"Keep")", false, true},
      {R"(,"extra_folders":"keep")", true, true},
      {R"(,"extra_folders":"remove_from_disk")", false, false},
      {"", false, true},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string id = "x" + std::to_string(++n);
    const std::string path = dir_.Path("managed/" + id);
    ASSERT_TRUE(Ends(Apply(Items({Folder(id, NewSecret(), path)})), 2)) << c.extra;
    dir_.WriteFile("managed/" + id + "/file.txt", "x");
    // No "items": nothing is named.
    Apply(std::string("{") + (c.extra[0] ? c.extra + 1 : "") + "}");
    CoreLock lock;
    EXPECT_EQ(Find(id) != nullptr, c.kept) << c.extra;
    EXPECT_EQ(EntryExists((path + "/file.txt")), c.files_kept) << c.extra;
    if (c.kept) GetVavoManager()->EraseFolder(Find(id), false, false);
  }

  // A job the policy no longer names expires while expired jobs are kept,
  // and goes at once when none are.
  const std::string job_path = dir_.MakeDirs("managed/job");
  const std::string job = R"({"id":"j","type":"transfer","secret":")" + ReadOnlyOf(NewSecret()) +
                          R"(","name":"job","path":")" + job_path + R"("})";
  ASSERT_TRUE(Ends(Apply(Items({job})), 2));
  Apply("{}");
  {
    CoreLock lock;
    auto* expired = dynamic_cast<TransferJob*>(Find("j"));
    ASSERT_NE(expired, nullptr);
    EXPECT_EQ(expired->GetState(), TransferJobState::kExpired);
  }
  Apply("{}", R"(,"advanced_settings":{"keep_expired_transfer_num":0})");
  CoreLock lock;
  EXPECT_EQ(Find("j"), nullptr);
  EXPECT_EQ(VisibleTransfers(), 0u);
}

TEST_F(AgentFoldersTest, ALargerStartIdOrAnotherSecretRecreatesTheFolderAndANewPathMovesIt) {
  StartConnected();
  const std::string secret = NewSecret();
  const std::string path = dir_.Path("managed/f");
  ASSERT_TRUE(Ends(Apply(Items({Folder("f", secret, path, R"(,"startId":1)")})), 2));
  dir_.WriteFile("managed/f/old.txt", "old");

  // A larger start id: the folder goes with its files and comes again.
  ASSERT_TRUE(Ends(Apply(Items({Folder("f", secret, path, R"(,"startId":5)")})), 2));
  EXPECT_TRUE(log_.Contains("will be recreated"));
  {
    CoreLock lock;
    ASSERT_NE(Find("f"), nullptr);
    EXPECT_EQ(Find("f")->GetStartId(), 5);
    EXPECT_FALSE(EntryExists((path + "/old.txt")));
  }
  // The same start id again, or none, changes nothing.
  dir_.WriteFile("managed/f/new.txt", "new");
  ASSERT_TRUE(Ends(Apply(Items({Folder("f", secret, path)})), 2));
  // A read-only secret in place of the read/write one: made again, files
  // kept.
  ASSERT_TRUE(Ends(Apply(Items({Folder("f", ReadOnlyOf(secret), path, R"(,"startId":5)")})), 2));
  EXPECT_TRUE(log_.Contains("recreate folder, old permissions: 1, new permissions: 2"));
  {
    CoreLock lock;
    ASSERT_NE(Find("f"), nullptr);
    EXPECT_FALSE(Find("f")->GetKey()->CanWrite());
    EXPECT_EQ(Find("f")->GetStartId(), 5);
    EXPECT_TRUE(EntryExists((path + "/new.txt")));
  }

  // A new path moves the folder.
  const std::string moved = dir_.Path("managed/moved");
  ASSERT_TRUE(Ends(Apply(Items({Folder("f", ReadOnlyOf(secret), moved)})), 2));
  EXPECT_TRUE(log_.Contains("changing folder path from \"" + path + "\" to \"" + moved + "\""));
  {
    CoreLock lock;
    EXPECT_EQ(Find("f")->GetPath(), moved);
  }
  // A path the folder cannot go to (under a file) fails the entry: the
  // folder stays, carrying the error, and the console hears of it.
  const std::string blocker = dir_.WriteFile("managed/blocker", "x");
  const std::string event =
      Apply(Items({Folder("f", ReadOnlyOf(secret), blocker + "/f", R"(,"eventMeta":"meta")")}));
  EXPECT_TRUE(Ends(event, 1)) << event;
  EXPECT_TRUE(log_.Contains("can't relocate folder - code: "));
  VAVO_ERROR code = VAVO_ERROR::SE_NO_ERROR;
  {
    CoreLock lock;
    BaseTransfer* folder = Find("f");
    ASSERT_NE(folder, nullptr);
    EXPECT_EQ(folder->GetPath(), moved);
    EXPECT_EQ(folder->GetMetadata(), "meta");
    code = folder->GetFolderState()->GetErrorForScope(ErrorScope::kDiskSpace);
    EXPECT_NE(code, VAVO_ERROR::SE_NO_ERROR);
  }
  bool reported = false;
  for (const HistoryRecorder::Event& e : history_.events())
    reported |= e.type == 7 && e.text == "Failed to relocate folder: " + GetVavoErrorText(code);
  EXPECT_TRUE(reported);
  EXPECT_TRUE(console_.WaitFor([&] { return GotShareError("f", GetVavoErrorName(code).c_str()); }));

  // The id of a job on a sync folder's entry is refused.
  const std::string job = R"({"id":"job","type":"script","secret":")" + NewSecret() + R"(","path":")" +
                          dir_.MakeDirs("managed/script") + R"("})";
  ASSERT_TRUE(Ends(Apply(Items({Folder("f", ReadOnlyOf(secret), moved), job})), 2));
  const std::string refused =
      Apply(Items({Folder("f", ReadOnlyOf(secret), moved), Folder("job", NewSecret(), dir_.Path("managed/j2"))}));
  EXPECT_TRUE(Ends(refused, 3)) << refused;
  EXPECT_TRUE(log_.Contains("Transfer id=job has type=1, expected type=0"));
}

TEST_F(AgentFoldersTest, EntryPathsTakeTheManagedRootAndRefuseUndefinedMacros) {
  StartConnected();
  // The root was taken at the start: the setting's change is not seen by
  // it, but the macro is undefined now.
  SetFoldersStoragePathValue("");
  const std::string secret = NewSecret();
  std::string event = Apply(Items({Folder("u", secret, "%FOLDERS_STORAGE%/x")}));
  EXPECT_TRUE(Ends(event, 1)) << event;
  EXPECT_TRUE(console_.WaitFor([&] {
    return GotShareError("u", "SE_FS_NO_FOLDER", "Cannot build folder path, undefined path macro: %FOLDERS_STORAGE%");
  }));
  event = Apply(Items({Folder("e", NewSecret(), "")}));
  EXPECT_TRUE(Ends(event, 1)) << event;
  EXPECT_TRUE(log_.Contains("empty path, seems like template needs active user"));
  {
    CoreLock lock;
    EXPECT_EQ(VisibleTransfers(), 0u);
  }
  // No "path": the managed root joined with the name.
  event = Apply(Items({R"({"id":"r","secret":")" + secret + R"(","name":"named"})"}));
  EXPECT_TRUE(Ends(event, 2)) << event;
  CoreLock lock;
  ASSERT_NE(Find("r"), nullptr);
  EXPECT_EQ(Find("r")->GetPath(), managed_root_ + "/named");
}

TEST_F(AgentFoldersTest, PreferencesPauseSetAndResetTheFoldersOwnSettingsAndFeedItsIgnoreList) {
  StartConnected();
  const std::string secret = NewSecret();
  const std::string path = dir_.Path("managed/p");
  ASSERT_TRUE(Ends(Apply(Items({Folder("p", secret, path,
                                       R"(,"preferences":{"paused":true,"priority":7,"ignore_symlinks":true,)"
                                       R"("ignore_list":"*.console"})")})),
                   2));
  std::shared_ptr<VavoFilesController> controller;
  {
    CoreLock lock;
    BaseTransfer* folder = Find("p");
    ASSERT_NE(folder, nullptr);
    EXPECT_TRUE(folder->GetFolderState()->IsPausedBy(FolderState::kPausedByUser));
    EXPECT_FALSE(folder->GetFolderState()->IsPausedBy(~FolderState::kPausedByUser));
    EXPECT_EQ(folder->GetPriority(), 7);
    controller = folder->GetFilesController();
    ASSERT_NE(controller, nullptr);
  }
  EXPECT_TRUE(WaitUnderLock([&] { return controller->GetIgnoreList().Matches(std::string_view("a.console")); }));

  // Preferences without a setting reset it; without "ignore_list" they
  // clear the console's patterns; "paused" false resumes.
  ASSERT_TRUE(Ends(Apply(Items({Folder("p", secret, path, R"(,"preferences":{})")})), 2));
  EXPECT_TRUE(log_.Contains("Reset transfer setting \"ignore_symlinks\" to default value"));
  EXPECT_TRUE(WaitUnderLock([&] { return !controller->GetIgnoreList().Matches(std::string_view("a.console")); }));
  {
    CoreLock lock;
    EXPECT_FALSE(Find("p")->GetFolderState()->IsPausedBy(FolderState::kPausedByUser));
    EXPECT_EQ(Find("p")->GetPriority(), 5);
  }
  // No preferences at all leave everything as it is.
  OnCore([&] { Find("p")->Pause(FolderState::kPausedByUser, ""); });
  ASSERT_TRUE(Ends(Apply(Items({Folder("p", secret, path)})), 2));
  CoreLock lock;
  EXPECT_TRUE(Find("p")->GetFolderState()->IsPausedBy(FolderState::kPausedByUser));
}

TEST_F(AgentFoldersTest, TransferAndScriptEntriesMakeJobsThatStayWhereTheyWereMade) {
  StartConnected();
  const std::string secret = NewSecret();
  const std::string source = dir_.MakeDirs("managed/source");
  const std::string target = dir_.MakeDirs("managed/target");
  const std::string scripts = R"(,"scripts":{"s1":{"pre_command":{"linux":"echo pre"},)"
                              R"("post_command":{"linux":"echo post"}}})";
  const std::string entries[] = {
      R"({"id":"send","type":"transfer","secret":")" + secret + R"(","name":"send","path":")" + source +
          R"(","pre_command":{"linux":"echo own"}})",
      R"({"id":"recv","type":"transfer","secret":")" + ReadOnlyOf(secret) + R"(","name":"recv","path":")" + target +
          R"(","scripts":"s1"})",
      R"({"id":"script","type":"script","secret":")" + NewSecret() + R"(","name":"script","path":")" + source +
          R"(","scripts":"missing","pre_command":{"linux":"echo mine"}})",
      R"({"id":"cloud","type":"transfer","secret":")" + NewSecret() + R"(","name":"cloud","path":"cloud:x"})",
  };
  const std::string event = Apply(Items({entries[0], entries[1], entries[2], entries[3]}), scripts);
  EXPECT_TRUE(Ends(event, 3)) << event;
  EXPECT_TRUE(log_.Contains("Cound not find script with id missing in the policy"));
  // Once with the code's text, once more as the job that was not made.
  EXPECT_TRUE(console_.WaitFor([&] { return CountShareErrors("SE_FS_MALFORMED_CLOUD_PATH") >= 2; }));
  CoreLock lock;
  auto* send = dynamic_cast<MasterTransferJob*>(Find("send"));
  ASSERT_NE(send, nullptr);
  EXPECT_EQ(send->GetKind(), TransferJobType::kMaster);
  ASSERT_EQ(send->GetSourcePaths().size(), 1u);
  EXPECT_NE(send->GetState(), TransferJobState::kWaitingCommit);
  EXPECT_EQ(send->GetMasterCommand().ToJson(), R"({"linux":"echo own"})");
  auto* recv = dynamic_cast<TransferJob*>(Find("recv"));
  ASSERT_NE(recv, nullptr);
  EXPECT_EQ(recv->GetKind(), TransferJobType::kSlave);
  EXPECT_EQ(recv->GetJobPath(), target);
  EXPECT_EQ(recv->GetState(), TransferJobState::kWaitingCommit);
  EXPECT_EQ(recv->GetCommand().ToJson(), R"({"linux":"echo post"})");
  auto* script = dynamic_cast<TransferJob*>(Find("script"));
  ASSERT_NE(script, nullptr);
  EXPECT_EQ(script->GetKind(), TransferJobType::kScriptOnly);
  EXPECT_EQ(Find("cloud"), nullptr);
  EXPECT_EQ(VisibleTransfers(), 3u);
}

TEST_F(AgentFoldersTest, AJobKeepsItsPathWhenALaterEntryNamesAnother) {
  StartConnected();
  const std::string secret = ReadOnlyOf(NewSecret());
  const std::string first = dir_.MakeDirs("managed/first");
  const auto entry = [&](const std::string& path, const std::string& meta) {
    return R"({"id":"r","type":"transfer","secret":")" + secret + R"(","name":"r","path":")" + path +
           R"(","eventMeta":")" + meta + R"("})";
  };
  ASSERT_TRUE(Ends(Apply(Items({entry(first, "one")})), 2));
  ASSERT_TRUE(Ends(Apply(Items({entry(dir_.Path("managed/second"), "two")})), 2));
  CoreLock lock;
  auto* job = dynamic_cast<TransferJob*>(Find("r"));
  ASSERT_NE(job, nullptr);
  EXPECT_EQ(job->GetJobPath(), first);
  EXPECT_EQ(job->GetMetadata(), "two");
  EXPECT_EQ(VisibleTransfers(), 1u);
}

TEST_F(AgentFoldersTest, AJobsFolderIsTheFolderOfItsKeyOnceTheEntryIsApplied) {
  StartConnected();
  const std::string secret = NewSecret();
  const std::shared_ptr<ManagedClient> client = Client();
  const auto entry = [&](const std::string& path) {
    BencodedDict dict;
    dict.SetText("id", "job-folder");
    dict.SetText("secret", secret);
    dict.SetText("path", path);
    return dict;
  };
  OnCore([&] {
    const std::shared_ptr<FolderKey> key = client->MakeEntryKey(entry(""));
    ASSERT_NE(key, nullptr);
    // Nothing made and nothing held: null.
    EXPECT_EQ(client->CreateJobFolder(key, entry("")), nullptr);
    BaseTransfer* made = client->CreateJobFolder(key, entry(dir_.Path("managed/job-folder")));
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->GetPath(), dir_.Path("managed/job-folder"));
    EXPECT_EQ(client->FindTransferById("job-folder"), made);
    // A move that fails still answers the folder, where it was.
    const std::string blocker = dir_.WriteFile("managed/blocker", "x");
    EXPECT_EQ(client->CreateJobFolder(key, entry(blocker + "/x")), made);
    EXPECT_EQ(made->GetPath(), dir_.Path("managed/job-folder"));
  });
}

TEST_F(AgentFoldersTest, AWorkflowJobEntryMakesTheRunsJobThatAnswersTheConsolesCommands) {
  StartConnected();
  const std::string secret = NewSecret();
  const std::string event = Apply(Items(
      {R"({"id":"run-1","type":"workflowJob","workflowRunId":"run-1","secret":")" + secret + R"(","eventMeta":"m"})",
       R"({"id":"t","type":"workflowTransfer","workflowTransferId":"run-1","secret":")" + NewSecret() + R"("})"}));
  EXPECT_TRUE(Ends(event, 0)) << event;
  {
    CoreLock lock;
    BaseTransfer* job = Find("run-1");
    ASSERT_NE(job, nullptr);
    EXPECT_EQ(job->GetTransferType(), BaseTransfer::TransferType::kAgentJob);
    EXPECT_EQ(job->GetMetadata(), "m");
    EXPECT_EQ(VisibleTransfers(), 1u);
  }
  // The same entry again keeps the job.
  EXPECT_TRUE(Ends(Apply(Items({R"({"id":"run-1","type":"workflowJob","workflowRunId":"run-1","secret":")" + secret +
                                R"("})"})),
                   0));
  {
    CoreLock lock;
    EXPECT_EQ(VisibleTransfers(), 1u);
  }
  ASSERT_TRUE(console_.Send(R"({"m":"vostrelCpu","id":{"job":"run-1","n":1},"cmd":"cancel","cancel":[]})"));
  ASSERT_TRUE(console_.WaitFor([&] {
    for (const ConsoleStandIn::Message& message : console_.received()) {
      if (message.json.find(R"("m":"vostrelCpu")") != std::string::npos &&
          message.json.find(R"("reqId":{"job":"run-1","n":1})") != std::string::npos &&
          message.json.find(R"("value":"ok")") != std::string::npos)
        return true;
    }
    return false;
  }));

  // A workflow transfer of a run this agent has no job for fails its entry.
  const ScopedLogMask cpu_errors(0xFFFFFFFFu);
  const std::string orphan = Apply(
      Items({R"({"id":"run-1","type":"workflowJob","workflowRunId":"run-1","secret":")" + secret + R"("})",
             R"({"id":"o","type":"workflowTransfer","workflowTransferId":"nobody","secret":")" + NewSecret() +
                 R"("})"}));
  EXPECT_TRUE(Ends(orphan, ManagedClient::kEntryFailed)) << orphan;
  EXPECT_TRUE(log_.Contains("Policy specifies VCPU transfer for non-existing VCPU job=nobody"));
}

}  // namespace
}  // namespace zuza
