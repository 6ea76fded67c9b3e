// The folder state's upkeep of particular warnings and file errors: conflicts,
// modified files, conflicting names, peers' clocks, the file-system problems
// of entries, piece errors, files without a source and invalidated files.

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "entries/vavo_file_entry_ref.h"
#include "entry_errors/block_file_entry_error.h"
#include "entry_errors/file_entry_error.h"
#include "entry_errors/files_tree.h"
#include "entry_errors/transfer_error_file_entry.h"
#include "peers/vavo_peer.h"
#include "transfer/folder_state.h"
#include "transfer/folder_warning_fixture.h"
#include "transfer/invalidated_files_collector.h"
#include "transfer/transfer_warning.h"
#include "transfer/transfer_warning_conflict_file_name.h"
#include "transfer/transfer_warning_invalidated_files.h"
#include "transfer/transfer_warning_no_source.h"
#include "transfer/transfer_warning_peer_time_diff.h"
#include "transfer/warning_type.h"

namespace zuza {

namespace {

// The entry at position as a Kind.
template <class Kind>
std::shared_ptr<Kind> At(const FolderState::Entries& entries, size_t position) {
  EXPECT_LT(position, entries.size());
  if (position >= entries.size()) return nullptr;
  auto kind = std::dynamic_pointer_cast<Kind>(entries[position]);
  EXPECT_TRUE(kind) << "entry " << position;
  return kind;
}

// A file-list warning as a case sets it up or expects it: ignored or not,
// with its paths.
struct ListedWarning {
  bool ignored;
  Strings paths;
  friend bool operator==(const ListedWarning&, const ListedWarning&) = default;
};

std::ostream& operator<<(std::ostream& out, const ListedWarning& listed) {
  out << (listed.ignored ? "ignored[" : "[");
  for (const std::string& path : listed.paths) out << path << ";";
  return out << "]";
}

struct ReportCase {
  const char* name;
  std::vector<ListedWarning> before;
  std::vector<ListedWarning> after;
  bool newly_recorded;
};

// Reports of the file whose path on disk is "a" (its synchronised name is
// "a.sync").
const ReportCase kReportCases[] = {
    {"a new warning when there is none", {}, {{false, {"a"}}}, true},
    {"listed already", {{false, {"a"}}}, {{false, {"a"}}}, false},
    {"hidden by an ignored warning before the target",
     {{true, {"a"}}, {false, {"b"}}},
     {{true, {"a"}}, {false, {"b"}}},
     false},
    {"an ignored warning without the path is passed over",
     {{true, {"b"}}},
     {{true, {"b"}}, {false, {"a"}}},
     true},
    {"an ignored warning after the target does not hide it",
     {{false, {"b"}}, {true, {"a"}}},
     {{false, {"b", "a"}}, {true, {"a"}}},
     true},
};

class FolderWarningUpkeepTest : public FolderWarningTest {
 protected:
  // Runs every report case on a fresh state of a folder sharing the files
  // controller. report answers whether the path was newly recorded, or
  // nothing when the operation does not say.
  template <class Kind>
  void CheckReportCases(
      WarningType type,
      const std::function<std::optional<bool>(FolderState&, const VavoFileEntry&)>& report) {
    VavoFileEntry* entry = Add("a.sync");
    entry->SetNameOnDisk("a");
    for (const ReportCase& report_case : kReportCases) {
      SCOPED_TRACE(report_case.name);
      TestTransfer transfer(creator_);
      transfer.SetFilesController(controller_);
      FolderState& state = *transfer.GetFolderState();
      for (const ListedWarning& listed : report_case.before) {
        auto warning = std::make_shared<Kind>();
        warning->SetIgnored(listed.ignored);
        for (const std::string& path : listed.paths) warning->AddFile(path);
        state.Add(warning);
      }
      std::optional<bool> newly_recorded = report(state, *entry);
      if (newly_recorded) {
        EXPECT_EQ(*newly_recorded, report_case.newly_recorded);
      }

      std::vector<ListedWarning> after;
      for (const Entry& existing : state.GetEntries()) {
        auto warning = std::dynamic_pointer_cast<Kind>(existing);
        ASSERT_TRUE(warning);
        EXPECT_EQ(warning->GetWarningType(), type);
        after.push_back({warning->IsIgnored(), warning->GetFiles()});
      }
      EXPECT_EQ(after, report_case.after);
    }
  }
};

TEST_F(FolderWarningUpkeepTest, ConflictsGoToTheFirstNotIgnoredWarningUnlessAnIgnoredOneHidesThem) {
  CheckReportCases<TransferWarningConflict>(
      WarningType::kConflict, [](FolderState& state, const VavoFileEntry& entry) -> std::optional<bool> {
        state.ReportConflict(&entry);
        return std::nullopt;
      });
}

TEST_F(FolderWarningUpkeepTest, ModifiedFilesAnswerWhetherThePathWasNewlyRecorded) {
  CheckReportCases<TransferWarningFileModified>(
      WarningType::kFileModified, [](FolderState& state, const VavoFileEntry& entry) -> std::optional<bool> {
        return state.ReportFileModified(entry);
      });
}

TEST_F(FolderWarningUpkeepTest, ANewConflictWarningIsAnnouncedAndANullEntryIgnored) {
  state().ReportConflict(nullptr);
  EXPECT_TRUE(entries().empty());

  VavoFileEntry* entry = Add("a");
  state().ReportConflict(entry);
  state().ReportConflict(entry);
  EXPECT_EQ(Kinds(), (std::vector<uint32_t>{1}));
  EXPECT_EQ(listener_.TakeCalls(), (Strings{"added 1"}));
}

TEST_F(FolderWarningUpkeepTest, ConflictingNamesGoToTheFirstWarningIgnoredOrNot) {
  VavoFileEntry* a = Add("a.sync");
  a->SetNameOnDisk("a");
  VavoFileEntry* b = Add("b");
  state().ReportConflictFileName(nullptr, "x");
  state().ReportConflictFileName(a, "");
  EXPECT_TRUE(entries().empty());

  state().ReportConflictFileName(a, "A");
  ASSERT_EQ(Kinds(), (std::vector<uint32_t>{14}));
  auto names = At<TransferWarningConflictFileName>(entries(), 0);
  EXPECT_EQ(names->GetNames(), (std::map<std::string, std::string>{{"a", "A"}}));
  EXPECT_EQ(listener_.TakeCalls(), (Strings{"added 14"}));

  names->SetIgnored(true);
  state().ReportConflictFileName(b, "B");
  state().ReportConflictFileName(a, "A2");
  EXPECT_EQ(Kinds(), (std::vector<uint32_t>{14}));
  EXPECT_EQ(names->GetNames(), (std::map<std::string, std::string>{{"a", "A2"}, {"b", "B"}}));
  EXPECT_TRUE(listener_.TakeCalls().empty());
}

TEST_F(FolderWarningUpkeepTest, OnePeerTimeWarningPerPeerWhileItsLastErrorIsTheTimeDifference) {
  VavoPeer first(nullptr, PeerOf(1), 0, nullptr, SettingsView(g_main_settings));
  VavoPeer second(nullptr, PeerOf(2), 0, nullptr, SettingsView(g_main_settings));
  first.SetLastError(VAVO_ERROR::SE_MC_EXCESSIVE_TIME_DIFF);
  second.SetLastError(VAVO_ERROR::SE_MC_EXCESSIVE_TIME_DIFF);

  state().UpdatePeerTimeWarning(first);
  state().UpdatePeerTimeWarning(first);
  state().UpdatePeerTimeWarning(second);
  ASSERT_EQ(Kinds(), (std::vector<uint32_t>{4, 4}));
  EXPECT_EQ(At<TransferWarningPeerTimeDiff>(entries(), 0)->GetPeerID(), PeerOf(1));
  EXPECT_EQ(At<TransferWarningPeerTimeDiff>(entries(), 1)->GetPeerID(), PeerOf(2));
  EXPECT_EQ(listener_.TakeCalls(), (Strings{"added 4", "added 4"}));

  first.SetLastError(VAVO_ERROR::SE_NO_ERROR);
  state().UpdatePeerTimeWarning(first);
  ASSERT_EQ(Kinds(), (std::vector<uint32_t>{4}));
  EXPECT_EQ(At<TransferWarningPeerTimeDiff>(entries(), 0)->GetPeerID(), PeerOf(2));
  EXPECT_EQ(listener_.TakeCalls(), (Strings{"removed 4"}));

  // Without a warning, another error adds none.
  state().UpdatePeerTimeWarning(first);
  EXPECT_EQ(Kinds(), (std::vector<uint32_t>{4}));
}

TEST_F(FolderWarningUpkeepTest, EachFileFlagBitRaisesItsKindInTheFixedOrder) {
  state().UpdateFileEntryWarnings(nullptr);
  VavoFileEntry* entry = AddFile("a.sync", 1 | 2 | 4 | 8 | 16 | 32);
  entry->SetNameOnDisk("a");
  state().UpdateFileEntryWarnings(entry);
  state().UpdateFileEntryWarnings(entry);
  const std::vector<uint32_t> kinds{2, 13, 5, 10, 11, 12};
  EXPECT_EQ(Kinds(), kinds);
  for (size_t position = 0; position < entries().size(); ++position) {
    // The folder path, not the path on disk.
    EXPECT_EQ(At<TransferWarningFiles>(entries(), position)->GetFiles(), Strings{"a.sync"}) << position;
  }
  EXPECT_EQ(listener_.TakeCalls(),
            (Strings{"added 2", "added 13", "added 5", "added 10", "added 11", "added 12"}));

  // Bit 64 raises nothing of its own.
  entry->SetFsErrorType(64);
  state().UpdateFileEntryWarnings(entry);
  EXPECT_TRUE(entries().empty());
  EXPECT_EQ(listener_.TakeCalls(),
            (Strings{"removed 2", "removed 13", "removed 5", "removed 10", "removed 11", "removed 12"}));
}

TEST_F(FolderWarningUpkeepTest, AClearedLockedBitDropsThePathAndTheLastPathTheWarning) {
  VavoFileEntry* a = AddFile("a", kFsErrorLocked);
  VavoFileEntry* b = AddFile("b", kFsErrorLocked);
  state().UpdateFileEntryWarnings(a);
  state().UpdateFileEntryWarnings(b);
  ASSERT_EQ(Kinds(), (std::vector<uint32_t>{2}));
  auto locked = At<TransferWarningFiles>(entries(), 0);
  EXPECT_EQ(locked->GetFiles(), (Strings{"a", "b"}));

  a->SetFsErrorType(0);
  state().UpdateFileEntryWarnings(a);
  EXPECT_EQ(locked->GetFiles(), Strings{"b"});
  b->SetFsErrorType(0);
  state().UpdateFileEntryWarnings(b);
  EXPECT_TRUE(entries().empty());
  EXPECT_EQ(listener_.TakeCalls(), (Strings{"added 2", "removed 2"}));
}

TEST_F(FolderWarningUpkeepTest, TheLastWarningOfAFileFlagKindTakesNewPathsIgnoredOrNot) {
  auto first = std::make_shared<TransferWarningFileLocked>();
  first->AddFile("x");
  auto ignored = std::make_shared<TransferWarningFileLocked>();
  ignored->AddFile("y");
  ignored->SetIgnored(true);
  state().Add(first);
  state().Add(ignored);

  state().UpdateFileFlagWarning(*AddFile("a", kFsErrorLocked), WarningType::kFileLocked, kFsErrorLocked);
  EXPECT_EQ(first->GetFiles(), Strings{"x"});
  EXPECT_EQ(ignored->GetFiles(), (Strings{"y", "a"}));
  EXPECT_EQ(entries().size(), 2u);
}

TEST_F(FolderWarningUpkeepTest, Bit128IsOneFileErrorThatOtherEntriesMergeInto) {
  // A locked-files warning that lists the entry stays as it is.
  auto locked = std::make_shared<TransferWarningFileLocked>();
  locked->AddFile("a");
  state().Add(locked);
  listener_.TakeCalls();

  VavoFileEntry* a = AddFile("a", 128);
  VavoFileEntry* b = AddFile("b", 128);
  state().UpdateFileEntryWarnings(a);
  state().UpdateFileEntryWarnings(a);
  ASSERT_EQ(Kinds(), (std::vector<uint32_t>{2, 0}));
  EXPECT_EQ(listener_.TakeCalls(), Strings{"added error"});
  auto error = At<TransferErrorFileEntry>(entries(), 1);
  EXPECT_EQ(error->GetScope(), ErrorScope::kFileDownload);
  EXPECT_EQ(error->GetCode(), VAVO_ERROR::SE_FILE_ENTRY);
  auto file_error = std::dynamic_pointer_cast<FileEntryError>(error->GetFileEntryError());
  ASSERT_TRUE(file_error);
  EXPECT_EQ(file_error->kind(), FileEntryErrorKind::kNoError);
  EXPECT_EQ(file_error->code(), 36);
  EXPECT_EQ(file_error->entry().Resolve(), a);
  EXPECT_EQ(file_error->settings(), controller_->settings());

  state().UpdateFileEntryWarnings(b);
  EXPECT_EQ(Kinds(), (std::vector<uint32_t>{2, 0}));
  EXPECT_EQ(file_error->files().count(VavoFileEntryRef(b)), 1u);
  EXPECT_EQ(listener_.TakeCalls(), Strings{"added error"}) << "a merge is announced with the offered error";
  EXPECT_EQ(locked->GetFiles(), Strings{"a"});
}

TEST_F(FolderWarningUpkeepTest, RefreshPieceErrorsForgetsThePiecesTheEntryNowHolds) {
  VavoFileEntry* a = Add("a");
  VavoFileEntry* b = Add("b");
  const VavoFileEntryRef ref_a(a);
  const VavoFileEntryRef ref_b(b);
  auto bad = std::make_shared<BadPieceFileEntryError>(controller_->settings(), ref_a, 1, 0);
  bad->AddPiece(ref_a, 2, 0);
  bad->AddPiece(ref_b, 1, 0);
  auto write = std::make_shared<WritePieceFileEntryError>(controller_->settings(), ref_a, 1, 5);
  state().Add(std::make_shared<TransferErrorFileEntry>(bad));
  state().Add(std::make_shared<TransferErrorFileEntry>(write));
  listener_.TakeCalls();

  const uint8_t piece_one[] = {0x02};
  ASSERT_TRUE(a->UpdateHavePieces(1, piece_one));
  state().RefreshPieceErrors(*a);
  using Pieces = PieceFileEntryError::Pieces;
  EXPECT_EQ(bad->files(), (PieceFileEntryError::Files{{ref_a, Pieces{{2, ""}}}, {ref_b, Pieces{{1, ""}}}}));
  EXPECT_TRUE(write->files().empty());
  // Nothing is removed or announced here.
  EXPECT_EQ(entries().size(), 2u);
  EXPECT_TRUE(listener_.TakeCalls().empty());
}

TEST_F(FolderWarningUpkeepTest, TheNoSourceRebuildMakesUpdatesAndRemovesItsWarning) {
  VavoFileEntry* a = Add("a");
  VavoFileEntry* b = Add("b");
  const auto rebuild = [&](bool build, std::vector<VavoFileEntry*> files) {
    state().BeginNoSourceRebuild(build);
    for (VavoFileEntry* file : files) state().AddNoSourceEntry(*file);
    state().FinishNoSourceRebuild();
  };

  rebuild(false, {a, b});
  EXPECT_TRUE(entries().empty());

  rebuild(true, {a, b});
  ASSERT_EQ(Kinds(), (std::vector<uint32_t>{7}));
  auto warning = At<TransferWarningNoSource>(entries(), 0);
  EXPECT_EQ(warning->GetCount(), 2u);
  EXPECT_EQ(warning->GetSize(), 2u * 4 * 4096);
  EXPECT_FALSE(warning->IsIgnored());

  rebuild(true, {b});
  EXPECT_EQ(entries(), FolderState::Entries{warning});
  EXPECT_EQ(warning->GetCount(), 1u);

  rebuild(true, {});
  EXPECT_TRUE(entries().empty());
  EXPECT_EQ(listener_.TakeCalls(), (Strings{"added 7", "removed 7"}));
}

TEST_F(FolderWarningUpkeepTest, AnIgnoredNoSourceWarningKeepsCountingTheFilesItWasIgnoredWith) {
  VavoFileEntry* a = Add("a");
  state().BeginNoSourceRebuild(true);
  state().AddNoSourceEntry(*a);
  state().FinishNoSourceRebuild();
  state().IgnoreWarning(0);
  auto ignored = At<TransferWarningNoSource>(entries(), 0);
  ASSERT_TRUE(ignored->IsIgnored());

  // A file whose pieces changed after the warning was ignored is news.
  Tick(10);
  VavoFileEntry* b = Add("b");
  ASSERT_TRUE(b->SetHavePiecesAt(1, Now()));
  state().BeginNoSourceRebuild(true);
  state().AddNoSourceEntry(*a);
  state().AddNoSourceEntry(*b);
  state().FinishNoSourceRebuild();
  ASSERT_EQ(Kinds(), (std::vector<uint32_t>{7, 7}));
  EXPECT_EQ(ignored->GetCount(), 1u);
  auto fresh = At<TransferWarningNoSource>(entries(), 1);
  EXPECT_FALSE(fresh->IsIgnored());
  EXPECT_EQ(fresh->GetCount(), 1u);
  EXPECT_EQ(fresh->GetSize(), 3u * 4096);
}

TEST_F(FolderWarningUpkeepTest, AMasterShareJobKeepsNoNoSourceWarning) {
  VavoFileEntry* a = Add("a");
  transfer_->SetTransferType(BaseTransfer::TransferType::kTransferJob);
  for (int32_t job_type : {4, 3}) {
    SCOPED_TRACE(job_type);
    transfer_->SetJobType(job_type);
    state().BeginNoSourceRebuild(true);
    state().AddNoSourceEntry(*a);
    state().FinishNoSourceRebuild();
  }
  // Only the second job type made one.
  EXPECT_EQ(Kinds(), (std::vector<uint32_t>{7}));
}

TEST_F(FolderWarningUpkeepTest, InvalidationEventsFeedTheInvalidatedFilesWarnings) {
  VavoFileEntry* a = Add("a");
  VavoFileEntry* b = Add("b");
  VavoFileEntry* c = Add("c");
  state().UpdateInvalidatedFiles({a->node, true});
  ASSERT_EQ(Kinds(), (std::vector<uint32_t>{9}));
  auto warning = At<TransferWarningInvalidatedFiles>(entries(), 0);
  state().UpdateInvalidatedFiles({b->node, true});
  EXPECT_EQ(entries(), FolderState::Entries{warning});
  EXPECT_EQ(warning->GetCount(), 2u);

  // An item the ignored warning holds is not news.
  auto ignored_tree = std::make_shared<FilesTree>();
  ignored_tree->AddFileName("c");
  ignored_tree->Finalize();
  auto ignored = std::make_shared<TransferWarningInvalidatedFiles>(ignored_tree);
  ignored->SetIgnored(true);
  state().Add(ignored);
  state().UpdateInvalidatedFiles({c->node, true});
  EXPECT_EQ(warning->GetCount(), 2u);

  // Cleared items leave both; emptied warnings go.
  for (VavoFileEntry* entry : {a, b, c}) state().UpdateInvalidatedFiles({entry->node, false});
  EXPECT_TRUE(entries().empty());
  EXPECT_EQ(listener_.TakeCalls(), (Strings{"added 9", "added 9", "removed 9", "removed 9"}));
}

}  // namespace

}  // namespace zuza
