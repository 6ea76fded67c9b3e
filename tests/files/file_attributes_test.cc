#include "files/file_attributes.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/unique_fd.h"
#include "support/capture_log.h"
#include "support/file_checks.h"
#include "support/temp_dir.h"

namespace zuza {

namespace {

TEST(GetFileAttributes, TypeAndRightsOfEntriesThisProcessOwns) {
  TempDir dir;
  struct Case {
    const char* name;
    mode_t mode;
    uint32_t attributes;
  };
  // The process owns them all, so the owner bits decide even for user 0.
  const Case files[] = {
      {"rw", 0644, 0x8080}, {"rwx", 0755, 0x8088}, {"r", 0444, 0x8001},
      {"w", 0200, 0x4000},  {"none", 0000, 0x0},   {"x", 0100, 0x8},
  };
  for (const Case& c : files) {
    std::string path = dir.WriteFile(c.name, "");
    ASSERT_EQ(chmod(path.c_str(), c.mode), 0);
    EXPECT_EQ(GetFileAttributes(path.c_str()), c.attributes) << c.name;
  }
  std::string folder = dir.MakeDirs("folder");
  ASSERT_EQ(chmod(folder.c_str(), 0755), 0);
  EXPECT_EQ(GetFileAttributes(folder.c_str()), 0x8098u);
  // A link is described as itself, with the bits links have.
  std::string link = dir.Symlink("link", dir.Path("missing"));
  EXPECT_EQ(GetFileAttributes(link.c_str()), 0x8488u);
  std::string pipe = dir.Path("pipe");
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  EXPECT_EQ(GetFileAttributes(pipe.c_str()), 0xC0u);

  EXPECT_FALSE(GetFileAttributes(dir.Path("missing").c_str()).has_value());
}

TEST(GetFileAttributes, AnotherUsersFileGrantsOnlyWhatItsOtherBitsGive) {
  if (geteuid() != 0) GTEST_SKIP() << "needs a file of another user";
  TempDir dir;
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  ASSERT_EQ(chmod(dir.WriteFile("private", "").c_str(), 0400), 0);
  ASSERT_EQ(chmod(dir.WriteFile("shared", "").c_str(), 0604), 0);
  int status = RunUnprivileged(
      dir.path().c_str(),
      [](void*) {
        if (GetFileAttributes("private") != 0u) return 1;
        return GetFileAttributes("shared") == 0x8001u ? 0 : 2;
      },
      nullptr);
  if (status == kCannotDropPrivileges) GTEST_SKIP() << "cannot act as another user";
  EXPECT_EQ(status, 0);
}

TEST(SetFileAttributes, ModesFromTheFirstBitThatAsksForOne) {
  TempDir dir;
  ScopedUmask mask(022);
  struct Case {
    uint32_t attributes;
    mode_t mode;
  };
  const Case cases[] = {
      {0x80, 0644}, {0x88, 0755}, {0x81, 0644},   {0x1, 0444},
      {0x9, 0555},  {0x8, 0111},  {0x8080, 0644}, {0x4081, 0644},
  };
  std::string path = dir.WriteFile("file", "");
  for (const Case& c : cases) {
    EXPECT_TRUE(SetFileAttributes(path.c_str(), c.attributes)) << c.attributes;
    EXPECT_EQ(ModeOf(path), c.mode) << c.attributes;
  }
  UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(fd);
  EXPECT_TRUE(SetDescriptorAttributes(fd.Get(), path.c_str(), 0x88));
  EXPECT_EQ(ModeOf(path), 0755);
}

TEST(SetFileAttributes, BitsThatAskForNoModeAreReportedAndChangeNothing) {
  TempDir dir;
  CaptureLog log;
  std::string path = dir.WriteFile("file", "");
  ASSERT_EQ(chmod(path.c_str(), 0640), 0);
  EXPECT_FALSE(SetFileAttributes(path.c_str(), 0x4000));
  EXPECT_EQ(errno, EINVAL);
  EXPECT_TRUE(log.Contains("Can't set attributes of file " + path + " to 16384"));
  EXPECT_TRUE(log.Contains("assert failed"));
  UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  EXPECT_FALSE(SetDescriptorAttributes(fd.Get(), path.c_str(), 0x10));
  EXPECT_EQ(ModeOf(path), 0640);
}

}  // namespace

}  // namespace zuza
