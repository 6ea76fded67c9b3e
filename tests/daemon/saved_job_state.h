#pragma once
// What the transfer-job pair tests share: a fixture that runs the jobs'
// threads in the test process (JobThreadsTest), makes a transfer job of a
// kind with the jobs' own code, shapes it and writes it, saved by the job's
// own saving, as the one job of a daemon's vavo.dat. The job reaches
// the other daemon's port on loopback only: no LAN search, tracker, relay
// or port mapping.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "base/bytevector.h"
#include "codec/vavo_serializer.h"
#include "daemon/daemon_node.h"
#include "files_controller/vavo_files_controller.h"
#include "identity/unmanaged_folder_key.h"
#include "manager/vavo_manager.h"
#include "platform/clock_cache.h"
#include "settings/setting_ids.h"
#include "settings/storage_path.h"
#include "settings/transfer_settings.h"
#include "support/run_program.h"
#include "support/temp_dir.h"
#include "transfer_jobs/job_threads_fixture.h"
#include "transfer_jobs/transfer_job.h"

namespace zuza::daemon_pair {

// A new folder secret from the daemon itself; empty when it makes none.
inline std::string NewSecret(const TempDir& dir) {
  const ProgramRun run = RunProgram(kDaemon, {"--generate-secret"}, dir.path());
  return run.status == 0 ? run.output.substr(0, run.output.find('\n')) : std::string();
}

// Whether the daemon's job logged a change from one state to the other.
inline bool ChangedState(const DaemonNode& node, const char* from, const char* to) {
  return LinesWithAll(node.Log(), 0,
                      {"change state from \"" + std::string(from) + "\" to \"" + std::string(to) + "\""}) > 0;
}

class SavedJobStateTest : public JobThreadsTest {
 protected:
  // The saved state of a daemon whose storage folder is given, holding the
  // one job that prepare shapes (on the core thread) before it is saved.
  void SaveJobState(const std::string& storage, TransferJobType kind, const std::string& secret,
                    const std::string& path, int other_port, const std::function<void(TransferJob&)>& prepare) {
    SetStoragePath(storage);
    std::shared_ptr<TransferJob> job;
    OnCore([&] {
      job = TransferJob::Create(creator_, kind, UnmanagedFolderKey::Create(secret), disk_io_, path, nullptr, {});
      ASSERT_TRUE(job);
      TransferSettings& own = *job->GetSettings();
      own.SetByIndex<std::string>(kFolderDefaultsKnownHosts, "127.0.0.1:" + std::to_string(other_port));
      own.SetByIndex<bool>(kFolderDefaultsUseTracker, false);
      own.SetByIndex<bool>(kFolderDefaultsUseRelay, false);
      own.SetByIndex<int32_t>(kFolderDefaultsLanDiscoveryMode, 0);
      // The peers compare their states every second instead of every ten:
      // each round of a job waits on that exchange, and no test here is
      // about its pace.
      own.SetByIndex<int32_t>(kStateNotifyInterval, 1);
      prepare(*job);
    });
    ASSERT_TRUE(job);
    ASSERT_TRUE(WaitOnCore([&] {
      RefreshClockCache();
      return job->GetFilesController() && job->GetFilesController()->IsInitialized() &&
             job->GetFilesController()->IsQueueIdle();
    }));
    std::string state;
    OnCore([&] {
      VavoSerializer out;
      // The counter goes with the state, as the daemon saves it: the
      // daemon's own databases never take a name the job's already has.
      out.AppendRaw("d").AppendString("next_event_id").AppendUInt64(event_id_.load());
      out.AppendString("transfer_jobs").AppendRaw("l");
      ASSERT_TRUE(job->Serialize(out));
      out.AppendRaw("e").AppendString("version").AppendString(VavoManager::kStateVersion).AppendRaw("e");
      ByteVector bytes;
      ASSERT_EQ(out.CopyTo(&bytes), 0);
      state.assign(bytes.begin(), bytes.end());
      job->GetFilesController()->SaveFiles(true, false);
      job.reset();
    });
    ASSERT_FALSE(state.empty());
    dir_.WriteFile(storage.substr(dir_.path().size() + 1) + "/vavo.dat", state);
  }

  TempDir dir_;
};

}  // namespace zuza::daemon_pair
