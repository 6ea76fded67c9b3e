#include "files/file_guard.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <optional>
#include <string>

#include "files/guarded_text.h"
#include "platform/whole_file.h"
#include "support/capture_log.h"
#include "support/file_checks.h"
#include "support/temp_dir.h"

namespace zuza {

namespace {

constexpr char kData[] = "d1:ai1ee";

std::string ToLower(std::string text) {
  for (char& c : text) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return text;
}

// ReadGuardedFile's result as text, or "error N" (the errno) when it gave
// nothing.
std::string ReadBack(const std::string& path) {
  std::optional<ByteVector> data = ReadGuardedFile(path.c_str(), kNoSizeCap);
  if (!data) return "error " + std::to_string(errno);
  return std::string(data->begin(), data->end());
}

const std::string kMismatch = "error " + std::to_string(kGuardMismatch);

TEST(WriteGuardedFile, StoresTheDigestOfTheWholeDictionaryAsItsFirstKey) {
  TempDir dir;
  std::string path = dir.Path("state");
  ASSERT_TRUE(WriteGuardedFile(path.c_str(), kData, 8));
  std::string expected = std::string("d10:.fileguard40:") + kDigestOfA1 + "1:ai1ee";
  EXPECT_EQ(ContentsOf(path), expected);
  EXPECT_EQ(ContentsOf(path).size(), 8u + 56u);
  EXPECT_EQ(ReadBack(path), kData);
}

TEST(WriteGuardedFile, StoresOtherDataAsItIs) {
  TempDir dir;
  for (const std::string data : {"li1ei2ee", "", "x"}) {
    SCOPED_TRACE(data);
    std::string path = dir.Path("plain");
    ASSERT_TRUE(WriteGuardedFile(path.c_str(), data.data(), data.size()));
    EXPECT_EQ(ContentsOf(path), data);
    EXPECT_EQ(ReadBack(path), data);
  }
}

TEST(WriteGuardedFile, StateFilesArePrivateWhateverTheUmask) {
  TempDir dir;
  for (mode_t mask : {mode_t{022}, mode_t{077}, mode_t{0}}) {
    SCOPED_TRACE(mask);
    ScopedUmask scoped(mask);
    std::string path = dir.Path("state");
    ASSERT_TRUE(WriteGuardedFile(path.c_str(), kData, 8));
    EXPECT_EQ(ModeOf(path), 0600);
  }
}

TEST(WriteGuardedFile, ReplacesTheFileWithANewPrivateOneAndLogsAFailedOpen) {
  TempDir dir;
  std::string path = dir.WriteFile("state", "old");
  ASSERT_EQ(chmod(path.c_str(), 0644), 0);
  ASSERT_TRUE(WriteGuardedFile(path.c_str(), kData, 8));
  EXPECT_EQ(ModeOf(path), 0600);
  CaptureLog log;
  EXPECT_FALSE(WriteGuardedFile(dir.Path("missing/state").c_str(), kData, 8));
  EXPECT_TRUE(log.Contains("Can't open file"));
}

TEST(ReadGuardedFile, AcceptsBothSpellingsAndEitherCaseOfDigits) {
  TempDir dir;
  const std::string cases[] = {
      Guarded(kDigestOfA1, kData),
      Guarded(ToLower(kDigestOfA1), kData),
      Guarded(kDigestOfA1, kData, "d10:file_guard40:"),
  };
  for (const std::string& contents : cases) {
    SCOPED_TRACE(contents);
    EXPECT_EQ(ReadBack(dir.WriteFile("f", contents)), kData);
  }
}

TEST(ReadGuardedFile, RefusesAnyChangeAfterTheHeader) {
  TempDir dir;
  std::string good = Guarded(kDigestOfA1, kData);
  // Every byte after the 17-byte header: the digits and the data.
  for (size_t at = 17; at < good.size(); ++at) {
    std::string bad = good;
    bad[at] = bad[at] == 'E' ? 'F' : static_cast<char>(bad[at] ^ 1);
    EXPECT_EQ(ReadBack(dir.WriteFile("f", bad)), kMismatch) << at;
  }
  std::string not_hex = good;
  not_hex[20] = 'G';
  EXPECT_EQ(ReadBack(dir.WriteFile("f", not_hex)), kMismatch);
  std::string truncated = good.substr(0, good.size() - 1);
  EXPECT_EQ(ReadBack(dir.WriteFile("f", truncated)), kMismatch);
}

TEST(ReadGuardedFile, ShortOrUnknownHeadersAreNotGuards) {
  TempDir dir;
  // 56 bytes that begin like a guard are plain data.
  std::string short_one = std::string("d10:.fileguard40:") + std::string(39, 'A');
  ASSERT_EQ(short_one.size(), 56u);
  const std::string cases[] = {
      short_one,
      Guarded(kDigestOfA1, kData, "d10:.fileguarD40:"),
      Guarded(kDigestOfA1, kData, "d10:.fileguard41:"),
  };
  for (const std::string& contents : cases) EXPECT_EQ(ReadBack(dir.WriteFile("f", contents)), contents);
}

TEST(ReadGuardedFile, AGuardOfNothingButTheDictionaryStartReadsAsD) {
  TempDir dir;
  // SHA-1 of "d", computed with sha1sum.
  std::string contents = "d10:.fileguard40:3C363836CF4E16666669A25DA280A1865C2D2874";
  EXPECT_EQ(ReadBack(dir.WriteFile("f", contents)), "d");
}

TEST(ReadGuardedFile, UnreadableOrTooBigIsNotAGuardFailure) {
  TempDir dir;
  EXPECT_EQ(ReadBack(dir.Path("missing")), "error " + std::to_string(ENOENT));
  std::string path = dir.WriteFile("f", Guarded(kDigestOfA1, kData));
  // The cap is on the file as stored, guard included.
  EXPECT_TRUE(ReadGuardedFile(path.c_str(), 8 + 56));
  EXPECT_FALSE(ReadGuardedFile(path.c_str(), 8 + 55));
  EXPECT_EQ(errno, ENOMEM);
}

}  // namespace

}  // namespace zuza
