#include "codec/simple_zip_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "support/fixtures.h"
#include "support/temp_dir.h"

namespace zuza {

namespace {

// The archives are written by tests/fixtures/simple_zip/make_fixtures.py,
// which says what each one holds.
constexpr uint64_t kPrefixLength = 13;
const std::string kHello = [] {
  std::string text;
  for (int i = 0; i < 20; ++i) text += "hello, deflated world\n";
  return text;
}();

std::string Fixture(const char* name) { return ReadFixture(std::string("simple_zip/") + name); }

// Sets the file's modification time, to the nanosecond.
void SetModificationTime(const std::string& path, time_t seconds, long nanoseconds) {
  const timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// Replaces the file by a new one holding contents, as a program saving it would.
void Replace(const TempDir& dir, const std::string& path, const std::string& contents) {
  const std::string next = dir.WriteFile("next.tmp", contents);
  ASSERT_EQ(rename(next.c_str(), path.c_str()), 0);
}

TEST(SimpleZipFile, ReadsEntriesAfterTheStartOffset) {
  SimpleZipFile zip(FixturePath("simple_zip/prefixed.zip"), kPrefixLength);
  ASSERT_TRUE(zip.Open());
  EXPECT_EQ(zip.ReadEntry("hello.txt"), kHello);
  // A stored entry of no bytes is an empty text, not a failure.
  EXPECT_EQ(zip.ReadEntry("empty.txt"), "");
  // Of two entries with one name, the first in the file is the one read.
  EXPECT_EQ(zip.ReadEntry("dup.txt"), "first");
  EXPECT_EQ(zip.ReadEntry("n\xC3\xA4me.txt"), "utf-8 name");
  EXPECT_EQ(zip.ReadEntry("missing.txt"), std::nullopt);
  EXPECT_EQ(zip.ReadEntry("HELLO.TXT"), std::nullopt);
}

TEST(SimpleZipFile, ReadEntryIndexesWhenOpenWasNotCalled) {
  SimpleZipFile zip(FixturePath("simple_zip/prefixed.zip"), kPrefixLength);
  EXPECT_EQ(zip.ReadEntry("dup.txt"), "first");
}

// An archive appended to a large file: positions beyond 2 GiB still lead to
// the data (the file is sparse, so this costs no disk space).
TEST(SimpleZipFile, ReadsAnArchiveBeyondTwoGibibytes) {
  constexpr uint64_t kOffset = 3ull << 30;
  TempDir dir;
  const std::string archive = Fixture("prefixed.zip");
  const std::string path = dir.Path("large.bin");
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(pwrite(fd, archive.data(), archive.size(), static_cast<off_t>(kOffset)),
            static_cast<ssize_t>(archive.size()));
  close(fd);
  SimpleZipFile zip(path, kOffset + kPrefixLength);
  ASSERT_TRUE(zip.Open());
  EXPECT_EQ(zip.ReadEntry("hello.txt"), kHello);
  EXPECT_EQ(zip.ReadEntry("dup.txt"), "first");
}

TEST(SimpleZipFile, AWrongStartOffsetFindsNoEntries) {
  SimpleZipFile zip(FixturePath("simple_zip/prefixed.zip"), 0);
  EXPECT_TRUE(zip.Open());
  EXPECT_EQ(zip.ReadEntry("hello.txt"), std::nullopt);
}

TEST(SimpleZipFile, AMissingFileFails) {
  TempDir dir;
  SimpleZipFile zip(dir.Path("none.zip"), 0);
  EXPECT_FALSE(zip.Open());
  EXPECT_EQ(zip.ReadEntry("hello.txt"), std::nullopt);
}

TEST(SimpleZipFile, AnArchiveWithADataDescriptorIsRefusedWhole) {
  SimpleZipFile zip(FixturePath("simple_zip/descriptor.zip"), 0);
  EXPECT_FALSE(zip.Open());
  EXPECT_EQ(zip.ReadEntry("a.txt"), std::nullopt);
  EXPECT_EQ(zip.ReadEntry("b.txt"), std::nullopt);
}

TEST(SimpleZipFile, ABadEntryAfterGoodOnesRefusesTheArchiveWhole) {
  TempDir dir;
  // The local entries of newer.zip, without its central directory, followed
  // by those of descriptor.zip.
  const std::string good = Fixture("newer.zip");
  const size_t directory = good.find("PK\x01\x02");
  ASSERT_NE(directory, std::string::npos);
  const std::string path = dir.WriteFile("a.zip", good.substr(0, directory) + Fixture("descriptor.zip"));
  SimpleZipFile zip(path, 0);
  EXPECT_FALSE(zip.Open());
  EXPECT_EQ(zip.ReadEntry("hello.txt"), std::nullopt);
  EXPECT_EQ(zip.ReadEntry("hello.txt"), std::nullopt);
}

// The first local header of newer.zip (stored, 14 bytes), with one field
// changed: each change makes the whole archive refused.
TEST(SimpleZipFile, RefusesHeadersItCannotRead) {
  const std::string archive = Fixture("newer.zip");
  ASSERT_FALSE(archive.empty());
  const struct {
    const char* what;
    size_t offset;
    std::string bytes;
  } cases[] = {
      {"encrypted", 6, std::string("\x01\x00", 2)},
      {"data descriptor", 6, std::string("\x08\x00", 2)},
      {"method 12", 8, std::string("\x0C\x00", 2)},
      {"stored with sizes that differ", 22, std::string("\x0F\x00\x00\x00", 4)},
      {"negative sizes", 18, std::string(8, '\xFF')},
      {"name beyond the end", 26, std::string("\xFF\x0F", 2)},
  };
  TempDir dir;
  for (const auto& c : cases) {
    std::string changed = archive;
    changed.replace(c.offset, c.bytes.size(), c.bytes);
    SimpleZipFile zip(dir.WriteFile("changed.zip", changed), 0);
    EXPECT_FALSE(zip.Open()) << c.what;
    EXPECT_EQ(zip.ReadEntry("hello.txt"), std::nullopt) << c.what;
  }
}

TEST(SimpleZipFile, RefusesEntriesAboveTheSizeLimit) {
  SimpleZipFile zip(FixturePath("simple_zip/huge.zip"), 0);
  ASSERT_TRUE(zip.Open());
  EXPECT_EQ(zip.ReadEntry("big.bin"), std::nullopt);
}

TEST(SimpleZipFile, DataCutShortFailsTheEntry) {
  TempDir dir;
  const std::string archive = Fixture("prefixed.zip");
  const size_t hello_end = archive.find("PK\x03\x04", kPrefixLength + 4);
  ASSERT_NE(hello_end, std::string::npos);
  SimpleZipFile zip(dir.WriteFile("cut.zip", archive.substr(0, hello_end - 1)), kPrefixLength);
  EXPECT_TRUE(zip.Open());
  EXPECT_EQ(zip.ReadEntry("hello.txt"), std::nullopt);
}

TEST(SimpleZipFile, AReplacedArchiveIsIndexedAgain) {
  const struct {
    const char* what;
    long old_nanoseconds;
    time_t new_seconds;
    long new_nanoseconds;
  } cases[] = {
      {"a later second", 0, 1'700'000'100, 0},
      // Saved again within the same second: the index must not outlive the file.
      {"the same second", 100, 1'700'000'000, 200},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const std::string path = dir.WriteFile("a.zip", Fixture("prefixed.zip"));
    SetModificationTime(path, 1'700'000'000, c.old_nanoseconds);
    SimpleZipFile zip(path, 0);
    // The prefix is read as no archive at all: nothing listed.
    ASSERT_TRUE(zip.Open()) << c.what;
    EXPECT_EQ(zip.ReadEntry("hello.txt"), std::nullopt) << c.what;
    Replace(dir, path, Fixture("newer.zip"));
    SetModificationTime(path, c.new_seconds, c.new_nanoseconds);
    EXPECT_EQ(zip.ReadEntry("hello.txt"), "newer archive\n") << c.what;
  }
}

TEST(SimpleZipFile, AReplacementRefusedWholeFailsEveryRead) {
  TempDir dir;
  const std::string path = dir.WriteFile("a.zip", Fixture("newer.zip"));
  SetModificationTime(path, 1'700'000'000, 0);
  SimpleZipFile zip(path, 0);
  ASSERT_EQ(zip.ReadEntry("hello.txt"), "newer archive\n");
  Replace(dir, path, Fixture("descriptor.zip"));
  SetModificationTime(path, 1'700'000'100, 0);
  EXPECT_EQ(zip.ReadEntry("hello.txt"), std::nullopt);
  EXPECT_EQ(zip.ReadEntry("a.txt"), std::nullopt);
}

}  // namespace

}  // namespace zuza
