// The files controller's ignore list and stream white list: their files in
// the preferences folder, the re-application of a changed list to the
// entries, and the questions whether a path or an entry is ignored.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "codec/benc_dict.h"
#include "codec/benc_entity.h"
#include "codec/bencoding.h"
#include "codec/vavo_serializer.h"
#include "entries/entry_extra.h"
#include "entries/vavo_file_entry.h"
#include "file_jobs/recording_files_controller_listener.h"
#include "files_controller/job_queue_fixture.h"
#include "files_controller/test_files_controller.h"
#include "identity/unmanaged_folder_key.h"
#include "identity/vavo_secret.h"
#include "support/capture_log.h"
#include "support/file_checks.h"

namespace zuza {

namespace {

class FilesControllerListsTest : public JobQueueTest {
 protected:
  void SetUp() override {
    JobQueueTest::SetUp();
    dir_.MakeDirs(".vavo");
    OnCore([&] {
      controller_->SetListener(&owner_);
      file_ = Add("notes.txt", EntryType::kFile);
      file_->total_pieces = 1;
      file_->have_pieces = 1;
      Add("build", EntryType::kFolder);
      Add("build/out.o", EntryType::kFile);
      controller_->InitIgnoreList();
      controller_->InitStreamWhiteList();
    });
  }
  void TearDown() override {
    OnCore([&] { controller_->SetListener(nullptr); });
    JobQueueTest::TearDown();
  }

  VavoFileEntry* Add(const std::string& path, EntryType type) {
    VavoFileEntry entry;
    entry.type = type;
    entry.state = EntryState::kCreated;
    entry.GetOrCreateLocation().path = PathVector(path);
    return controller_->GetTree().AddEntry(entry);
  }

  bool Ignored(const std::string& path) {
    bool ignored = false;
    OnCore([&] { ignored = controller_->FindEntry(path)->HasFlag(VavoFileEntry::kIgnored); });
    return ignored;
  }

  void EditIgnoreList(const std::string& text) {
    dir_.WriteFile(".vavo/IgnoreList", text);
    // The edit is taken at the next match, as the folder's event handling
    // asks for.
    OnCore([&] { controller_->GetIgnoreList().Reload(true); });
  }

  RecordingFilesControllerListener owner_;
  VavoFileEntry* file_ = nullptr;
};

TEST_F(FilesControllerListsTest, AnEditedIgnoreListFlagsAndReportsOnceAndUnignoresSilently) {
  CaptureLog log;
  EXPECT_TRUE(EntryExists(dir_.Path(".vavo/IgnoreList")));  // a fresh folder gets its file
  EditIgnoreList("notes.txt\nbuild\n");
  ASSERT_TRUE(WaitUntilLogged(log, "updated ignore list"));
  EXPECT_TRUE(Ignored("notes.txt"));
  EXPECT_TRUE(Ignored("build/out.o"));
  EXPECT_TRUE(log.Contains("\"notes.txt\""));  // the dump of the patterns
  OnCore([&] {
    EXPECT_EQ(std::count(owner_.calls.begin(), owner_.calls.end(), "OnEntryPiecesChanged notes.txt 1"), 1);
    EXPECT_EQ(file_->have_pieces, 0u);
    EXPECT_TRUE(controller_->IsRescanRequested());
    owner_.calls.clear();
  });

  log.Clear();
  EditIgnoreList("build\n");
  ASSERT_TRUE(WaitUntilLogged(log, "updated ignore list"));
  EXPECT_FALSE(Ignored("notes.txt"));
  EXPECT_TRUE(Ignored("build/out.o"));
  OnCore([&] { EXPECT_TRUE(owner_.calls.empty()); });
}

TEST_F(FilesControllerListsTest, PathsAndEntriesIgnoredByPatternsPlaceholdersAndTheRoot) {
  EditIgnoreList("*\n");
  OnCore([&] {
    EXPECT_FALSE(controller_->IsPathIgnored(dir_.path()));
    EXPECT_TRUE(controller_->IsPathIgnored(dir_.Path("anything")));
    EXPECT_TRUE(controller_->IsPathIgnored(dir_.Path(".vavo/ID")));
  });
  EditIgnoreList("build\n");
  OnCore([&] {
    VavoFileEntry placeholder;
    placeholder.type = EntryType::kFile;
    placeholder.GetOrCreateLocation().path = PathVector("docs/report.zelv");
    VavoFileEntry plain = placeholder;
    plain.GetOrCreateLocation().path = PathVector("docs/report.txt");
    VavoFileEntry built = placeholder;
    built.GetOrCreateLocation().path = PathVector("build/x");
    EXPECT_TRUE(controller_->IsEntryIgnored(nullptr, &placeholder));
    EXPECT_FALSE(controller_->IsEntryIgnored(nullptr, &plain));
    EXPECT_TRUE(controller_->IsEntryIgnored(nullptr, &built));
    // The tree's entry decides by its flag, then by its name.
    EXPECT_FALSE(controller_->IsEntryIgnored(controller_->FindEntry("notes.txt"), &built));
  });
}

TEST_F(FilesControllerListsTest, TheSameConsolePatternsTwiceReapplyOnce) {
  CaptureLog log;
  OnCore([&] {
    controller_->UpdateIgnoreListMC("notes.txt\r\n");
    controller_->UpdateIgnoreListMC("notes.txt\r\n");
  });
  WaitUntilIdle();
  EXPECT_TRUE(Ignored("notes.txt"));
  const std::vector<std::string> lines = log.Lines();
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& line) { return line.find("ignore list contents changed") != std::string::npos; }),
            1);

  // The console's patterns come back from the saved state.
  ByteVector saved_bytes;
  OnCore([&] {
    VavoSerializer out;
    out.AppendRaw("d");
    out.AppendString("file_ignore_list");
    controller_->GetIgnoreList().Save(out);
    out.AppendRaw("e");
    out.CopyTo(&saved_bytes);
  });
  BencEntity saved;
  ASSERT_NE(ParseBencodedRange(saved_bytes, &saved), nullptr);
  ASSERT_NE(saved.AsDict(), nullptr);
  // Made and dropped on the core thread, whose task list its tasks join.
  OnCore([&] {
    auto restored = MakeTestFilesController(folder_settings_, dir_.path());
    restored->LoadIgnoreList(*saved.AsDict());
    EXPECT_TRUE(restored->GetIgnoreList().Matches("notes.txt"));
  });
}

TEST_F(FilesControllerListsTest, AnEncryptionKeyKeepsEveryStreamWithoutReadingStreamsList) {
  const std::string encryption = VavoSecret::Create(*VavoSecret::GenerateWithPrefixD())->GetEncryptionText();
  dir_.WriteFile(".vavo/StreamsList", "only.this\n");
  OnCore([&] {
    RunContext context{SettingsView(g_main_settings)};
    context.set_settings(folder_settings_);
    auto controller = VavoFilesController::Create(MakeRunContext(context), 0);
    controller->SetUpNew(dir_.path(), UnmanagedFolderKey::Create(encryption), false, nullptr, nullptr, {});
    controller->InitStreamWhiteList();
    EXPECT_TRUE(controller->GetStreamWhiteList().Matches("com.apple.FinderInfo"));
  });

  OnCore([&] {
    controller_->GetStreamWhiteList().Reload(true);  // reads only.this
    EXPECT_TRUE(controller_->GetStreamWhiteList().Matches("only.this"));
    EXPECT_FALSE(controller_->GetStreamWhiteList().Matches("com.apple.FinderInfo"));
  });
}

}  // namespace

}  // namespace zuza
