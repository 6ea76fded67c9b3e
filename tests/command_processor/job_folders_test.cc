// A workflow run's job beside a running manager: the folders its sync
// commands use are the manager's, looked up in the manager's list, and a new
// one is made by a stand-in for the management client that has the manager
// add a job folder of the key at the entry's path, as the client's own
// policy entries do. Real directories, the manager's disk I/O and core
// message thread; each test in a network namespace of its own.

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "codec/benc_dict.h"
#include "command_processor/in_memory_response_cache.h"
#include "command_processor/job_impl.h"
#include "command_processor/recording_server.h"
#include "command_processor/response_cache.h"
#include "command_processor/transfer_pending.h"
#include "core/core_lock.h"
#include "identity/folder_key.h"
#include "identity/unmanaged_folder_key.h"
#include "identity/vavo_secret.h"
#include "manager/manager_fixture.h"
#include "manager/vavo_manager.h"
#include "platform/util_posix.h"
#include "support/fake_clock.h"
#include "support/file_checks.h"
#include "support/json_dict.h"
#include "support/scoped_log_mask.h"
#include "transfer/folder_create_params.h"
#include "transfer/folder_state.h"
#include "transfer/vavo_folder.h"
#include "transfer/vostrel_cpu_vavo_folder.h"

namespace zuza {
namespace VostrelCpu {
namespace job_folders_test {

using Strings = std::vector<std::string>;

constexpr int32_t kJobFolderKind = 3;

std::string Joined(const Strings& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

std::string NewSecret() { return VavoSecret::GenerateReadWrite().value_or(""); }
std::shared_ptr<FolderKey> KeyOf(const std::string& secret) { return UnmanagedFolderKey::Create(secret); }

// The running manager's new job folder of the key at the path; null, with
// a failure, when it refused. Core lock held.
VavoFolder* AddJobFolder(std::shared_ptr<FolderKey> key, const std::string& path) {
  FolderCreateParams params;
  params.path = path;
  params.key = std::move(key);
  params.kind = kJobFolderKind;
  params.force = true;
  VAVO_ERROR error = VAVO_ERROR::SE_NO_ERROR;
  auto* folder = dynamic_cast<VavoFolder*>(GetVavoManager()->AddFolder(params, &error));
  EXPECT_EQ(error, VAVO_ERROR::SE_NO_ERROR);
  EXPECT_NE(folder, nullptr);
  return folder;
}

constexpr char kPolicy[] = R"({"type":"workflowTransfer","workflowTransferId":"J"})";

class JobFoldersTest : public VavoManagerTest {
 protected:
  void SetUp() override {
    VavoManagerTest::SetUp();
    if (IsSkipped()) return;
    ASSERT_NE(StartManager(), nullptr);
    OnCore([&] {
      JobServices services;
      services.server = &server_;
      services.cache = std::make_shared<InMemoryResponseCache>(1 << 20, nullptr);
      services.folders = GetManagerVavoFolders;
      job_ = std::make_shared<JobImpl>("J", services);
    });
  }
  void TearDown() override {
    if (job_) {
      OnCore([&] {
        job_->CancelAll();
        job_.reset();
      });
    }
    VavoManagerTest::TearDown();
  }

  // A new directory of the test's, in its canonical form (as commands hold
  // their locations).
  std::string Directory(const std::string& name) { return GetCanonicalPathString(dir_.MakeDirs(name)); }

  // The manager's seconds run only when the test moves them.
  FakeClock clock_;
  std::shared_ptr<JobImpl> job_;
  // Folders come from the manager, as the client's policy entries make them.
  RecordingServer server_{[](std::shared_ptr<FolderKey> key, const BencodedDict& entry) -> BaseTransfer* {
    return AddJobFolder(std::move(key), entry.GetString("path"));
  }};
  ScopedLogMask mask_{0xFFFFFFFF};
};

TEST_F(JobFoldersTest, TheManagersFolderOfTheKeyAtTheLocationIsTakenAndAnotherIsMadeOnceItsPolicyCame) {
  const std::string kept_secret = NewSecret();
  const std::string new_secret = NewSecret();
  const std::string kept_path = Directory("kept");
  const std::string new_path = Directory("new");
  OnCore([&] {
    VavoFolder* kept = AddJobFolder(KeyOf(kept_secret), kept_path);
    ASSERT_NE(kept, nullptr);
    const auto no_fill = [](BencodedDict&) { ADD_FAILURE() << "a policy was filled in for a folder that exists"; };
    EXPECT_EQ(job_->GetOrCreateVavoFolder(kept_secret, kept_path, no_fill), kept);

    // Another location, or another secret: no folder, and no policy yet.
    const std::vector<std::pair<std::string, std::string>> waiting = {
        {kept_secret, new_path}, {new_secret, kept_path}, {new_secret, new_path}};
    for (const auto& [secret, path] : waiting) {
      SCOPED_TRACE(path);
      try {
        job_->GetOrCreateVavoFolder(secret, path, no_fill);
        ADD_FAILURE() << "a folder without a policy";
      } catch (const TransferPending& pending) {
        ASSERT_TRUE(pending.GetKey());
        EXPECT_TRUE(pending.GetKey()->MatchesSecretText(secret));
      }
    }
    EXPECT_TRUE(server_.Asked().empty());

    job_->OnNewTransfer(KeyOf(new_secret), JsonDict(kPolicy));
    VavoFolder* made = job_->GetOrCreateVavoFolder(new_secret, new_path, [&](BencodedDict& policy) {
      policy.SetText("path", new_path);
    });
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(GetVavoManager()->FindFolderById(made->GetId()), made);
    EXPECT_EQ(made->GetPath(), new_path);
    EXPECT_TRUE(made->GetKey()->MatchesSecretText(new_secret));
    EXPECT_EQ(server_.Asked(), Strings{KeyOf(new_secret)->GetKeyIdHex() + " " + R"({"path":")" + new_path +
                                       R"(","type":"workflowTransfer","workflowTransferId":"J"})"});
    // From now on the manager lists it: taken, not made again.
    EXPECT_EQ(job_->GetOrCreateVavoFolder(new_secret, new_path, no_fill), made);
    EXPECT_EQ(server_.Asked().size(), 1u);

    // A text that makes no key is refused before any folder is looked at.
    for (const char* bad : {"", "not a secret"}) {
      try {
        job_->GetOrCreateVavoFolder(bad, kept_path, no_fill);
        ADD_FAILURE() << "a folder for \"" << bad << "\"";
      } catch (const TransferPending&) {
        ADD_FAILURE() << "\"" << bad << "\" waits for a policy";
      } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Invalid folder secret");
      }
    }
    EXPECT_EQ(server_.Asked().size(), 1u);
  });
}

TEST_F(JobFoldersTest, AFolderIsFoundByEitherSecretOfItsKeyAndRemovedOnALaterPass) {
  const std::string first_secret = NewSecret();
  const std::string second_secret = NewSecret();
  const std::string first_path = Directory("first");
  dir_.WriteFile("first/kept.txt", "stays on disk");
  VavoFolder* first = nullptr;
  VavoFolder* second = nullptr;
  uint64_t first_id = 0;
  OnCore([&] {
    first = AddJobFolder(KeyOf(first_secret), first_path);
    second = AddJobFolder(KeyOf(second_secret), Directory("second"));
    ASSERT_TRUE(first && second);
    first_id = first->GetId();
    EXPECT_EQ(job_->FindVavoFolder(first_secret), first);
    EXPECT_EQ(job_->FindVavoFolder(VavoSecret::Create(first_secret)->GetReadOnlyText()), first);
    EXPECT_EQ(job_->FindVavoFolder(second_secret), second);
    EXPECT_EQ(job_->FindVavoFolder(NewSecret()), nullptr);
    EXPECT_EQ(job_->FindVavoFolder(""), nullptr);

    job_->RemoveFolder(first);
    // Stopped at once; still the manager's until its own pass.
    EXPECT_TRUE(first->GetFolderState()->IsStopped());
    EXPECT_EQ(GetVavoManager()->FindFolderById(first_id), first);
    job_->RemoveFolder(nullptr);
  });
  ASSERT_NE(first_id, 0u);
  EXPECT_TRUE(WaitUnderLock([&] { return GetVavoManager()->FindFolderById(first_id) == nullptr; }));
  OnCore([&] {
    EXPECT_EQ(job_->FindVavoFolder(first_secret), nullptr);
    EXPECT_EQ(job_->FindVavoFolder(second_secret), second);
  });
  // The folder's files stay where they were.
  EXPECT_EQ(ContentsOf(first_path + "/kept.txt"), "stays on disk");
}

TEST_F(JobFoldersTest, ASendWaitingForItsFoldersPolicyRunsInTheManagersFolderOnceTheTransferAppears) {
  const std::string secret = NewSecret();
  const std::string location = Directory("send");
  dir_.WriteFile("send/one.txt", "the first file");
  const auto command = [&](const std::string& cmd, int n) {
    return JsonDict(R"({"m":"vostrelCpu","cmd":")" + cmd + R"(","id":{"job":"J","n":)" + std::to_string(n) +
                    R"(},"opts":{"rw_secret":")" + secret + R"(","location":")" + location + R"("}})");
  };
  const std::shared_ptr<FolderKey> key = KeyOf(secret);
  OnCore([&] {
    job_->ProcessCommand(command("sendfiles", 1));
    EXPECT_EQ(job_->CountInProgress(), 0u);
  });
  EXPECT_TRUE(log_.Contains("transfer policy for folder="));
  EXPECT_TRUE(log_.Contains("is not available yet, command queued"));
  EXPECT_TRUE(server_.Asked().empty());
  EXPECT_TRUE(server_.Sent().empty());

  // Another folder's policy leaves it waiting.
  OnCore([&] { job_->OnNewTransfer(KeyOf(NewSecret()), JsonDict(kPolicy)); });
  EXPECT_TRUE(server_.Asked().empty());

  OnCore([&] {
    job_->OnNewTransfer(key, JsonDict(kPolicy));
    EXPECT_EQ(job_->CountInProgress(), 1u);
    BaseTransfer* folder = GetVavoManager()->FindFolderByShareId(key->GetKeyId());
    ASSERT_NE(folder, nullptr);
    EXPECT_EQ(folder->GetPath(), location);
  });
  const Strings asked = server_.Asked();
  ASSERT_EQ(asked.size(), 1u);
  ASSERT_EQ(asked[0].substr(0, asked[0].find(' ')), key->GetKeyIdHex());
  const BencodedDict entry = JsonDict(asked[0].substr(asked[0].find(' ') + 1));
  EXPECT_EQ(entry.GetString("path"), location);
  EXPECT_EQ(entry.GetString("secret"), secret);
  EXPECT_EQ(entry.GetString("workflowTransferId"), "J");

  // The folder indexes its directory, its scans paced by the seconds; the
  // send, which found it busy, looks again a minute on and replies with the
  // folder's hash. Each look moves the clock a second.
  ASSERT_TRUE(WaitUnderLock([&] {
    if (!server_.Sent().empty()) return true;
    clock_.AdvanceSeconds(1);
    return false;
  })) << Joined(log_.Lines());
  const BencodedDict reply = JsonDict(server_.Sent()[0]);
  EXPECT_EQ(reply.GetDictConst("reqId") ? reply.GetDictConst("reqId")->ToJson() : "", R"({"job":"J","n":1})");
  const std::string hash = reply.GetString("value");
  EXPECT_FALSE(hash.empty()) << server_.Sent()[0];
  // The folder may be scanning again by now (the clock the test moves paces
  // its scans); once it rests, its hash is the one sent.
  std::string settled;
  ASSERT_TRUE(WaitUnderLock([&] {
    auto* folder = dynamic_cast<VostrelCpuVavoFolder*>(GetVavoManager()->FindFolderByShareId(key->GetKeyId()));
    if (!folder) return false;
    const VostrelCpuVavoFolder::TreeHashAnswer answer = folder->GetIndexedTreeHash();
    if (answer.busy) {
      clock_.AdvanceSeconds(1);
      return false;
    }
    settled = answer.hash.ToString();
    return true;
  }));
  EXPECT_EQ(hash, settled);

  // A send that replied is done: its folder stays the manager's, for the
  // receivers, and no send is left to stop.
  OnCore([&] { job_->ProcessCommand(command("stopsending", 2)); });
  ASSERT_EQ(server_.Sent().size(), 2u);
  EXPECT_EQ(server_.Sent()[1], R"({"error":"no send operation in progress","reqId":{"job":"J","n":2}})");
  OnCore([&] {
    EXPECT_EQ(job_->CountInProgress(), 0u);
    EXPECT_NE(GetVavoManager()->FindFolderByShareId(key->GetKeyId()), nullptr);
  });
}

TEST_F(JobFoldersTest, EachManagerOfTheProcessHasAResponseCacheThatAnswersFromItsStorage) {
  const BencodedDict cancel = JsonDict(R"({"m":"vostrelCpu","id":{"job":"K","n":1},"cmd":"cancel","cancel":[]})");
  const std::string ok = R"({"reqId":{"job":"K","n":1},"value":"ok"})";
  // A job of the run "K" on the process's cache, as the client makes it;
  // kept, as its transfer keeps it, for the stored reply to reach it.
  std::vector<std::shared_ptr<JobImpl>> jobs;
  const auto run_twice = [&] {
    OnCore([&] {
      JobServices services;
      services.server = &server_;
      services.cache = GetResponseCache();
      EXPECT_EQ(GetResponseCache(), services.cache);
      jobs.push_back(std::make_shared<JobImpl>("K", services));
      jobs.back()->ProcessCommand(cancel);
      jobs.back()->ProcessCommand(cancel);
    });
  };
  run_twice();
  ASSERT_TRUE(WaitUnderLock([&] { return server_.Sent().size() >= 2; }));
  EXPECT_EQ(log_.CountLines("Request completed from cache"), 1u);

  // The next manager of the process, on the same storage folder.
  OnCore([&] {
    jobs.clear();
    job_.reset();
  });
  DestroyVavoManager();
  listener_.loaded = std::promise<void>();
  ASSERT_NE(StartManager(), nullptr);
  run_twice();
  ASSERT_TRUE(WaitUnderLock([&] { return server_.Sent().size() >= 4; })) << Joined(log_.Lines());
  EXPECT_EQ(server_.Sent(), (Strings{ok, ok, ok, ok}));
  EXPECT_EQ(log_.CountLines("Request completed from cache"), 3u) << Joined(log_.Lines());
  OnCore([&] { jobs.clear(); });
}

}  // namespace job_folders_test
}  // namespace VostrelCpu
}  // namespace zuza
