// The manager's transfer jobs: made by CreateTransferJob, registered with
// the script launcher, saved in vavo.dat's "transfer_jobs" and restored
// from it across a restart; records no job can be made of are dropped.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "codec/benc_dict.h"
#include "codec/benc_entity.h"
#include "codec/benc_list.h"
#include "codec/bencoding.h"
#include "core/core_listeners.h"
#include "core/core_lock.h"
#include "files/path_lookup.h"
#include "identity/folder_link.h"
#include "identity/vavo_secret.h"
#include "platform/clock_cache.h"
#include "platform/monotonic_clock.h"
#include "settings/settings_values.h"
#include "identity/unmanaged_folder_key.h"
#include "manager/manager_fixture.h"
#include "manager/test_secret.h"
#include "manager/vavo_manager.h"
#include "support/file_checks.h"
#include "transfer/folder_state.h"
#include "transfer_jobs/master_transfer_job.h"
#include "transfer_jobs/transfer_job.h"

namespace zuza {

namespace {

class ManagerTransferJobsTest : public VavoManagerTest {
 protected:
  VavoManager* Start() {
    loaded_ = std::make_unique<RecordingListener>();
    CreateVavoManager();
    RegisterCoreListener(CoreListenerEntry(loaded_.get(), "RecordingListener"));
    GetVavoManager()->Start(nullptr);
    loaded_->loaded.get_future().wait();
    return GetVavoManager();
  }
  void Stop() {
    UnregisterCoreListener(loaded_.get());
    DestroyVavoManager();
  }

  BencodedList SavedJobs() const {
    const std::string bytes = ContentsOf(StatePath());
    BencEntity state;
    EXPECT_TRUE(ParseBencodedWhole(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &state));
    const BencodedList* jobs = state.AsDict() ? state.AsDict()->GetListConst("transfer_jobs") : nullptr;
    return jobs ? *jobs : BencodedList();
  }

  std::unique_ptr<RecordingListener> loaded_;
};

TEST_F(ManagerTransferJobsTest, AJobIsMadeRunsItsScriptThroughTheLauncherAndSurvivesARestart) {
  const std::string path = dir_.Path("job");
  uint64_t id = 0;
  {
    VavoManager* manager = Start();
    TransferJob* job = nullptr;
    {
      CoreLock lock;
      VAVO_ERROR error = VAVO_ERROR::SE_NO_ERROR;
      BaseTransfer* made = manager->CreateTransferJob(3, UnmanagedFolderKey::Create(kSecretA), path, &error);
      ASSERT_EQ(error, VAVO_ERROR::SE_NO_ERROR);
      job = dynamic_cast<TransferJob*>(made);
      ASSERT_NE(job, nullptr);
      ASSERT_EQ(manager->GetTransferJobs().size(), 1u);
      id = job->GetId();
      BencodedDict command;
      BencodedDict* linux_command = command.AddDict("linux");
      linux_command->SetText("script", "printf done > marker");
      linux_command->SetText("shell", "/bin/sh");
      job->SetCompleteCommand(command);
      job->AddEnvVar("MARK", "1");
      job->BeginJob();
    }
    ASSERT_TRUE(WaitUnderLock([&] { return job->GetState() == TransferJobState::kCompleted; }));
    EXPECT_EQ(ContentsOf(path + "/marker"), "done");
    {
      CoreLock lock;
      EXPECT_TRUE(manager->SaveState());
    }
    Stop();
  }
  const BencodedList saved = SavedJobs();
  ASSERT_EQ(saved.Size(), 1u);
  EXPECT_EQ(saved.GetDictConst(0)->GetInt("job_type"), 3);
  EXPECT_EQ(saved.GetDictConst(0)->GetInt("job_state"), 10);
  EXPECT_EQ(saved.GetDictConst(0)->GetInt("job_state_version"), 13);

  VavoManager* manager = Start();
  {
    CoreLock lock;
    ASSERT_EQ(manager->GetTransferJobs().size(), 1u);
    auto* job = dynamic_cast<TransferJob*>(manager->GetTransferJobs()[0]);
    ASSERT_NE(job, nullptr);
    EXPECT_EQ(job->GetId(), id);
    EXPECT_EQ(job->GetState(), TransferJobState::kCompleted);
    EXPECT_EQ(job->GetPath(), path);
    EXPECT_EQ(job->GetEnvVars().size(), 1u);
    EXPECT_EQ(manager->GetLoadProgress().GetLoaded(), 1);
  }
  Stop();
}

TEST_F(ManagerTransferJobsTest, KindsWithoutAJobAndRefusedRecordsAreDropped) {
  {
    VavoManager* manager = Start();
    CoreLock lock;
    for (int32_t kind : {6, -1}) {
      VAVO_ERROR error = VAVO_ERROR::SE_NO_ERROR;
      EXPECT_EQ(manager->CreateTransferJob(kind, UnmanagedFolderKey::Create(kSecretA), dir_.Path("x"), &error),
                nullptr);
      EXPECT_EQ(error, VAVO_ERROR::SE_SM_NOT_INITIALIZED);
    }
    EXPECT_TRUE(manager->GetTransferJobs().empty());
  }
  Stop();
  // A record of a kind no job is made of, and one in no state a job has.
  BencodedDict state;
  state.SetText("version", "3.1.2");
  BencodedList* jobs = state.AddList("transfer_jobs");
  BencodedDict unknown;
  unknown.SetInt("job_type", 9);
  unknown.SetInt("job_state", 1);
  jobs->Append(BencEntity(std::move(unknown)));
  BencodedDict stateless;
  stateless.SetInt("job_type", 3);
  stateless.SetInt("job_state", 0);
  stateless.SetInt("job_state_version", 13);
  stateless.SetInt("script_execution_window_start", -1);
  jobs->Append(BencEntity(std::move(stateless)));
  const ByteVector bytes = state.Encode();
  dir_.WriteFile("vavo.dat", std::string(bytes.begin(), bytes.end()));
  VavoManager* manager = Start();
  {
    CoreLock lock;
    EXPECT_TRUE(manager->GetTransferJobs().empty());
    EXPECT_EQ(manager->GetLoadProgress().GetExpected(), 0);
  }
  Stop();
}

TEST_F(ManagerTransferJobsTest, SharedFilesAreNamedAfterTheirPathsAndHandOutALinkOfTheirKind) {
  dir_.MakeDirs("docs");
  dir_.MakeDirs("Photos");
  for (const char* name : {"docs/a.txt", "docs/b.txt", "docs/c.txt", "elsewhere.bin"}) dir_.WriteFile(name, name);
  const std::string docs = CanonicalizePath(dir_.Path("docs"));
  struct Case {
    std::vector<std::string> paths;
    const char* name;
    std::string working_dir;
    std::vector<std::string> tree_paths;
  };
  const Case cases[] = {
      {{dir_.Path("docs/a.txt"), dir_.Path("docs/b.txt"), dir_.Path("docs/c.txt")},
       "a.txt and 2 more",
       docs,
       {"", "", ""}},
      {{dir_.Path("Photos")}, "Photos", CanonicalizePath(dir_.path()), {"Photos"}},
      {{dir_.Path("docs/a.txt"), dir_.Path("elsewhere.bin")}, "a.txt and 1 more", docs, {"", ""}},
      {{}, "Empty", "", {}},
  };
  VavoManager* manager = Start();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CoreLock lock;
    RefreshClockCache();
    const int64_t now = GetWallClockSeconds();
    VAVO_ERROR error = VAVO_ERROR::SE_SM_NOT_INITIALIZED;
    auto* job = dynamic_cast<MasterTransferJob*>(manager->ShareFiles(c.paths, &error));
    ASSERT_NE(job, nullptr);
    EXPECT_EQ(error, VAVO_ERROR::SE_NO_ERROR);
    EXPECT_EQ(job->GetJobType(), 4);
    EXPECT_EQ(job->GetName(), c.name);
    EXPECT_EQ(job->GetJobPath(), c.working_dir);
    ASSERT_EQ(job->GetSourcePaths().size(), c.tree_paths.size());
    for (size_t i = 0; i < c.tree_paths.size(); ++i) EXPECT_EQ(job->GetSourcePaths()[i].tree_path, c.tree_paths[i]);
    EXPECT_GE(job->GetExpiration(), now + 259200);
    EXPECT_LE(job->GetExpiration(), now + 259201);

    const std::string link = job->GetLink("");
    const std::string server = g_main_settings.share_link_server.Get().value_or("");
    EXPECT_EQ(link.rfind(server + "#f=", 0), 0u) << link;
    EXPECT_NE(link.find("&t=6&i="), std::string::npos) << link;
    EXPECT_NE(link.find("&e=" + std::to_string(job->GetExpiration()) + "&v=3.1"), std::string::npos) << link;
    const FolderLink parsed = FolderLink::Parse(link);
    EXPECT_TRUE(parsed.IsValid());
    EXPECT_EQ(parsed.type, 6);
    EXPECT_EQ(parsed.ttl, job->GetExpiration());
    // The device has that share already.
    error = VAVO_ERROR::SE_NO_ERROR;
    EXPECT_EQ(manager->CreateShareFilesJobFromLink(link, dir_.Path("again"), &error), nullptr);
    EXPECT_EQ(error, VAVO_ERROR::SE_SM_DUPLICATE_FOLDER);
  }
  Stop();
}

TEST_F(ManagerTransferJobsTest, AShareLinkMakesAReceiverOnceAndOnlyIntoAUsableDestination) {
  const std::string secret = *VavoSecret::GenerateReadWrite();
  const std::string read_only = VavoSecret::Create(secret)->GetReadOnlyText();
  const int64_t expiry = 4000000000;
  VavoManager* manager = Start();
  const std::string link = g_main_settings.share_link_server.Get().value_or("") + "#f=Holiday&t=6&i=" + read_only +
                           "&e=" + std::to_string(expiry) + "&v=3.1";
  dir_.WriteFile("plain_file", "x");
  dir_.MakeDirs("root");
  struct Case {
    const char* what;
    std::string directory_root;
    std::string destination;
    VAVO_ERROR code;
  };
  const Case cases[] = {
      {"cannot be made", "", dir_.Path("plain_file/in"), VAVO_ERROR::SE_FS_NO_PERMISSIONS},
      {"missing below a default folder path", dir_.Path("root"), dir_.Path("root/absent"),
       VAVO_ERROR::SE_FS_NO_FOLDER},
      {"outside the directory root", dir_.Path("root"), dir_.Path("outside"), VAVO_ERROR::SE_FS_RESTRICTED_AREA},
      {"made", "", dir_.Path("in/box"), VAVO_ERROR::SE_NO_ERROR},
      {"the same link again", "", dir_.Path("in/other"), VAVO_ERROR::SE_SM_DUPLICATE_FOLDER},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(manager->SetDirectoryRoot(c.directory_root));
    CoreLock lock;
    VAVO_ERROR error = VAVO_ERROR::SE_NO_ERROR;
    BaseTransfer* made = manager->CreateShareFilesJobFromLink(link, c.destination, &error);
    EXPECT_EQ(error, c.code);
    EXPECT_EQ(made != nullptr, c.code == VAVO_ERROR::SE_NO_ERROR);
    EXPECT_EQ(manager->GetTransferJobs().size(), c.code == VAVO_ERROR::SE_SM_DUPLICATE_FOLDER ? 1u : (made ? 1u : 0u));
    if (!made) continue;
    auto* job = static_cast<TransferJob*>(made);
    EXPECT_EQ(job->GetJobType(), 5);
    EXPECT_EQ(job->GetName(), "Holiday");
    EXPECT_EQ(job->GetExpiration(), expiry);
    EXPECT_EQ(job->GetJobPath(), CanonicalizePath(c.destination));
  }
  {
    CoreLock lock;
    VAVO_ERROR error = VAVO_ERROR::SE_NO_ERROR;
    EXPECT_EQ(manager->CreateShareFilesJobFromLink("not a link", dir_.Path("in/x"), &error), nullptr);
    EXPECT_NE(error, VAVO_ERROR::SE_NO_ERROR);
  }
  Stop();
}

}  // namespace

}  // namespace zuza
