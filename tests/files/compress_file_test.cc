#include "files/compress_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include "base/bytevector.h"
#include "codec/zip_reader.h"
#include "files/file_data.h"
#include "platform/whole_file.h"
#include "support/file_checks.h"
#include "support/temp_dir.h"

namespace zuza {

namespace {

bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

TEST(CompressFileToZip, OneEntryNamedAfterTheSourceReadsBack) {
  ScopedUmask mask(022);
  TempDir dir;
  std::string contents;
  for (int i = 0; i < 5000; ++i) contents += "event " + std::to_string(i) + "\n";
  std::string source = dir.WriteFile("events_log_7.txt", contents);
  std::string zip = dir.WriteFile("events.zip", "an older archive");
  ASSERT_TRUE(CompressFileToZip(source.c_str(), zip.c_str()));
  EXPECT_EQ(ModeOf(zip), 0644u);

  ZipReader reader;
  reader.Open(std::make_shared<FileData>(zip.c_str(), kNoSizeCap));
  ASSERT_EQ(reader.GetError(), 0);
  EXPECT_EQ(reader.GetEntryNames(), std::vector<std::string>{"events_log_7.txt"});
  ByteVector out;
  ASSERT_TRUE(reader.ReadFile("events_log_7.txt", &out));
  EXPECT_TRUE(std::string(out.begin(), out.end()) == contents);
}

TEST(CompressFileToZip, EmptyFileGivesAnEmptyEntry) {
  TempDir dir;
  std::string zip = dir.Path("empty.zip");
  ASSERT_TRUE(CompressFileToZip(dir.WriteFile("empty", "").c_str(), zip.c_str()));
  ZipReader reader;
  reader.Open(std::make_shared<FileData>(zip.c_str(), kNoSizeCap));
  ByteVector out;
  EXPECT_TRUE(reader.ReadFile("empty", &out));
  EXPECT_TRUE(out.empty());
}

TEST(CompressFileToZip, OnlyRegularFilesAreZipped) {
  TempDir dir;
  std::string target = dir.WriteFile("target", "x");
  const std::string sources[] = {dir.MakeDirs("folder"), dir.Path("missing"), dir.Symlink("link", target)};
  for (const std::string& source : sources) {
    std::string zip = dir.Path("out.zip");
    EXPECT_FALSE(CompressFileToZip(source.c_str(), zip.c_str())) << source;
    EXPECT_FALSE(Exists(zip)) << source;
  }
}

TEST(CompressFileToZip, ArchiveThatCannotBeWrittenWholeIsRemoved) {
  TempDir dir;
  std::string contents(200000, '\0');
  for (size_t i = 0; i < contents.size(); ++i) contents[i] = static_cast<char>((i * 2654435761u) >> 13);
  std::string source = dir.WriteFile("big.bin", contents);
  std::string zip = dir.Path("big.zip");
  {
    ScopedFileSizeLimit limit(4096);
    EXPECT_FALSE(CompressFileToZip(source.c_str(), zip.c_str()));
  }
  EXPECT_FALSE(Exists(zip));
  EXPECT_TRUE(Exists(source));
}

TEST(CompressFileToZip, ASourceThatNeedsZip64IsRefusedUnread) {
  TempDir dir;
  // Sparse: no disk space is used, and nothing of it is read.
  std::string source = dir.WriteFile("huge.bin", "");
  if (truncate(source.c_str(), 0xFFFFFFFF) != 0) GTEST_SKIP() << "no sparse file here: " << strerror(errno);
  std::string zip = dir.Path("huge.zip");
  EXPECT_FALSE(CompressFileToZip(source.c_str(), zip.c_str()));
  EXPECT_FALSE(Exists(zip));
}

}  // namespace

}  // namespace zuza
