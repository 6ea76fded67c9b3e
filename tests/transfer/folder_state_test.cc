#include "settings/settings_view.h"
#include "transfer/folder_state.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/bytevector.h"
#include "codec/benc_dict.h"
#include "codec/benc_entity.h"
#include "codec/benc_list.h"
#include "codec/bencoding.h"
#include "codec/vavo_serializer.h"
#include "core/core_listeners.h"
#include "core/core_lock.h"
#include "core/message_thread_fixture.h"
#include "core/run_context.h"
#include "core/vavo_core_listener.h"
#include "database/vavo_db.h"
#include "platform/clock_cache.h"
#include "settings/setting_ids.h"
#include "settings/settings_registry.h"
#include "settings/transfer_settings.h"
#include "support/capture_log.h"
#include "support/fake_clock.h"
#include "support/scoped_log_mask.h"
#include "support/temp_dir.h"
#include "support/text_bytes.h"
#include "transfer/saved_entry.h"
#include "transfer/core_locked_members.h"
#include "transfer/test_transfer.h"
#include "transfer/transfer_warning.h"
#include "transfer_errors/transfer_error.h"

namespace zuza {

namespace {

using Strings = std::vector<std::string>;
using Entry = std::shared_ptr<BaseTransferError>;

// An error whose revalidation answer and merge acceptance the test sets, and
// which counts its revalidations.
class ScriptedError : public TransferError {
 public:
  ScriptedError(ErrorScope scope, VAVO_ERROR code, std::string text, bool critical = false)
      : TransferError(scope, code, std::move(text)), critical_(critical) {}

  Revalidation Revalidate(BaseTransfer* /*transfer*/) override {
    ++revalidations;
    return answer;
  }
  bool Merge(const BaseTransferError* other) override {
    merged.push_back(other);
    return accepts_merge;
  }
  bool IsCritical() const override { return critical_; }

  Revalidation answer = Revalidation::kUnchanged;
  bool accepts_merge = false;
  int revalidations = 0;
  std::vector<const BaseTransferError*> merged;

 private:
  bool critical_;
};

// Writes down every entry announcement: "added|updated|removed <entry>".
// The core thread records while the test may read.
class RecordingListener : public VavoCoreListener {
 public:
  explicit RecordingListener(BaseTransfer* transfer) : transfer_(transfer) {}

  void OnTransferErrorAdded(BaseTransfer* transfer, const Entry& entry) override {
    Record(transfer, "added", entry);
  }
  void OnTransferErrorUpdated(BaseTransfer* transfer, const Entry& entry) override {
    Record(transfer, "updated", entry);
  }
  void OnTransferErrorRemoved(BaseTransfer* transfer, const Entry& entry) override {
    Record(transfer, "removed", entry);
  }

  Strings Calls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }
  std::vector<Entry> Entries() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return entries_;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.clear();
    entries_.clear();
  }

 private:
  void Record(BaseTransfer* transfer, const std::string& what, const Entry& entry) {
    EXPECT_EQ(transfer, transfer_);
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back(what + " " + entry->ToString());
    entries_.push_back(entry);
  }

  BaseTransfer* transfer_;
  mutable std::mutex mutex_;
  Strings calls_;
  std::vector<Entry> entries_;
};

std::shared_ptr<ScriptedError> MakeError(ErrorScope scope, VAVO_ERROR code, std::string text = "",
                                         bool critical = false) {
  return std::make_shared<ScriptedError>(scope, code, std::move(text), critical);
}

std::shared_ptr<ScriptedError> MakeCritical(ErrorScope scope, VAVO_ERROR code, std::string text = "") {
  return MakeError(scope, code, std::move(text), true);
}

Entry MakeWarning(const std::string& path) {
  auto warning = std::make_shared<TransferWarningFileModified>();
  warning->AddFile(path);
  return warning;
}

class FolderStateTest : public ::testing::Test {
 protected:
  // The test body stands in for the core message thread: it holds the core
  // lock, as that thread does for each pass. First, so it is held until
  // everything below has gone.
  CoreLock core_lock_;
  FolderStateTest() {
    RefreshClockCache();  // entries are stamped with the cached time
    transfer_.GetListeners().Add(CoreListenerEntry(&listener_, "RecordingListener"));
  }

  FolderState& state() { return *transfer_.GetFolderState(); }

  // The log lines of the folder state.
  Strings StateLines() const {
    Strings lines;
    for (const std::string& line : log_.Lines()) {
      if (line.find("FolderState[") != std::string::npos) lines.push_back(line);
    }
    return lines;
  }

  // One once-a-second tick of the folder.
  void Tick(uint64_t seconds = 1) {
    clock_.AdvanceSeconds(seconds);
    RefreshClockCache();
    state().Revalidate();
  }

  FakeClock clock_;
  ScopedLogMask mask_{0x8000};
  CaptureLog log_;
  TestTransfer transfer_{MakeDefaultRunContext(SettingsView(g_main_settings))};
  RecordingListener listener_{&transfer_};
};

TEST_F(FolderStateTest, AddUpdateRemoveLogAndAnnounceActiveEntries) {
  auto active = MakeError(ErrorScope::kDatabase, VAVO_ERROR::SE_FS_DATABASE_ERROR, "a");
  auto inactive = MakeError(ErrorScope::kDatabase, VAVO_ERROR::SE_FS_DATABASE_ERROR, "b");
  inactive->DelayActivation(30);
  state().Add(active);
  state().Add(inactive);
  state().Update(active);
  state().Update(inactive);
  EXPECT_EQ(state().Remove(0), 0u);
  EXPECT_EQ(state().Remove(0), 0u);
  EXPECT_TRUE(state().GetEntries().empty());

  const std::string a = active->ToString();
  const std::string b = inactive->ToString();
  EXPECT_EQ(StateLines(),
            (Strings{"FolderState[0000:0000]: Added " + a, "FolderState[0000:0000]: Added " + b,
                     "FolderState[0000:0000]: Updated " + a, "FolderState[0000:0000]: Updated " + b,
                     "FolderState[0000:0000]: Removed " + a, "FolderState[0000:0000]: Removed " + b}));
  EXPECT_EQ(listener_.Calls(), (Strings{"added " + a, "updated " + a, "removed " + a}));
}

TEST_F(FolderStateTest, RemovingAnEntryMovesTheLaterOnesUp) {
  Entry first = MakeError(ErrorScope::kFolderPath, VAVO_ERROR::SE_FS_NO_FOLDER);
  Entry second = MakeWarning("a");
  Entry third = MakeError(ErrorScope::kDatabase, VAVO_ERROR::SE_FS_DATABASE_ERROR);
  for (const Entry& entry : {first, second, third}) state().Add(entry);

  EXPECT_EQ(state().Remove(1), 1u);
  ASSERT_EQ(state().GetEntries().size(), 2u);
  EXPECT_EQ(state().GetEntries()[1], third);
  EXPECT_EQ(state().Remove(1), 1u);  // the end
  EXPECT_EQ(state().GetEntries(), FolderState::Entries{first});
}

TEST_F(FolderStateTest, SetErrorDropsInvalidEntriesAndDuplicatesSilently) {
  auto queued = MakeError(ErrorScope::kDatabase, VAVO_ERROR::SE_FS_DATABASE_ERROR, "x");
  state().SetError(queued);
  state().SetError(std::make_shared<TransferCriticalError>(ErrorScope::kDiskSpace,
                                                           VAVO_ERROR::SE_FS_NOT_ENOUGH_FREE_SPACE, ""));
  const FolderState::Entries before = state().GetEntries();
  ASSERT_EQ(before.size(), 2u);
  queued->merged.clear();
  log_.Clear();
  listener_.Clear();

  const Entry dropped[] = {
      nullptr,
      std::make_shared<TransferError>(ErrorScope::kDatabase, VAVO_ERROR::SE_NO_ERROR, ""),  // invalid
      std::make_shared<TransferError>(ErrorScope::kDatabase, VAVO_ERROR::SE_FS_DATABASE_ERROR, "x"),
      std::make_shared<TransferCriticalError>(ErrorScope::kDiskSpace, VAVO_ERROR::SE_FS_NOT_ENOUGH_FREE_SPACE,
                                              ""),
      // A plain error is the same as a queued critical one of equal content.
      std::make_shared<TransferError>(ErrorScope::kDiskSpace, VAVO_ERROR::SE_FS_NOT_ENOUGH_FREE_SPACE, ""),
  };
  for (const Entry& entry : dropped) state().SetError(entry);

  EXPECT_EQ(state().GetEntries(), before);
  EXPECT_TRUE(StateLines().empty());
  EXPECT_TRUE(listener_.Calls().empty());
  EXPECT_TRUE(queued->merged.empty()) << "a duplicate is not offered for merging";
}

TEST_F(FolderStateTest, SetErrorAppendsACriticalErrorBesideAnEqualPlainOne) {
  state().SetError(
      std::make_shared<TransferError>(ErrorScope::kDatabase, VAVO_ERROR::SE_FS_DATABASE_ERROR, "x"));
  auto critical =
      std::make_shared<TransferCriticalError>(ErrorScope::kDatabase, VAVO_ERROR::SE_FS_DATABASE_ERROR, "x");
  state().SetError(critical);

  ASSERT_EQ(state().GetEntries().size(), 2u);
  EXPECT_EQ(state().GetEntries()[1], critical);
  EXPECT_EQ(listener_.Entries().back(), critical);
  EXPECT_EQ(StateLines().back(), "FolderState[0000:0000]: Added " + critical->ToString());
}

TEST_F(FolderStateTest, WithoutAnOwnerReportsAreIgnored) {
  FolderState orphan(nullptr);
  EXPECT_TRUE(log_.Contains("assert failed"));
  orphan.SetError(MakeError(ErrorScope::kDatabase, VAVO_ERROR::SE_FS_DATABASE_ERROR));
  orphan.ClearError(ErrorScope::kDatabase, VAVO_ERROR::SE_FS_DATABASE_ERROR);
  orphan.ClearErrors(ErrorScope::kDatabase);
  EXPECT_TRUE(orphan.GetEntries().empty());
}

TEST_F(FolderStateTest, AMergedEntryIsAnnouncedButNotStored) {
  auto queued = MakeError(ErrorScope::kFolderPath, VAVO_ERROR::SE_FS_NO_FOLDER);
  queued->accepts_merge = true;
  state().SetError(queued);
  log_.Clear();
  listener_.Clear();

  auto offered = MakeError(ErrorScope::kDatabase, VAVO_ERROR::SE_FS_DATABASE_ERROR);
  offered->DelayActivation(30);  // announced all the same
  state().SetError(offered);

  EXPECT_EQ(state().GetEntries(), FolderState::Entries{queued});
  EXPECT_EQ(queued->merged, std::vector<const BaseTransferError*>{offered.get()});
  EXPECT_EQ(listener_.Entries(), std::vector<Entry>{offered});
  EXPECT_EQ(listener_.Calls(), Strings{"added " + offered->ToString()});
  EXPECT_TRUE(StateLines().empty());
}

TEST_F(FolderStateTest, ClearErrorRemovesTheOlderOfTwoMatches) {
  auto older = MakeError(ErrorScope::kDatabase, VAVO_ERROR::SE_FS_DATABASE_ERROR, "older");
  auto newer = MakeError(ErrorScope::kDatabase, VAVO_ERROR::SE_FS_DATABASE_ERROR, "newer");
  Entry other_code = MakeError(ErrorScope::kDatabase, VAVO_ERROR::SE_FS_NO_FOLDER);
  Entry warning = MakeWarning("a");
  for (const Entry& entry : std::vector<Entry>{warning, older, other_code, newer}) state().Add(entry);
  log_.Clear();
  listener_.Clear();

  state().ClearError(ErrorScope::kDatabase, VAVO_ERROR::SE_FS_DATABASE_ERROR);

  EXPECT_EQ(state().GetEntries(), (FolderState::Entries{warning, other_code, newer}));
  EXPECT_EQ(StateLines(), Strings{"FolderState[0000:0000]: Removed " + older->ToString()});
  EXPECT_EQ(listener_.Calls(), Strings{"removed " + older->ToString()});
}

TEST_F(FolderStateTest, ClearErrorsRemovesEveryErrorOfTheScopeOnly) {
  Entry database1 = MakeError(ErrorScope::kDatabase, VAVO_ERROR::SE_FS_DATABASE_ERROR, "1");
  Entry database2 = MakeCritical(ErrorScope::kDatabase, VAVO_ERROR::SE_FS_NO_FOLDER);
  Entry path = MakeError(ErrorScope::kFolderPath, VAVO_ERROR::SE_FS_NO_FOLDER);
  Entry warning = MakeWarning("a");
  for (const Entry& entry : {database1, database2, path, warning}) state().Add(entry);
  log_.Clear();
  listener_.Clear();

  state().ClearErrors(ErrorScope::kDiskSpace);
  EXPECT_TRUE(StateLines().empty());
  EXPECT_TRUE(listener_.Calls().empty());

  state().ClearErrors(ErrorScope::kDatabase);
  EXPECT_EQ(state().GetEntries(), (FolderState::Entries{path, warning}));
  EXPECT_EQ(listener_.Entries(), (std::vector<Entry>{database1, database2}));
  EXPECT_EQ(StateLines().size(), 2u);
}

TEST_F(FolderStateTest, QueriesReadErrorsAndWarningsApart) {
  EXPECT_EQ(state().GetLastErrorCode(), VAVO_ERROR::SE_NO_ERROR);
  EXPECT_EQ(state().GetLastError(), nullptr);
  EXPECT_FALSE(state().HasErrors());
  EXPECT_FALSE(state().HasWarnings());

  Entry warning = MakeWarning("a");
  state().Add(warning);
  EXPECT_EQ(state().GetLastErrorCode(), VAVO_ERROR::SE_NO_ERROR);
  EXPECT_FALSE(state().HasErrors());
  EXPECT_TRUE(state().HasWarnings());
  EXPECT_TRUE(state().HasWarningOfType(WarningType::kFileModified));
  EXPECT_FALSE(state().HasWarningOfType(WarningType::kConflict));
  EXPECT_EQ(state().FindWarning(WarningType::kConflict), 1u);

  auto older = MakeError(ErrorScope::kDatabase, VAVO_ERROR::SE_FS_NO_FOLDER, "older");
  auto newer = MakeError(ErrorScope::kDatabase, VAVO_ERROR::SE_FS_DATABASE_ERROR, "newer");
  newer->DelayActivation(30);  // not active yet: still the newest error
  state().Add(older);
  state().Add(newer);
  state().Add(MakeWarning("b"));
  EXPECT_EQ(state().GetLastErrorCode(), VAVO_ERROR::SE_FS_DATABASE_ERROR);
  EXPECT_EQ(state().GetLastError(), newer);
  EXPECT_EQ(state().GetErrorForScope(ErrorScope::kDatabase), VAVO_ERROR::SE_FS_NO_FOLDER);
  EXPECT_EQ(state().GetErrorForScope(ErrorScope::kDiskSpace), VAVO_ERROR::SE_NO_ERROR);
  EXPECT_TRUE(state().HasErrorCode(VAVO_ERROR::SE_FS_DATABASE_ERROR));
  EXPECT_FALSE(state().HasErrorCode(VAVO_ERROR::SE_FS_NOT_ENOUGH_FREE_SPACE));
  EXPECT_EQ(state().FindError(ErrorScope::kDatabase, VAVO_ERROR::SE_FS_DATABASE_ERROR), newer);
  EXPECT_EQ(state().FindError(ErrorScope::kFolderPath, VAVO_ERROR::SE_FS_DATABASE_ERROR), nullptr);
  EXPECT_EQ(state().FindWarning(WarningType::kFileModified), 0u);
  EXPECT_EQ(state().CopyErrors(), (FolderState::Entries{older, newer}));
  EXPECT_EQ(state().CopyWarnings().size(), 2u);
}

TEST_F(FolderStateTest, DirectionsAreBlockedByTheirOwnConditions) {
  using Setup = std::function<void(FolderState&)>;
  auto add = [](Entry entry) { return [entry](FolderState& state) { state.Add(entry); }; };
  auto both = [](Setup a, Setup b) {
    return [a, b](FolderState& state) {
      a(state);
      b(state);
    };
  };
  const Setup disk_full = add(MakeCritical(ErrorScope::kDiskSpace, VAVO_ERROR::SE_FS_NOT_ENOUGH_FREE_SPACE));
  const Setup database = add(MakeCritical(ErrorScope::kDatabase, VAVO_ERROR::SE_FS_DATABASE_ERROR));
  struct Case {
    const char* name;
    Setup setup;
    bool download;
    bool upload;
  } cases[] = {
      {"nothing", [](FolderState&) {}, true, true},
      {"a plain error", add(MakeError(ErrorScope::kDatabase, VAVO_ERROR::SE_FS_DATABASE_ERROR)), true, true},
      {"critical, the disk is full", disk_full, false, true},
      {"critical elsewhere while the disk is full",
       both(add(MakeError(ErrorScope::kDiskSpace, VAVO_ERROR::SE_FS_NOT_ENOUGH_FREE_SPACE)), database), false,
       true},
      {"critical, no disk-space error", database, false, false},
      {"critical, the oldest disk-space error is another",
       both(add(MakeCritical(ErrorScope::kDiskSpace, VAVO_ERROR::SE_FS_NO_FOLDER)), disk_full), false, false},
      {"download hold", [](FolderState& state) { state.SetDownloadPaused(true); }, false, true},
      {"upload hold", [](FolderState& state) { state.SetUploadPaused(true); }, true, false},
      {"paused globally", [](FolderState& state) { state.AddPauseReasons(FolderState::kPausedGlobal); },
       false, false},
      {"paused by the user", [](FolderState& state) { state.AddPauseReasons(FolderState::kPausedByUser); },
       false, false},
      {"paused by tag", [](FolderState& state) { state.AddPauseReasons(FolderState::kPausedByTag); }, false,
       false},
      {"stopped", [](FolderState& state) { state.SetStopped(); }, false, false},
      {"the disk is full and stopped", both(disk_full, [](FolderState& state) { state.SetStopped(); }), false,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestTransfer transfer(MakeDefaultRunContext(SettingsView(g_main_settings)));
    FolderState& state = *transfer.GetFolderState();
    c.setup(state);
    EXPECT_EQ(state.CanDownload(), c.download);
    EXPECT_EQ(state.CanUpload(), c.upload);
  }
}

TEST_F(FolderStateTest, PauseReasonsAreAskedByBit) {
  state().AddPauseReasons(FolderState::kPausedByUser);
  EXPECT_FALSE(state().IsPausedBy(FolderState::kPausedByTag));
  EXPECT_FALSE(state().IsPausedBy(FolderState::kPausedGlobal | FolderState::kPausedByTag));
  EXPECT_TRUE(state().IsPausedBy(FolderState::kPausedByUser));
  EXPECT_TRUE(state().IsPausedBy(FolderState::kAnyPauseReason));

  // InitState sets the global bit but never clears it.
  state().InitState(true, true);
  state().InitState(false, false);
  EXPECT_TRUE(state().IsPausedBy(FolderState::kPausedGlobal));
  EXPECT_FALSE(state().IsStopped());

  state().RemovePauseReasons(FolderState::kPausedByUser | FolderState::kPausedGlobal);
  EXPECT_FALSE(state().IsPausedBy(FolderState::kAnyPauseReason));
}

TEST_F(FolderStateTest, ADelayedEntryIsActivatedOnceDue) {
  struct Case {
    Revalidation answer;
    bool stays;
  } cases[] = {
      {Revalidation::kUnchanged, true}, {Revalidation::kChanged, true}, {Revalidation::kGone, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.answer));
    TestTransfer transfer(MakeDefaultRunContext(SettingsView(g_main_settings)));
    RecordingListener listener(&transfer);
    transfer.GetListeners().Add(CoreListenerEntry(&listener, "RecordingListener"));
    FolderState& state = *transfer.GetFolderState();
    auto entry = MakeError(ErrorScope::kDatabase, VAVO_ERROR::SE_FS_DATABASE_ERROR);
    entry->answer = c.answer;
    entry->DelayActivation(30);
    state.Add(entry);
    log_.Clear();

    for (int second = 1; second < 30; ++second) {
      clock_.AdvanceSeconds(1);
      RefreshClockCache();
      state.Revalidate();
    }
    EXPECT_FALSE(entry->IsActive());
    EXPECT_EQ(entry->revalidations, 0);
    EXPECT_TRUE(listener.Calls().empty());

    clock_.AdvanceSeconds(1);
    RefreshClockCache();
    state.Revalidate();
    EXPECT_EQ(entry->revalidations, 1);
    if (c.stays) {
      EXPECT_EQ(state.GetEntries(), FolderState::Entries{entry});
      EXPECT_EQ(listener.Calls(), Strings{"added " + entry->ToString()});
    } else {
      EXPECT_TRUE(state.GetEntries().empty());
      EXPECT_TRUE(listener.Calls().empty());
    }
    EXPECT_TRUE(StateLines().empty());
  }
}

TEST_F(FolderStateTest, ActiveEntriesAreRevalidatedEveryIntervalAndDueOnesEveryPass) {
  auto active = MakeError(ErrorScope::kDatabase, VAVO_ERROR::SE_FS_DATABASE_ERROR);
  active->answer = Revalidation::kChanged;
  state().Add(active);
  Tick();  // the first pass revalidates
  EXPECT_EQ(active->revalidations, 1);

  auto delayed = MakeError(ErrorScope::kFolderPath, VAVO_ERROR::SE_FS_NO_FOLDER);
  delayed->DelayActivation(3);
  state().Add(delayed);
  listener_.Clear();
  for (int second = 1; second <= 9; ++second) Tick();
  EXPECT_EQ(active->revalidations, 1);
  EXPECT_EQ(delayed->revalidations, 1);  // activated on the third pass, then left to the interval
  EXPECT_EQ(listener_.Calls(), Strings{"added " + delayed->ToString()});

  listener_.Clear();
  Tick();
  EXPECT_EQ(active->revalidations, 2);
  EXPECT_EQ(delayed->revalidations, 2);
  EXPECT_EQ(listener_.Calls(), Strings{"updated " + active->ToString()});

  // The interval is the folder's setting.
  transfer_.GetSettings()->SetByIndex<int32_t>(kRecheckErrorsInterval, 3);
  for (int second = 1; second <= 3; ++second) Tick();
  EXPECT_EQ(active->revalidations, 3);
}

TEST_F(FolderStateTest, AnActiveEntryFoundGoneIsRemoved) {
  auto gone = MakeError(ErrorScope::kDatabase, VAVO_ERROR::SE_FS_DATABASE_ERROR);
  gone->answer = Revalidation::kGone;
  auto kept = MakeError(ErrorScope::kFolderPath, VAVO_ERROR::SE_FS_NO_FOLDER);
  state().Add(gone);
  state().Add(kept);
  log_.Clear();
  listener_.Clear();

  Tick();
  EXPECT_EQ(state().GetEntries(), FolderState::Entries{kept});
  EXPECT_EQ(kept->revalidations, 1);
  EXPECT_EQ(StateLines(), Strings{"FolderState[0000:0000]: Removed " + gone->ToString()});
  EXPECT_EQ(listener_.Calls(), Strings{"removed " + gone->ToString()});
}

TEST_F(FolderStateTest, APassOverNoEntryDoesNotStartTheInterval) {
  Tick();
  auto entry = MakeError(ErrorScope::kDatabase, VAVO_ERROR::SE_FS_DATABASE_ERROR);
  state().Add(entry);
  state().Revalidate();
  EXPECT_EQ(entry->revalidations, 1);
}

std::string SavedState(const FolderState& state) {
  VavoSerializer out;
  state.Serialize(out);
  ByteVector bytes;
  EXPECT_EQ(out.CopyTo(&bytes), 0);
  return AsText(bytes);
}

TEST_F(FolderStateTest, OnlyTheUserPauseStoppedAndPersistentEntriesAreSaved) {
  state().AddPauseReasons(FolderState::kPausedGlobal | FolderState::kPausedByUser |
                          FolderState::kPausedByTag);
  state().SetUploadPaused(true);
  state().Add(MakeCritical(ErrorScope::kDatabase, VAVO_ERROR::SE_FS_DATABASE_ERROR));
  state().Add(MakeWarning("a"));  // saved only while ignored
  EXPECT_EQ(SavedState(state()), "6:pausedi1e7:stoppedi0e26:ignore_mtime_assign_errorsi0e6:errorsle");

  auto persistent =
      std::make_shared<TransferCriticalError>(ErrorScope::kPersistent, VAVO_ERROR::SE_FS_NO_FOLDER, "gone");
  state().RemovePauseReasons(FolderState::kPausedByUser);
  state().SetStopped();
  state().SetIgnoreMtimeAssignErrors(true);
  state().Add(persistent);
  const std::string saved = SavedState(state());
  EXPECT_EQ(saved.substr(0, 72), "6:pausedi0e7:stoppedi1e26:ignore_mtime_assign_errorsi1e6:errorsld4:typei");

  // Read back as part of a folder's record.
  TestTransfer restored(MakeDefaultRunContext(SettingsView(g_main_settings)));
  listener_.Clear();
  restored.GetFolderState()->Load(ParseDict("d" + saved + "e"));
  ASSERT_EQ(restored.GetFolderState()->GetEntries().size(), 1u);
  const Entry& loaded = restored.GetFolderState()->GetEntries()[0];
  EXPECT_TRUE(loaded->IsCritical());
  EXPECT_EQ(loaded->ToString(), persistent->ToString());
  EXPECT_TRUE(restored.GetFolderState()->IsStopped());
  EXPECT_TRUE(restored.GetFolderState()->IgnoresMtimeAssignErrors());
  EXPECT_FALSE(restored.GetFolderState()->IsPausedBy(FolderState::kAnyPauseReason));
}

TEST_F(FolderStateTest, LoadReadsTheFlagsAsIntegersAndNeverClearsAPause) {
  struct Case {
    const char* saved;
    bool paused;
    bool stopped;
  } cases[] = {
      {"de", false, false},
      {"d6:pausedi1ee", true, false},
      {"d6:pausedi4294967296ee", true, false},
      {"d6:paused1:1e", false, false},
      {"d6:pausedi1e15:stopped_by_useri0ee", false, false},  // the older name wins
      {"d6:pausedi0e15:stopped_by_useri1ee", true, false},
      {"d6:pausedi1e15:stopped_by_user1:1e", false, false},
      {"d7:stoppedi1ee", false, true},
      {"d7:stoppedi7ee", false, true},
      {"d7:stopped1:1e", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.saved);
    TestTransfer transfer(MakeDefaultRunContext(SettingsView(g_main_settings)));
    FolderState& state = *transfer.GetFolderState();
    state.SetStopped();
    state.Load(ParseDict(c.saved));
    EXPECT_EQ(state.IsPausedBy(FolderState::kPausedByUser), c.paused);
    EXPECT_EQ(state.IsStopped(), c.stopped);
    EXPECT_TRUE(state.GetEntries().empty());
  }

  state().AddPauseReasons(FolderState::kPausedByUser);
  state().Load(ParseDict("d6:pausedi0ee"));
  EXPECT_TRUE(state().IsPausedBy(FolderState::kPausedByUser));
}

TEST_F(FolderStateTest, LoadSkipsElementsThatDoNotRebuild) {
  const std::string first =
      "d4:typei1e12:last_updatedi1700000000e11:error_scopei6e5:error15:SE_FS_NO_FOLDER11:description1:ae";
  const std::string second =
      "d4:typei1e12:last_updatedi1700000000e11:error_scopei6e5:error20:SE_FS_DATABASE_ERROR11:description1:b"
      "11:is_criticali1ee";
  const std::string record = "d6:errorsl" + first +
                             "3:abc"                                                  // no dictionary
                             "d4:typei5ee"                                            // no kind
                             "d4:typei1e11:error_scopei6e5:error15:SE_FS_NO_FOLDERe"  // no time
                             "d4:typei1e12:last_updatedi7e11:error_scopei9e5:error15:SE_FS_NO_FOLDERe"
                             "li1ee" +
                             second + "ee";
  state().Load(ParseDict(record));
  ASSERT_EQ(state().GetEntries().size(), 2u);
  EXPECT_EQ(state().GetLastErrorCode(), VAVO_ERROR::SE_FS_DATABASE_ERROR);
  EXPECT_TRUE(state().GetEntries()[1]->IsCritical());
  EXPECT_EQ(listener_.Entries(),
            std::vector<Entry>(state().GetEntries().begin(), state().GetEntries().end()));
  EXPECT_EQ(StateLines().size(), 2u);

  TestTransfer other(MakeDefaultRunContext(SettingsView(g_main_settings)));
  other.GetFolderState()->Load(ParseDict("d6:errorsd1:ai1eee"));
  EXPECT_TRUE(other.GetFolderState()->GetEntries().empty());
}

TEST_F(FolderStateTest, StatusListsErrorsOnly) {
  state().AddPauseReasons(FolderState::kPausedByTag);
  state().SetDownloadPaused(true);
  state().Add(MakeWarning("a"));
  BencodedDict status;
  state().GetStatus(status);
  EXPECT_EQ(
      AsText(status.Encode()),
      "d14:downloadPausedi1e6:pausedi0e12:pausedGlobali0e9:pausedTagi1e7:stoppedi0e12:uploadPausedi0ee");

  state().Add(MakeCritical(ErrorScope::kDatabase, VAVO_ERROR::SE_FS_DATABASE_ERROR));
  state().Add(MakeError(ErrorScope::kDiskSpace, VAVO_ERROR::SE_FS_NOT_ENOUGH_FREE_SPACE));
  BencodedDict with_errors;
  state().GetStatus(with_errors);
  const BencodedList* errors = with_errors.GetListConst("errors");
  ASSERT_NE(errors, nullptr);
  EXPECT_EQ(AsText(errors->Encode()), "ld5:errori110e5:scopei4eed5:errori102e5:scopei3eee");
}

// The folder database's state, reported from a worker thread, reaches the
// folder's state on the core message thread.
class FolderStateReporterTest : public MessageThreadTest {
 protected:
  FolderStateReporterTest() {
    RegisterSettings(settings_.get());
    RefreshClockCache();
    transfer_.GetListeners().Add(CoreListenerEntry(&listener_, "RecordingListener"));
    core_lock_.Release();
  }

  // As the database's worker jobs call it: off the core thread, without the
  // core lock, so the report is posted.
  static void OnWorker(const std::function<void()>& work) { std::thread(work).join(); }

  FakeClock clock_;
  TempDir dir_;
  CaptureLog log_;  // the failed open is logged
  std::shared_ptr<TransferSettings> settings_ = std::make_shared<TransferSettings>(nullptr);
  // The message thread runs: the transfer is made and goes under the core
  // lock, which the test body does not hold.
  CoreLockedMembers core_lock_;
  TestTransfer transfer_{MakeDefaultRunContext(SettingsView(g_main_settings))};
  RecordingListener listener_{&transfer_};
  CoreLockedMembers::Closing closing_{core_lock_};
};

TEST_F(FolderStateReporterTest, AFailingDatabaseBlocksTheFolderUntilItOpens) {
  const std::string folder = dir_.Path("missing");
  VavoDb db(folder + "/f1.db", nullptr, nullptr);
  const std::shared_ptr<FolderState>& state = transfer_.GetFolderState();
  OnWorker([&] {
    db.SetErrorHandler(state);
    db.Open(false, *settings_);
    db.UpdateError();
  });
  ASSERT_NE(db.GetLastResult(), 0);
  SyncWithMessageThread();

  ASSERT_EQ(listener_.Calls().size(), 1u);
  const Entry reported = listener_.Entries()[0];
  EXPECT_TRUE(reported->IsCritical());
  {
    // The state is the core thread's: read under the core lock while that
    // thread runs.
    CoreLock core_lock;
    EXPECT_EQ(state->GetEntries(), FolderState::Entries{reported});
    EXPECT_EQ(state->GetErrorForScope(ErrorScope::kDatabase), VAVO_ERROR::SE_FS_DATABASE_ERROR);
    EXPECT_FALSE(state->CanDownload());
    EXPECT_FALSE(state->CanUpload());
  }

  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  OnWorker([&] {
    db.Open(false, *settings_);
    db.UpdateError();
  });
  ASSERT_EQ(db.GetLastResult(), 0);
  SyncWithMessageThread();
  CoreLock core_lock;
  EXPECT_TRUE(state->GetEntries().empty());
  EXPECT_EQ(listener_.Calls(), (Strings{"added " + reported->ToString(), "removed " + reported->ToString()}));
  EXPECT_TRUE(state->CanDownload());
}

}  // namespace

}  // namespace zuza
