// The manager's transfer jobs: made by CreateTransferJob, registered with
// the script launcher, saved in vavo.dat's "transfer_jobs" and restored
// from it across a restart; records no job can be made of are dropped.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "codec/benc_dict.h"
#include "codec/benc_entity.h"
#include "codec/benc_list.h"
#include "codec/bencoding.h"
#include "core/core_listeners.h"
#include "core/core_lock.h"
#include "identity/unmanaged_folder_key.h"
#include "manager/manager_fixture.h"
#include "manager/test_secret.h"
#include "manager/vavo_manager.h"
#include "support/file_checks.h"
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

  // Waits, taking the core lock now and then, until the condition holds.
  static bool WaitUnderLock(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (std::chrono::steady_clock::now() < deadline) {
      {
        CoreLock lock;
        if (condition()) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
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
    for (int32_t kind : {4, 5, 6, -1}) {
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

}  // namespace

}  // namespace zuza
