#include "files/safe_save.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "files/file_guard.h"
#include "files/file_ops.h"
#include "files/guarded_text.h"
#include "support/capture_log.h"
#include "support/file_checks.h"
#include "support/scoped_working_directory.h"
#include "support/temp_dir.h"

namespace zuza {

namespace {

// Accepts data that does not begin with "bad", and remembers every offer.
struct Recorder {
  std::vector<std::string> offered;
};

bool RecordingParser(const uint8_t* data, size_t length, void* context) {
  std::string text(reinterpret_cast<const char*>(data), length);
  static_cast<Recorder*>(context)->offered.push_back(text);
  return text.rfind("bad", 0) != 0;
}

TEST(LoadGuardedFile, ReportsEachOutcomeByItsCode) {
  TempDir dir;
  Recorder recorder;
  auto load = [&](const std::string& path) { return LoadGuardedFile(path.c_str(), RecordingParser, &recorder); };

  EXPECT_EQ(load(dir.WriteFile("good", Guarded(kDigestOfA1, "d1:ai1ee"))), kLoadOk);
  EXPECT_EQ(recorder.offered.back(), "d1:ai1ee");
  EXPECT_EQ(load(dir.Path("missing")), kLoadMissing);
  EXPECT_EQ(load(dir.MakeDirs("folder")), kLoadMissing);
  EXPECT_EQ(load(dir.Symlink("link", dir.Path("good"))), kLoadMissing);
  EXPECT_EQ(load(dir.WriteFile("rejected", "bad data")), kLoadDamaged);
  EXPECT_EQ(load(dir.WriteFile("empty", "")), kLoadOk);
  EXPECT_EQ(recorder.offered.back(), "");

  std::string flipped = Guarded(kDigestOfA1, "d1:ai1ee");
  flipped[17] = flipped[17] == 'F' ? 'E' : 'F';
  size_t offers = recorder.offered.size();
  EXPECT_EQ(load(dir.WriteFile("flipped", flipped)), kLoadUnreadable);
  EXPECT_EQ(recorder.offered.size(), offers);
}

TEST(LoadFileWithFallback, PrefersAValidNewFileAndLeavesItWhereItIs) {
  TempDir dir;
  std::string path = dir.WriteFile("state", Guarded(kDigestOfA1, "d1:ai1ee"));
  dir.WriteFile("state.new", Guarded(kDigestOfB2, "d1:bi2ee"));
  Recorder recorder;
  EXPECT_EQ(LoadFileWithFallback(path.c_str(), RecordingParser, &recorder), kLoadOk);
  EXPECT_EQ(recorder.offered, std::vector<std::string>{"d1:bi2ee"});
  EXPECT_TRUE(EntryExists(path + ".new"));
  EXPECT_EQ(ContentsOf(path), Guarded(kDigestOfA1, "d1:ai1ee"));
}

TEST(LoadFileWithFallback, FallsBackSilentlyFromABrokenNewFile) {
  TempDir dir;
  std::string path = dir.WriteFile("state", Guarded(kDigestOfA1, "d1:ai1ee"));
  // A guard that does not match, then data the parser rejects.
  for (const std::string& broken : {Guarded(kDigestOfA1, "d1:bi2ee"), std::string("bad")}) {
    SCOPED_TRACE(broken);
    dir.WriteFile("state.new", broken);
    Recorder recorder;
    EXPECT_EQ(LoadFileWithFallback(path.c_str(), RecordingParser, &recorder), kLoadOk);
    EXPECT_EQ(recorder.offered.back(), "d1:ai1ee");
  }

  // Only a ".new" file after a crash between the two moves of a save.
  ASSERT_EQ(unlink(path.c_str()), 0);
  dir.WriteFile("state.new", Guarded(kDigestOfB2, "d1:bi2ee"));
  Recorder recorder;
  EXPECT_EQ(LoadFileWithFallback(path.c_str(), RecordingParser, &recorder), kLoadOk);
  EXPECT_EQ(recorder.offered.back(), "d1:bi2ee");

  EXPECT_EQ(LoadFileWithFallback(dir.Path("none").c_str(), RecordingParser, &recorder), kLoadMissing);
}

// The path's own file when it cannot be used, each with the copies beside it.
TEST(LoadFileWithFallback, AnUnusableFileMovesAsideAndTheOldCopyLoads) {
  const std::string good_old = Guarded(kDigestOfB2, "d1:bi2ee");
  // Past the guard's header and digest, so the guard is checked and fails.
  std::string truncated = Guarded(kDigestOfA1, "d1:ai1ee");
  truncated.resize(truncated.size() - 4);
  const struct {
    const char* name;
    std::string own;  // empty: a directory stands at the path
    bool damaged;     // expected to be moved aside
  } cases[] = {
      {"cut short", truncated, true},
      {"rejected by the parser", "bad data", true},
      {"a directory", "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    CaptureLog log;
    const std::string path = dir.Path("state");
    if (c.own.empty()) {
      dir.MakeDirs("state");
    } else {
      dir.WriteFile("state", c.own);
    }
    dir.WriteFile("state.old", good_old);
    Recorder recorder;
    EXPECT_EQ(LoadFileWithFallback(path.c_str(), RecordingParser, &recorder), kLoadOk);
    EXPECT_EQ(recorder.offered.back(), "d1:bi2ee");
    EXPECT_TRUE(IsPathMissing(path.c_str()));
    if (!c.own.empty()) {
      EXPECT_EQ(ContentsOf(path + ".damaged"), c.own);
    }
    EXPECT_TRUE(log.Contains(path + " is damaged, kept as " + path + ".damaged"));
    EXPECT_TRUE(log.Contains("Loaded " + path + ".old in place of " + path));

    // The next save keeps the good copy as ".old": nothing rotates the damage onto it.
    const std::string next = Guarded(kDigestOfA1, "d1:ai1ee");
    ASSERT_TRUE(SaveFileWithBackup(path.c_str(), "d1:ai1ee", 8, RecordingParser, &recorder));
    EXPECT_EQ(ContentsOf(path), next);
    EXPECT_EQ(ContentsOf(path + ".old"), good_old);
  }
}

TEST(LoadFileWithFallback, AMissingFileLoadsTheOldCopyAndMovesNothing) {
  TempDir dir;
  const std::string path = dir.Path("state");
  dir.WriteFile("state.old", Guarded(kDigestOfB2, "d1:bi2ee"));
  Recorder recorder;
  EXPECT_EQ(LoadFileWithFallback(path.c_str(), RecordingParser, &recorder), kLoadOk);
  EXPECT_EQ(recorder.offered.back(), "d1:bi2ee");
  EXPECT_TRUE(IsPathMissing((path + ".damaged").c_str()));
}

TEST(LoadFileWithFallback, ANewCopyWinsAndADamagedFileBesideItStillMovesAside) {
  TempDir dir;
  std::string truncated = Guarded(kDigestOfA1, "d1:ai1ee");
  truncated.resize(truncated.size() - 4);
  const std::string path = dir.WriteFile("state", truncated);
  dir.WriteFile("state.new", Guarded(kDigestOfB2, "d1:bi2ee"));
  CaptureLog log;
  Recorder recorder;
  EXPECT_EQ(LoadFileWithFallback(path.c_str(), RecordingParser, &recorder), kLoadOk);
  EXPECT_EQ(recorder.offered, std::vector<std::string>{"d1:bi2ee"});
  EXPECT_EQ(ContentsOf(path + ".damaged"), truncated);
  EXPECT_TRUE(log.Contains("Loaded " + path + ".new, the copy an interrupted save left"));
}

TEST(LoadFileWithFallback, WithNoUsableCopyTheOwnFilesCodeComesBack) {
  TempDir dir;
  std::string flipped = Guarded(kDigestOfA1, "d1:ai1ee");
  flipped[17] = flipped[17] == 'F' ? 'E' : 'F';
  const std::string path = dir.WriteFile("state", flipped);
  dir.WriteFile("state.new", "bad new");
  dir.WriteFile("state.old", "bad old");
  Recorder recorder;
  EXPECT_EQ(LoadFileWithFallback(path.c_str(), RecordingParser, &recorder), kLoadUnreadable);
  EXPECT_EQ(ContentsOf(path + ".damaged"), flipped);
  EXPECT_EQ(ContentsOf(path + ".old"), "bad old");
}

TEST(LoadFileWithFallback, AFileOverTheCapIsRefusedAsDamaged) {
  TempDir dir;
  const std::string path = dir.WriteFile("state", "d1:ai1ee");
  ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(kStateFileSizeCap + 1)), 0);
  Recorder recorder;
  EXPECT_EQ(LoadFileWithFallback(path.c_str(), RecordingParser, &recorder), kLoadUnreadable);
  EXPECT_TRUE(recorder.offered.empty());
  EXPECT_FALSE(IsPathMissing((path + ".damaged").c_str()));
}

TEST(SaveFileWithBackup, WritesVerifiesAndKeepsThePreviousVersion) {
  TempDir dir;
  ScopedUmask mask(022);
  std::string path = dir.Path("state");
  Recorder recorder;

  // A first save has no current file to keep.
  ASSERT_TRUE(SaveFileWithBackup(path.c_str(), "d1:ai1ee", 8, RecordingParser, &recorder));
  EXPECT_EQ(recorder.offered, std::vector<std::string>{"d1:ai1ee"});
  EXPECT_EQ(ContentsOf(path), Guarded(kDigestOfA1, "d1:ai1ee"));
  EXPECT_FALSE(EntryExists(path + ".new"));
  EXPECT_FALSE(EntryExists(path + ".old"));
  EXPECT_EQ(ModeOf(path), 0600);

  ASSERT_TRUE(SaveFileWithBackup(path.c_str(), "d1:bi2ee", 8, RecordingParser, &recorder));
  EXPECT_EQ(ContentsOf(path), Guarded(kDigestOfB2, "d1:bi2ee"));
  EXPECT_EQ(ContentsOf(path + ".old"), Guarded(kDigestOfA1, "d1:ai1ee"));
  EXPECT_FALSE(EntryExists(path + ".new"));

  Recorder reader;
  EXPECT_EQ(LoadFileWithFallback(path.c_str(), RecordingParser, &reader), kLoadOk);
  EXPECT_EQ(reader.offered, std::vector<std::string>{"d1:bi2ee"});
}

TEST(SaveFileWithBackup, ARejectedSaveLeavesTheCurrentFileAndTheNewOne) {
  TempDir dir;
  std::string path = dir.Path("state");
  Recorder recorder;
  ASSERT_TRUE(SaveFileWithBackup(path.c_str(), "d1:ai1ee", 8, RecordingParser, &recorder));

  EXPECT_FALSE(SaveFileWithBackup(path.c_str(), "bad!", 4, RecordingParser, &recorder));
  EXPECT_EQ(ContentsOf(path), Guarded(kDigestOfA1, "d1:ai1ee"));
  EXPECT_EQ(ContentsOf(path + ".new"), "bad!");
  EXPECT_FALSE(EntryExists(path + ".old"));

  // A ".new" file that cannot be written fails the save before anything moves.
  ASSERT_EQ(unlink((path + ".new").c_str()), 0);
  ASSERT_EQ(mkdir((path + ".new").c_str(), 0700), 0);
  dir.WriteFile("state.new/keep", "");
  EXPECT_FALSE(SaveFileWithBackup(path.c_str(), "d1:bi2ee", 8, RecordingParser, &recorder));
  EXPECT_EQ(ContentsOf(path), Guarded(kDigestOfA1, "d1:ai1ee"));
}

TEST(SaveFileWithBackup, StateFilesArePrivateUnderEitherUmask) {
  TempDir dir;
  for (mode_t mask : {mode_t{022}, mode_t{077}}) {
    SCOPED_TRACE(mask);
    ScopedUmask scoped(mask);
    std::string path = dir.Path("state" + std::to_string(mask));
    Recorder recorder;
    ASSERT_TRUE(SaveFileWithBackup(path.c_str(), "d1:ai1ee", 8, RecordingParser, &recorder));
    ASSERT_TRUE(SaveFileWithBackup(path.c_str(), "d1:bi2ee", 8, RecordingParser, &recorder));
    EXPECT_EQ(ModeOf(path), 0600);
    EXPECT_EQ(ModeOf(path + ".old"), 0600);
  }
}

TEST(SaveFileWithBackup, WorksOnABareNameInTheWorkingDirectory) {
  TempDir dir;
  ScopedWorkingDirectory in_dir(dir.path());
  Recorder recorder;
  EXPECT_TRUE(SaveFileWithBackup("bare", "d1:ai1ee", 8, RecordingParser, &recorder));
  EXPECT_EQ(ContentsOf(dir.Path("bare")), Guarded(kDigestOfA1, "d1:ai1ee"));
}

}  // namespace

}  // namespace zuza
