#include "platform/whole_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>

#include "platform/descriptor_io.h"
#include "support/capture_log.h"
#include "support/file_checks.h"
#include "support/temp_dir.h"

namespace zuza {

namespace {

std::string AsText(const std::optional<ByteVector>& bytes) {
  return bytes ? std::string(bytes->begin(), bytes->end()) : "<none>";
}

TEST(ReadWholeFile, ReadsWholeFilesOfAnySize) {
  TempDir dir;
  for (size_t size : {0u, 1u, 4095u, 4096u, 4097u, 12288u, 100001u}) {
    std::string contents;
    for (size_t i = 0; i < size; ++i) contents += static_cast<char>('a' + i % 26);
    std::string path = dir.WriteFile("f" + std::to_string(size), contents);
    EXPECT_EQ(AsText(ReadWholeFile(path.c_str(), kNoSizeCap)), contents) << size;
  }
  EXPECT_EQ(ReadWholeFile(dir.Path("missing").c_str(), kNoSizeCap), std::nullopt);
  EXPECT_EQ(errno, ENOENT);
  // A directory opens but cannot be read.
  EXPECT_EQ(ReadWholeFile(dir.path().c_str(), kNoSizeCap), std::nullopt);
  EXPECT_EQ(errno, EISDIR);
}

TEST(ReadWholeFile, RefusesFilesOverTheCap) {
  TempDir dir;
  std::string data(70000, 'z');
  data[5] = '\0';
  std::string path = dir.WriteFile("f", data);
  EXPECT_EQ(AsText(ReadWholeFile(path.c_str(), kNoSizeCap)), data);
  EXPECT_EQ(AsText(ReadWholeFile(path.c_str(), 70000)), data);
  EXPECT_EQ(ReadWholeFile(path.c_str(), 69999), std::nullopt);
  EXPECT_EQ(errno, ENOMEM);

  std::optional<ByteVector> empty = ReadWholeFile(dir.WriteFile("empty", "").c_str(), 0);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

TEST(ReadWholeFile, RefusesABigSparseFileByItsSizeAlone) {
  TempDir dir;
  std::string path = dir.Path("sparse");
  UniqueFd fd = OpenFileDescriptor(path.c_str(), OpenMode::kReadWrite, false, 0, false);
  ASSERT_TRUE(fd);
  if (ftruncate(fd.Get(), 0xFFFFFFFF) != 0) GTEST_SKIP() << "no sparse file here: " << strerror(errno);
  // Nothing of it is read: the size it has is over the cap.
  EXPECT_EQ(ReadWholeFile(path.c_str(), 0xFFFFFFFE), std::nullopt);
  EXPECT_EQ(errno, ENOMEM);
}

TEST(ReadWholeDescriptor, ReadsWhatHasNoKnownSizeToItsEndWithinTheCap) {
  // A pipe, like the kernel's own files, has no size until it ends.
  for (uint64_t cap : {uint64_t{10000}, uint64_t{9999}}) {
    SCOPED_TRACE(cap);
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    UniqueFd read_end(fds[0]);
    // Well within what a pipe holds, so it is written whole before the read.
    const std::string data(10000, 'p');
    ASSERT_TRUE(WriteFileDescriptor(fds[1], data.data(), data.size(), nullptr));
    close(fds[1]);
    std::optional<ByteVector> bytes = ReadWholeDescriptor(read_end.Get(), cap);
    if (cap >= data.size()) {
      EXPECT_EQ(AsText(bytes), data);
    } else {
      EXPECT_EQ(bytes, std::nullopt);
      EXPECT_EQ(errno, ENOMEM);
    }
  }
}

TEST(WriteWholeFile, ReplacesTheFileWithPrivateOrSharedModes) {
  TempDir dir;
  ScopedUmask mask(022);
  std::string path = dir.WriteFile("settings", "old and longer contents");
  int holder = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_NE(holder, -1);

  ASSERT_TRUE(WriteWholeFile(path.c_str(), "new", 3));
  EXPECT_EQ(ContentsOf(path), "new");
  EXPECT_EQ(ModeOf(path), 0600);
  // Removed first: the holder still reads the old file.
  char buffer[64];
  ssize_t n = read(holder, buffer, sizeof buffer);
  EXPECT_EQ(std::string(buffer, n > 0 ? static_cast<size_t>(n) : 0), "old and longer contents");
  close(holder);

  std::string shared = dir.Path("vavo.lng");
  std::string big(300000, 'L');
  ASSERT_TRUE(WriteWholeFileShared(shared.c_str(), big.data(), big.size()));
  EXPECT_EQ(ContentsOf(shared), big);
  EXPECT_EQ(ModeOf(shared), 0644);
}

TEST(WriteWholeFile, FailsWhenTheFileCannotBeCreatedOrWrittenWhole) {
  TempDir dir;
  CaptureLog log;
  EXPECT_FALSE(WriteWholeFile(dir.Path("missing/f").c_str(), "x", 1));
  EXPECT_TRUE(log.Contains("Can't open file " + dir.Path("missing/f")));
  EXPECT_FALSE(WriteWholeFileShared(dir.Path("missing/f").c_str(), "x", 1));

  // A full disk, as the size limit makes one.
  ScopedFileSizeLimit limit(1000);
  std::string big(5000, 'B');
  EXPECT_FALSE(WriteWholeFile(dir.Path("big").c_str(), big.data(), big.size()));
  EXPECT_EQ(errno, EFBIG);
}

}  // namespace

}  // namespace zuza
