#include "codec/zip_writer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unzip.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/file_checks.h"
#include "support/temp_dir.h"

namespace zuza {

namespace {

struct ZipEntry {
  std::string name;
  std::string bytes;
  int method = -1;
  uint64_t dos_date = 1;
  uint64_t extra_size = 1;
  uint64_t comment_size = 1;
};

// Every entry of the archive through minizip's own reader; the CRC of each
// is checked when it is closed.
bool ReadArchive(const std::string& path, std::vector<ZipEntry>* entries, std::string* global_comment) {
  unzFile zip = unzOpen64(path.c_str());
  if (!zip) return false;
  bool ok = true;
  unz_global_info64 global{};
  ok = unzGetGlobalInfo64(zip, &global) == UNZ_OK;
  char comment[64] = {};
  if (ok) ok = unzGetGlobalComment(zip, comment, sizeof comment) >= 0;
  *global_comment = comment;
  for (int status = ok ? unzGoToFirstFile(zip) : UNZ_OK; ok && status == UNZ_OK;
       status = unzGoToNextFile(zip)) {
    unz_file_info64 info{};
    char name[512] = {};
    ok = unzGetCurrentFileInfo64(zip, &info, name, sizeof name - 1, nullptr, 0, nullptr, 0) == UNZ_OK &&
         unzOpenCurrentFile(zip) == UNZ_OK;
    if (!ok) break;
    ZipEntry entry{name,
                   std::string(info.uncompressed_size, '\0'),
                   static_cast<int>(info.compression_method),
                   info.dosDate,
                   info.size_file_extra,
                   info.size_file_comment};
    int n = entry.bytes.empty() ? 0 : unzReadCurrentFile(zip, entry.bytes.data(), entry.bytes.size());
    ok = n == static_cast<int>(entry.bytes.size()) && unzCloseCurrentFile(zip) == UNZ_OK;
    entries->push_back(entry);
  }
  unzClose(zip);
  return ok;
}

// Bytes deflate cannot shrink.
std::string NoiseBytes(size_t size) {
  std::string bytes(size, '\0');
  uint64_t state = 0x9E3779B97F4A7C15ull;
  for (char& c : bytes) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    c = static_cast<char>(state);
  }
  return bytes;
}

bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

TEST(ZipFileWriter, OneDeflatedEntryWrittenInBlocksReadsBack) {
  TempDir dir;
  std::string path = dir.Path("vavo.log.1700000000.zip");
  std::string text;
  for (int i = 0; i < 20000; ++i) text += "[2024-01-01 10:00:00] line " + std::to_string(i) + "\n";
  std::string bytes = text + NoiseBytes(300000);

  ZipFileWriter writer;
  ASSERT_TRUE(writer.Create(path.c_str(), 0600));
  ASSERT_TRUE(writer.OpenEntry("vavo.log", 9, false));
  for (size_t at = 0; at < bytes.size(); at += 65537)
    ASSERT_TRUE(writer.Write(bytes.data() + at, std::min<size_t>(65537, bytes.size() - at)));
  ASSERT_TRUE(writer.Finish());

  std::vector<ZipEntry> entries;
  std::string comment = "x";
  ASSERT_TRUE(ReadArchive(path, &entries, &comment));
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].name, "vavo.log");
  EXPECT_EQ(entries[0].method, Z_DEFLATED);
  EXPECT_TRUE(entries[0].bytes == bytes);
  EXPECT_EQ(entries[0].dos_date, 0u);
  EXPECT_EQ(entries[0].extra_size, 0u);
  EXPECT_EQ(entries[0].comment_size, 0u);
  EXPECT_EQ(comment, "");
  EXPECT_LT(ContentsOf(path).size(), bytes.size());
}

TEST(ZipFileWriter, EntryWithoutDataReadsBackEmpty) {
  TempDir dir;
  std::string path = dir.Path("empty.zip");
  ZipFileWriter writer;
  ASSERT_TRUE(writer.Create(path.c_str(), 0600));
  ASSERT_TRUE(writer.OpenEntry("empty.txt", -1, false));
  ASSERT_TRUE(writer.Finish());
  std::vector<ZipEntry> entries;
  std::string comment;
  ASSERT_TRUE(ReadArchive(path, &entries, &comment));
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].name, "empty.txt");
  EXPECT_EQ(entries[0].bytes, "");
}

TEST(ZipFileWriter, ArchiveGetsTheModeAskedForEvenOverAWiderFile) {
  ScopedUmask mask(022);
  TempDir dir;
  for (uint32_t mode : {0600u, 0644u}) {
    std::string path = dir.WriteFile("archive.zip", "old contents");
    ASSERT_EQ(chmod(path.c_str(), 0666), 0);
    ZipFileWriter writer;
    ASSERT_TRUE(writer.Create(path.c_str(), mode));
    ASSERT_TRUE(writer.OpenEntry("a", 9, false));
    ASSERT_TRUE(writer.Write("abc", 3));
    ASSERT_TRUE(writer.Finish());
    EXPECT_EQ(ModeOf(path), mode);
    std::vector<ZipEntry> entries;
    std::string comment;
    ASSERT_TRUE(ReadArchive(path, &entries, &comment));
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].bytes, "abc");
  }
}

TEST(ZipFileWriter, UmaskStillNarrowsTheMode) {
  ScopedUmask mask(077);
  TempDir dir;
  std::string path = dir.Path("shared.zip");
  ZipFileWriter writer;
  ASSERT_TRUE(writer.Create(path.c_str(), 0666));
  ASSERT_TRUE(writer.Finish());
  EXPECT_EQ(ModeOf(path), 0600u);
}

TEST(ZipFileWriter, CreateInAMissingFolderFails) {
  TempDir dir;
  ZipFileWriter writer;
  errno = 0;
  EXPECT_FALSE(writer.Create(dir.Path("missing/a.zip").c_str(), 0600));
  EXPECT_EQ(errno, ENOENT);
}

TEST(ZipFileWriter, UnfinishedArchiveIsDeleted) {
  TempDir dir;
  std::string path = dir.Path("partial.zip");
  {
    ZipFileWriter writer;
    ASSERT_TRUE(writer.Create(path.c_str(), 0600));
    ASSERT_TRUE(writer.OpenEntry("a", 9, false));
    ASSERT_TRUE(writer.Write("abc", 3));
    EXPECT_TRUE(Exists(path));
  }
  EXPECT_FALSE(Exists(path));
}

TEST(ZipFileWriter, FailedWriteFailsTheArchiveAndDeletesIt) {
  TempDir dir;
  std::string path = dir.Path("full.zip");
  std::string bytes = NoiseBytes(1 << 20);
  ScopedFileSizeLimit limit(64 * 1024);
  ZipFileWriter writer;
  ASSERT_TRUE(writer.Create(path.c_str(), 0600));
  ASSERT_TRUE(writer.OpenEntry("vavo.log", 9, false));
  bool written = true;
  for (size_t at = 0; at < bytes.size() && written; at += 4096)
    written = writer.Write(bytes.data() + at, 4096);
  EXPECT_FALSE(written);
  EXPECT_FALSE(writer.Finish());
  EXPECT_FALSE(Exists(path));
}

TEST(ZipFileWriter, FailureWhileClosingFailsTheArchive) {
  TempDir dir;
  std::string path = dir.Path("tail.zip");
  // Fits while the entry is compressed; the central directory and the
  // trailer do not.
  std::string bytes = NoiseBytes(8000);
  ScopedFileSizeLimit limit(8050);
  ZipFileWriter writer;
  ASSERT_TRUE(writer.Create(path.c_str(), 0600));
  ASSERT_TRUE(writer.OpenEntry("n", 0, false));
  EXPECT_TRUE(writer.Write(bytes.data(), bytes.size()));
  EXPECT_FALSE(writer.Finish());
  EXPECT_FALSE(Exists(path));
}

}  // namespace

}  // namespace zuza
