#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <optional>

#include "base/strfmt.h"
#include "files/file_ops.h"
#include "logging/logger_fixture.h"
#include "logging/zip_log_file.h"
#include "platform/clock_cache.h"
#include "platform/util_posix.h"
#include "support/byte_sizes.h"
#include "support/file_checks.h"

namespace zuza {

namespace {

std::string RandomText(size_t size, unsigned seed) {
  std::string text(size, '\0');
  for (char& c : text) {
    seed = seed * 1103515245u + 12345u;
    c = static_cast<char>(seed >> 16);
  }
  return text;
}

TEST_F(LoggerTest, LineCrossingTheSizeLimitEndsTheArchiveAndTheNextStartsANewFile) {
  ScopedUmask mask(022);
  SetLogSizeMb(1);
  OpenLog();
  const std::string archive = dir_.Path("vavo.log.1700000000.zip");
  const std::string staging = archive + ".logtozip";
  const std::string filler(200, 'x');
  std::optional<uint64_t> size_before_last;
  int crossing = -1;
  for (int i = 0; i < 10000 && crossing < 0; ++i) {
    size_before_last = GetFileSize(LogPath().c_str());
    LogLine("line %d %s", i, filler.c_str());
    if (IsRegularFile(staging.c_str()) || IsRegularFile(archive.c_str())) crossing = i;
  }
  ASSERT_GE(crossing, 0);
  LogLine("next line");
  WaitForStagingFiles();

  std::vector<ZipEntry> entries;
  std::string comment;
  ASSERT_TRUE(ReadZip(archive, &entries, &comment));
  ASSERT_EQ(entries.size(), 1u);
  const ZipEntry& entry = entries[0];
  EXPECT_EQ(entry.name, "vavo.log");
  EXPECT_EQ(entry.method, 8u);    // deflate
  EXPECT_EQ(entry.flag & 6, 2u);  // maximum compression
  EXPECT_EQ(entry.dos_date, 0u);  // no file time
  EXPECT_EQ(entry.comment, "");
  EXPECT_EQ(comment, "");
  EXPECT_EQ(ModeOf(archive), 0600u);

  // The archived file is the old log up to and including the crossing line.
  ASSERT_EQ(entry.data.compare(0, ExpectedHeader().size(), ExpectedHeader()), 0);
  std::vector<std::string> archived = SplitLines(entry.data);
  ASSERT_EQ(archived.size(), static_cast<size_t>(crossing) + 3);  // BOM + platform, version, lines
  EXPECT_NE(archived.back().find(FormatString("] line %d x", crossing)), std::string::npos);
  EXPECT_GT(entry.data.size(), kMiB);
  ASSERT_TRUE(size_before_last.has_value());
  EXPECT_LE(*size_before_last, kMiB);
  EXPECT_EQ(entry.data.size() - archived.back().size() - 1, static_cast<size_t>(*size_before_last));

  std::string fresh = ContentsOf(LogPath());
  ASSERT_EQ(fresh.compare(0, ExpectedHeader().size(), ExpectedHeader()), 0);
  std::vector<std::string> lines = SplitLines(fresh.substr(ExpectedHeader().size()));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("] next line"), std::string::npos);
}

TEST_F(LoggerTest, SizeLimitZeroNeverRotates) {
  SetLogSizeMb(0);
  OpenLog();
  const std::string filler(1000, 'y');
  for (int i = 0; i < 1100; ++i) LogLine("%s", filler.c_str());
  EXPECT_GT(GetFileSize(LogPath().c_str()).value_or(0), kMiB);
  EXPECT_TRUE(logger_->ListArchives().empty());
}

TEST_F(LoggerTest, SynchronousRotationCompletesTheArchive) {
  OpenLog();
  LogLine("to archive");
  logger_->Rotate(false);
  std::vector<ZipEntry> entries;
  ASSERT_TRUE(ReadZip(dir_.Path("vavo.log.1700000000.zip"), &entries, nullptr));
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_NE(entries[0].data.find("] to archive\n"), std::string::npos);
  EXPECT_EQ(logger_->ListArchives(), (std::vector<std::string>{dir_.Path("vavo.log.1700000000.zip")}));
  LogLine("after");
  EXPECT_EQ(ContentsOf(LogPath()).compare(0, ExpectedHeader().size(), ExpectedHeader()), 0);
}

TEST_F(LoggerTest, SecondRotationInTheSameSecondKeepsTheFirstArchive) {
  OpenLog();
  LogLine("first part");
  logger_->Rotate(false);
  LogLine("second part");
  logger_->Rotate(false);
  std::vector<ZipEntry> entries;
  ASSERT_TRUE(ReadZip(dir_.Path("vavo.log.1700000000.zip"), &entries, nullptr));
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_NE(entries[0].data.find("] first part\n"), std::string::npos);
  // The log was reopened and kept its lines for the next rotation.
  EXPECT_NE(ContentsOf(LogPath()).find("] second part\n"), std::string::npos);

  clock_.AdvanceSeconds(1);
  CachedWallClockSeconds = 1700000001;
  logger_->Rotate(false);
  entries.clear();
  ASSERT_TRUE(ReadZip(dir_.Path("vavo.log.1700000001.zip"), &entries, nullptr));
  EXPECT_NE(entries[0].data.find("] second part\n"), std::string::npos);
}

TEST_F(LoggerTest, TtlZeroDeletesTheFullLogAndEveryArchiveBeforeNow) {
  SetLogTtlDays(0);
  OpenLog();
  dir_.WriteFile("vavo.log.1699999999.zip", "");
  dir_.WriteFile("vavo.log.1700000000.zip", "");
  dir_.WriteFile("vavo.log.old.zip", "");
  LogLine("dropped");
  logger_->Rotate(false);
  EXPECT_FALSE(IsRegularFile(dir_.Path("vavo.log.1699999999.zip").c_str()));
  EXPECT_TRUE(IsRegularFile(dir_.Path("vavo.log.1700000000.zip").c_str()));
  EXPECT_TRUE(IsRegularFile(dir_.Path("vavo.log.old.zip").c_str()));
  EXPECT_EQ(ContentsOf(dir_.Path("vavo.log.1700000000.zip")), "");  // not replaced by an archive
  std::string fresh = ContentsOf(LogPath());
  EXPECT_EQ(fresh.find("dropped"), std::string::npos);
}

TEST_F(LoggerTest, PruningDeletesArchivesOlderThanTheTtlInSixtyFourBits) {
  SetLogTtlDays(7);
  OpenLog();
  const int64_t now = 1700000000;
  std::string old_one =
      dir_.WriteFile(FormatString("vavo.log.%d.zip", static_cast<int>(now - 8 * 86400)), "");
  std::string recent = dir_.WriteFile(FormatString("vavo.log.%d.zip", static_cast<int>(now - 6 * 86400)), "");
  std::string named = dir_.WriteFile("vavo.log.old.zip", "");
  std::string other = dir_.WriteFile("other.log.1.zip", "");
  logger_->Rotate(false);
  EXPECT_FALSE(IsRegularFile(old_one.c_str()));
  EXPECT_TRUE(IsRegularFile(recent.c_str()));
  EXPECT_TRUE(IsRegularFile(named.c_str()));
  EXPECT_TRUE(IsRegularFile(other.c_str()));

  // 50,000 days in seconds overflow 32 bits: the threshold lies before 1970
  // and nothing goes.
  SetLogTtlDays(50000);
  std::string ancient = dir_.WriteFile("vavo.log.1.zip", "");
  clock_.AdvanceSeconds(1);
  CachedWallClockSeconds = now + 1;
  logger_->Rotate(false);
  EXPECT_TRUE(IsRegularFile(ancient.c_str()));
  EXPECT_TRUE(IsRegularFile(recent.c_str()));
}

TEST_F(LoggerTest, AHundredArchivesMakeRoomForTheNext) {
  OpenLog();
  for (int i = 0; i < 100; ++i) dir_.WriteFile(FormatString("vavo.log.%d.zip", 1699990000 + i), "");
  LogLine("x");
  logger_->Rotate(false);
  std::vector<std::string> archives = logger_->ListArchives();
  ASSERT_EQ(archives.size(), 100u);
  EXPECT_EQ(archives.front(), dir_.Path("vavo.log.1699990001.zip"));
  EXPECT_EQ(archives.back(), dir_.Path("vavo.log.1700000000.zip"));
}

TEST_F(LoggerTest, StagingFileLeftByACrashIsZippedAtTheNextStart) {
  const std::string content = "[20231114 22:13:20.000] from the crashed run\n";
  dir_.WriteFile("vavo.log.1600000000.zip.logtozip", content);
  dir_.WriteFile("vavo.log.1600000000.zip", "partial");  // an unfinished archive
  logger_->Init(dir_.path());
  ASSERT_TRUE(logger_->Open(dir_.path(), "renamed.log", false));
  logger_->RecoverStagedArchives();
  WaitForStagingFiles();
  std::vector<ZipEntry> entries;
  ASSERT_TRUE(ReadZip(dir_.Path("vavo.log.1600000000.zip"), &entries, nullptr));
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].name, "renamed.log");
  EXPECT_EQ(entries[0].data, content);
}

TEST(ZipLogFile, UnreadableStagingOrUndeletableArchiveKeepsTheStagingFile) {
  TempDir dir;
  // A staging "file" that cannot be read: the partial archive goes again.
  std::string unreadable = dir.MakeDirs("a.log.1.zip.logtozip");
  EXPECT_FALSE(ZipLogFile(unreadable, "a.log"));
  EXPECT_FALSE(IsRegularFile(dir.Path("a.log.1.zip").c_str()));
  EXPECT_TRUE(GetFileMTime(unreadable.c_str()).has_value());

  // Something that is not a file holds the archive's name.
  std::string staging = dir.WriteFile("b.log.1.zip.logtozip", "text\n");
  dir.MakeDirs("b.log.1.zip");
  EXPECT_FALSE(ZipLogFile(staging, "b.log"));
  EXPECT_EQ(ContentsOf(staging), "text\n");

  EXPECT_FALSE(ZipLogFile(dir.WriteFile("no_extension", "x"), "x"));
}

TEST(ZipLogFile, FailedWritesDeleteThePartialArchiveAndKeepTheStagingFile) {
  TempDir dir;
  const std::string staging = dir.WriteFile("vavo.log.5.zip.logtozip", RandomText(256 * 1024, 7));
  const std::string archive = dir.Path("vavo.log.5.zip");
  // A child with a small file-size limit: writes to the archive fail as on a full disk.
  pid_t child = fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = {64 * 1024, 64 * 1024};
    setrlimit(RLIMIT_FSIZE, &limit);
    _exit(ZipLogFile(staging, "vavo.log") ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_FALSE(IsRegularFile(archive.c_str()));
  EXPECT_EQ(ContentsOf(staging), RandomText(256 * 1024, 7));

  // Without the limit the same staging file becomes the archive.
  ASSERT_TRUE(ZipLogFile(staging, "vavo.log"));
  EXPECT_FALSE(IsRegularFile(staging.c_str()));
  std::vector<ZipEntry> entries;
  ASSERT_TRUE(ReadZip(archive, &entries, nullptr));
  EXPECT_EQ(entries[0].data, RandomText(256 * 1024, 7));
}

}  // namespace

}  // namespace zuza
