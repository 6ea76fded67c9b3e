#include "transfer_jobs/transfer_job_upgrade.h"

#include <array>
#include <string>
#include <string_view>

#include "codec/benc_dict.h"
#include "codec/benc_entity.h"

namespace zuza {
namespace Upgrade {

namespace {

// The versions whose states 4 and up lie one below the present numbering:
// WAITING_SCRIPT_EXECUTION (5) came in with version 13.
constexpr int32_t kFirstWindowVersion = 13;

// Insert keeps a value already there: a changed value replaces it.
void Replace(BencodedDict& dict, const char* key, int32_t value) {
  dict.Remove(key);
  dict.SetInt(key, value);
}

}  // namespace

void MigrateTransferJobState(BencodedDict& job) {
  if (!job.Find("job_type")) {
    const BencEntity* completed = job.Find("completed");
    if (!completed) {
      const int32_t state = job.GetIntFlag("commit_applied") ? 7 : job.GetIntFlag("commited") ? 3 : 1;
      job.Remove("commit_applied");
      job.Remove("commited");
      Replace(job, "job_type", 0);
      Replace(job, "job_state", state);
    } else if (job.GetInt64("completed") != 0) {
      job.Remove("completed");
      Replace(job, "job_type", 2);
      Replace(job, "job_state", 10);
      Replace(job, "stopped", 1);
    } else {
      job.Remove("completed");
      Replace(job, "job_type", 2);
      Replace(job, "job_state", 1);
    }
  }

  const int32_t state = job.GetInt("job_state", 0);
  const int32_t version = job.GetInt("job_state_version", 12);
  const bool had_window = job.Find("script_execution_window_start") != nullptr;
  if (!had_window) {
    job.SetInt("script_execution_window_start", -1);
    job.SetInt("script_execution_window_duration", -1);
  }
  // Renumbered once, whichever older version wrote the record: version 11
  // knew no more states than 12 did, and a record without the window keys
  // predates the window state.
  const bool old_numbering = version == 11 || version == 12 || (!had_window && version < kFirstWindowVersion);
  if (old_numbering && state > 3) Replace(job, "job_state", state + 1);

  const BencEntity* command = job.Find("command");
  if (command && command->IsString()) {
    const std::string script = command->GetString();
    job.Remove("command");
    BencodedDict* linux_command = job.AddDict("command")->AddDict("linux");
    linux_command->SetText("shell", "/bin/sh");
    linux_command->SetText("ext", "sh");
    linux_command->SetText("script", script);
  }
}

void DropOldTransferJobStatus(BencodedDict& job) {
  static constexpr std::array<std::string_view, 9> kOldTexts{
      "invalid state", "waiting commit",         "downloading",           "indexing",           "executing command",
      "seeding",       "archiving command logs", "successfully finished", "empty status file",
  };
  const BencEntity* status = job.Find("status_str");
  if (!status || !status->IsString()) return;
  const std::string text = status->GetString();
  for (std::string_view old : kOldTexts) {
    if (text == old) {
      job.Remove("status_str");
      return;
    }
  }
}

}  // namespace Upgrade
}  // namespace zuza
