// Saved job dictionaries of older versions brought up to date: the kind and
// state from the old commit flags, the script window and the renumbered
// states, the command saved as text, and the status texts older versions
// wrote themselves.

#include "transfer_jobs/transfer_job_upgrade.h"

#include <gtest/gtest.h>

#include <string>

#include "base/bytevector.h"
#include "codec/benc_dict.h"
#include "codec/benc_entity.h"
#include "codec/bencoding.h"

namespace zuza {

namespace {

BencodedDict Parse(const std::string& text) {
  BencEntity entity;
  EXPECT_TRUE(ParseBencodedWhole(reinterpret_cast<const uint8_t*>(text.data()), text.size(), &entity)) << text;
  const BencodedDict* dict = entity.AsDict();
  return dict ? *dict : BencodedDict();
}

std::string Encoded(const BencodedDict& dict) {
  const ByteVector bytes = dict.Encode();
  return std::string(bytes.begin(), bytes.end());
}

TEST(TransferJobUpgradeTest, MigratesOldDictionaries) {
  struct Case {
    const char* name;
    const char* before;
    const char* after;
  };
  const Case cases[] = {
      {"no kind, no flags, command as text",
       "d7:command6:exit 3e",
       "d7:commandd5:linuxd3:ext2:sh6:script6:exit 35:shell7:/bin/shee9:job_statei1e8:job_typei0e"
       "32:script_execution_window_durationi-1e29:script_execution_window_starti-1ee"},
      {"no kind, commit applied",
       "d14:commit_appliedi1e8:commitedi1ee",
       "d9:job_statei8e8:job_typei0e32:script_execution_window_durationi-1e29:script_execution_window_starti-1ee"},
      {"no kind, committed only",
       "d8:commitedi1ee",
       "d9:job_statei3e8:job_typei0e32:script_execution_window_durationi-1e29:script_execution_window_starti-1ee"},
      {"receiver completed",
       "d9:completedi1ee",
       "d9:job_statei11e8:job_typei2e32:script_execution_window_durationi-1e29:script_execution_window_starti-1e"
       "7:stoppedi1ee"},
      {"receiver not completed",
       "d9:completedi0ee",
       "d9:job_statei1e8:job_typei2e32:script_execution_window_durationi-1e29:script_execution_window_starti-1ee"},
      {"version 12 with the window: renumbered",
       "d9:job_statei6e17:job_state_versioni12e8:job_typei2e32:script_execution_window_durationi-1e"
       "29:script_execution_window_starti-1ee",
       "d9:job_statei7e17:job_state_versioni12e8:job_typei2e32:script_execution_window_durationi-1e"
       "29:script_execution_window_starti-1ee"},
      {"version 12, state 3 keeps its number",
       "d9:job_statei3e17:job_state_versioni12e8:job_typei2e32:script_execution_window_durationi-1e"
       "29:script_execution_window_starti-1ee",
       "d9:job_statei3e17:job_state_versioni12e8:job_typei2e32:script_execution_window_durationi-1e"
       "29:script_execution_window_starti-1ee"},
      {"version 11: renumbered once",
       "d9:job_statei6e17:job_state_versioni11e8:job_typei2ee",
       "d9:job_statei7e17:job_state_versioni11e8:job_typei2e32:script_execution_window_durationi-1e"
       "29:script_execution_window_starti-1ee"},
      {"no version, no window: renumbered once",
       "d9:job_statei9e8:job_typei0ee",
       "d9:job_statei10e8:job_typei0e32:script_execution_window_durationi-1e29:script_execution_window_starti-1ee"},
      {"version 13 keeps its state",
       "d9:job_statei6e17:job_state_versioni13e8:job_typei2e32:script_execution_window_durationi5e"
       "29:script_execution_window_starti4ee",
       "d9:job_statei6e17:job_state_versioni13e8:job_typei2e32:script_execution_window_durationi5e"
       "29:script_execution_window_starti4ee"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BencodedDict job = Parse(c.before);
    Upgrade::MigrateTransferJobState(job);
    EXPECT_EQ(Encoded(job), c.after);
  }
}

TEST(TransferJobUpgradeTest, DropsOnlyTheStatusTextsOlderVersionsWrote) {
  const char* dropped[] = {"invalid state", "waiting commit", "downloading", "indexing", "executing command",
                           "seeding", "archiving command logs", "successfully finished", "empty status file"};
  for (const char* text : dropped) {
    BencodedDict job;
    job.SetText("status_str", text);
    Upgrade::DropOldTransferJobStatus(job);
    EXPECT_EQ(job.Find("status_str"), nullptr) << text;
  }
  for (const char* text : {"seeding 3 files", "Seeding", ""}) {
    BencodedDict job;
    job.SetText("status_str", text);
    Upgrade::DropOldTransferJobStatus(job);
    EXPECT_EQ(job.GetString("status_str"), text);
  }
}

}  // namespace

}  // namespace zuza
