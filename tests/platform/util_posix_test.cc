#include "platform/util_posix.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "support/file_checks.h"
#include "support/scoped_working_directory.h"
#include "support/temp_dir.h"

namespace zuza {

namespace {

bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

TEST(AlignedAlloc, ReturnsWritableMemoryAtTheAlignment) {
  for (size_t alignment : {1u, 2u, 8u, 16u, 32u, 64u, 4096u}) {
    void* memory = AlignedAlloc(100, alignment);
    ASSERT_NE(memory, nullptr) << alignment;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(memory) % alignment, 0u) << alignment;
    memset(memory, 0x5A, 100);
    AlignedFree(memory);
  }
}

TEST(AlignedAlloc, RefusesAlignmentsThatAreNotPowersOfTwo) {
  EXPECT_EQ(AlignedAlloc(64, 0), nullptr);
  EXPECT_EQ(AlignedAlloc(64, 24), nullptr);
  AlignedFree(nullptr);
}

TEST(GetFileSize, MeasuresEntriesThemselves) {
  TempDir dir;
  std::string file = dir.WriteFile("f", std::string(1234, 'x'));
  std::string link = dir.Symlink("l", "f");
  EXPECT_EQ(GetFileSize(file.c_str()), 1234u);
  EXPECT_EQ(GetFileSize(link.c_str()), 1u);  // the link's own size: its target "f"
  EXPECT_EQ(GetFileSize(dir.Path("missing").c_str()), std::nullopt);
  EXPECT_EQ(errno, ENOENT);
}

TEST(ReadLink, ReturnsTargetsOfAnyLengthAndReportsFailures) {
  TempDir dir;
  std::string long_target(4095, 'a');
  for (size_t i = 100; i < long_target.size(); i += 100) long_target[i] = '/';
  dir.Symlink("short", "target");
  dir.Symlink("long", long_target);
  std::string file = dir.WriteFile("file", "");
  EXPECT_EQ(ReadLink(dir.Path("short").c_str()), "target");
  EXPECT_EQ(ReadLink(dir.Path("long").c_str()), long_target);

  EXPECT_EQ(ReadLink(dir.Path("missing").c_str()), std::nullopt);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(ReadLink(file.c_str()), std::nullopt);
  EXPECT_EQ(errno, EINVAL);
}

TEST(MakeDirectoryWithMode, AcceptsAnExistingDirectoryOnlyWhenAllowed) {
  TempDir dir;
  ScopedUmask mask(022);
  std::string path = dir.Path("d");
  EXPECT_TRUE(MakeDirectoryWithMode(path.c_str(), 0750, false));
  EXPECT_EQ(ModeOf(path), 0750);
  EXPECT_TRUE(MakeDirectoryWithMode(path.c_str(), 0777, true));
  EXPECT_EQ(errno, 0);
  EXPECT_FALSE(MakeDirectoryWithMode(path.c_str(), 0777, false));
  EXPECT_EQ(errno, EEXIST);
  // A file where the directory should be is not the directory asked for.
  std::string file = dir.WriteFile("f", "");
  EXPECT_FALSE(MakeDirectoryWithMode(file.c_str(), 0777, true));
  EXPECT_EQ(errno, EEXIST);
  EXPECT_FALSE(MakeDirectoryWithMode(dir.Path("no/such").c_str(), 0777, true));
  EXPECT_EQ(errno, ENOENT);
}

TEST(GetFileTimeFd, GivesTheModificationSecondsAndAZeroWord) {
  TempDir dir;
  std::string path = dir.WriteFile("f", "x");
  struct timespec times[2] = {{1000000000, 0}, {1234567890, 999999999}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  FileTimeWords time{-1, -1};
  EXPECT_TRUE(GetFileTimeFd(fd, &time));
  EXPECT_EQ(time.seconds, 1234567890);
  EXPECT_EQ(time.reserved, 0);
  close(fd);
  EXPECT_FALSE(GetFileTimeFd(fd, &time));
}

TEST(GetMaxFileSize, KnowsNoLimitExceptTheProcessLimit) {
  TempDir dir;
  EXPECT_EQ(GetMaxFileSize(dir.Path("missing").c_str()), std::nullopt);
  struct rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  if (saved.rlim_cur == RLIM_INFINITY) {
    EXPECT_EQ(GetMaxFileSize(dir.path().c_str()), std::nullopt);
  }
  struct rlimit lowered = saved;
  lowered.rlim_cur = 1000000;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &lowered), 0);
  EXPECT_EQ(GetMaxFileSize(dir.path().c_str()), 1000000u);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);
}

TEST(CreateDirectoryRecursive, CreatesEveryLevelBeforeASlash) {
  TempDir dir;
  std::string root = dir.path();
  EXPECT_TRUE(CreateDirectoryRecursive((root + "/a/b/c").c_str()));
  EXPECT_TRUE(Exists(root + "/a/b"));
  EXPECT_FALSE(Exists(root + "/a/b/c"));
  EXPECT_TRUE(CreateDirectoryRecursive((root + "/a/b/c/").c_str()));
  EXPECT_TRUE(Exists(root + "/a/b/c"));
  EXPECT_TRUE(CreateDirectoryRecursive((root + "/a//b/c/").c_str()));  // all there already

  {
    ScopedWorkingDirectory cwd(root);
    EXPECT_TRUE(CreateDirectoryRecursive("x/y"));
    EXPECT_TRUE(Exists(root + "/x"));
    EXPECT_FALSE(Exists(root + "/x/y"));
  }

  dir.WriteFile("file", "");
  EXPECT_FALSE(CreateDirectoryRecursive((root + "/file/sub/").c_str()));
  EXPECT_FALSE(CreateDirectoryRecursive((root + "/file/").c_str()));
}

TEST(CloudPaths, NeverReachTheLocalFileSystem) {
  TempDir dir;
  ScopedWorkingDirectory cwd(dir.path());
  // A local directory named like the cloud root must not be found either,
  // nor the folder a link in it points at.
  ASSERT_EQ(mkdir("cloud:", 0755), 0);
  ASSERT_EQ(mkdir("elsewhere", 0755), 0);
  ASSERT_EQ(symlink(dir.Path("elsewhere").c_str(), "cloud:/s3"), 0);

  EXPECT_TRUE(CreateDirectoryRecursive("cloud:/s3/acct/bucket/new/dir/"));
  EXPECT_FALSE(Exists(dir.path() + "/cloud:/s3/acct"));
  EXPECT_FALSE(Exists(dir.path() + "/elsewhere/acct"));
  EXPECT_FALSE(Exists(dir.path() + "/cloud:/new"));

  EXPECT_TRUE(IsAbsolutePath("cloud:/s3/acct/bucket"));
  EXPECT_TRUE(IsAbsolutePath("cloud:x"));
  EXPECT_EQ(MakeAbsolutePath("cloud://s3/acct/bucket/a/./b/../c/"), "cloud:/s3/acct/bucket/a/c/");
  EXPECT_EQ(MakeAbsolutePath("cloud:../s3/a"), "cloud:/s3/a");
  EXPECT_EQ(GetCanonicalPath("cloud:/s3/acct/bucket"), "cloud:/s3/acct/bucket");
  EXPECT_EQ(GetCanonicalPath("cloud:/s3/../s3/x"), "cloud:/s3/x");
  EXPECT_EQ(GetCanonicalPath("cloud:"), "cloud:/");
  EXPECT_EQ(JoinPath("/local", "cloud:/s3/a/b"), "cloud:/s3/a/b");
}

TEST(MakeAbsolutePath, ResolvesComponentsAsText) {
  struct Case {
    const char* path;
    const char* expected;
  } cases[] = {
      {"/a/./b//c/../d", "/a/b/d"},
      {"/", "/"},
      {"/..", "/"},
      {"/../a/..", "/"},
      {"/a/b/..", "/a"},
      {"/a/b/../", "/a/"},
      {"/a/b/", "/a/b/"},
      {"//a///b", "/a/b"},
      {"/a/.", "/a"},
      {"/a/...", "/a/..."},
  };
  for (const Case& c : cases) EXPECT_EQ(MakeAbsolutePath(c.path), c.expected) << c.path;
}

TEST(MakeAbsolutePath, PlacesRelativePathsUnderTheWorkingDirectory) {
  TempDir dir;
  dir.MakeDirs("home/u");
  std::string home = dir.Path("home/u");
  ScopedWorkingDirectory cwd(home);
  std::string here = GetCurrentDir().value_or("");
  EXPECT_EQ(MakeAbsolutePath("x/../y"), here + "/y");
  EXPECT_EQ(MakeAbsolutePath("x/"), here + "/x/");
  EXPECT_EQ(MakeAbsolutePath(""), here);
  EXPECT_EQ(MakeAbsolutePath("../.."), here.substr(0, here.rfind("/home/u")));
}

TEST(GetCanonicalPath, ResolvesLinksAndFallsBackForMissingPaths) {
  TempDir dir;
  dir.MakeDirs("real/sub");
  dir.Symlink("link", "real");
  std::string real = GetCanonicalPath(dir.Path("real")).value_or("");
  EXPECT_EQ(GetCanonicalPath(dir.Path("link/sub/..")), real);
  EXPECT_EQ(GetCanonicalPath(dir.path() + "/missing/./x/../y"), dir.path() + "/missing/y");

  ScopedWorkingDirectory cwd(dir.Path("real"));
  EXPECT_EQ(GetCanonicalPath("nothing/here"), real + "/nothing/here");
  EXPECT_EQ(GetCanonicalPath(""), real);

  EXPECT_TRUE(SamePath(dir.Path("link/sub"), "sub"));
  EXPECT_FALSE(SamePath(dir.Path("link/sub"), "."));
}

TEST(GetCanonicalPathString, ResolvesLinksAndJoinsUnderAFolder) {
  TempDir dir;
  dir.MakeDirs("real/sub");
  dir.MakeDirs("real/x");
  dir.Symlink("link", "real");
  std::string real = GetCanonicalPath(dir.Path("real")).value_or("");
  ASSERT_FALSE(real.empty());
  EXPECT_EQ(GetCanonicalPathString(dir.Path("link/sub/..")), real);
  EXPECT_EQ(JoinCanonicalPath(dir.Path("link"), "sub"), real + "/sub");
  EXPECT_EQ(JoinCanonicalPath(dir.Path("link") + "/", "sub/../x"), real + "/x");
  // A missing path is made absolute as text, links left in place.
  EXPECT_EQ(JoinCanonicalPath(dir.Path("link"), "missing/../y"), dir.Path("link/y"));
  // An absolute name replaces the folder.
  EXPECT_EQ(JoinCanonicalPath(dir.Path("link"), dir.Path("real/sub")), real + "/sub");
  EXPECT_EQ(JoinCanonicalPath("cloud:/s3/acct", "b/../c"), "cloud:/s3/acct/c");
}

TEST(IsAbsolutePath, TakesARootSlashOrACloudPath) {
  EXPECT_TRUE(IsAbsolutePath("/"));
  EXPECT_TRUE(IsAbsolutePath("/a"));
  EXPECT_FALSE(IsAbsolutePath("a/b"));
  EXPECT_FALSE(IsAbsolutePath(""));
  EXPECT_FALSE(IsAbsolutePath("Cloud:/s3"));
}

TEST(JoinPath, JoinsWithOneSlashAndLetsAnAbsoluteSecondPartWin) {
  struct Case {
    const char* a;
    const char* b;
    const char* joined;
    const char* plain;
  } cases[] = {
      {"/a/", "b", "/a/b", "/a/b"},
      {"/a", "b", "/a/b", "/a/b"},
      {"/a", "/b", "/b", "/a//b"},
      {"", "b", "b", "b"},
      {"/a", "", "/a", "/a"},
      {"a", "b/c", "a/b/c", "a/b/c"},
      {"", "", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(JoinPath(c.a, c.b), c.joined) << c.a << " + " << c.b;
    EXPECT_EQ(JoinPathPlain(c.a, c.b), c.plain) << c.a << " + " << c.b;
  }
}

TEST(GetCurrentDir, MatchesTheWorkingDirectory) {
  char expected[4096];
  ASSERT_NE(getcwd(expected, sizeof expected), nullptr);
  EXPECT_EQ(GetCurrentDir(), expected);
}

TEST(Environment, ReadsVariablesAsText) {
  setenv("ZUZA_TEST_VALUE", "v a l", 1);
  EXPECT_EQ(GetEnvString("ZUZA_TEST_VALUE"), "v a l");
  unsetenv("ZUZA_TEST_VALUE");
  EXPECT_EQ(GetEnvString("ZUZA_TEST_VALUE"), "");
}

TEST(Xattrs, SetListGetAndRemoveOnTheEntryItself) {
  TempDir dir;
  std::string path = dir.WriteFile("f", "x");
  if (!SetXattr(path, "user.zuza", "value", 5))
    GTEST_SKIP() << "no user attributes here: " << strerror(errno);
  char buffer[256];
  EXPECT_EQ(GetXattr(path, "user.zuza", nullptr, 0), 5u);
  std::optional<size_t> n = GetXattr(path, "user.zuza", buffer, sizeof buffer);
  EXPECT_EQ(std::string(buffer, n.value_or(0)), "value");
  n = ListXattrs(path, buffer, sizeof buffer);
  ASSERT_GT(n.value_or(0), 0u);
  EXPECT_NE(std::string(buffer, *n).find(std::string("user.zuza\0", 10)), std::string::npos);
  EXPECT_TRUE(RemoveXattr(path, "user.zuza"));
  EXPECT_EQ(GetXattr(path, "user.zuza", buffer, sizeof buffer), std::nullopt);
  EXPECT_FALSE(RemoveXattr(path, "user.zuza"));

  // A link is acted on itself, never its target (user attributes are not
  // allowed on links).
  std::string link = dir.Symlink("l", "f");
  EXPECT_FALSE(SetXattr(link, "user.zuza", "v", 1));
  EXPECT_EQ(GetXattr(path, "user.zuza", buffer, sizeof buffer), std::nullopt);
}

TEST(SleepMs, SleepsAtLeastTheGivenTime) {
  auto start = std::chrono::steady_clock::now();
  SleepMs(5);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(5));
  SleepMs(0);
}

TEST(ProcessFacts, OpenFileLimitAndResourceUsage) {
  struct rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  // A soft limit below the hard one, as a login shell gives (the test has
  // far fewer descriptors open).
  struct rlimit lowered = saved;
  lowered.rlim_cur = std::min<rlim_t>(saved.rlim_max, 256);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
  EXPECT_EQ(GetOpenFileLimit(), static_cast<uint64_t>(lowered.rlim_cur));
  EXPECT_EQ(RaiseOpenFileLimit(), static_cast<uint64_t>(saved.rlim_max));
  EXPECT_EQ(GetOpenFileLimit(), static_cast<uint64_t>(saved.rlim_max));
  // Already at the hard limit: nothing to raise.
  EXPECT_EQ(RaiseOpenFileLimit(), static_cast<uint64_t>(saved.rlim_max));
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);

  EXPECT_GT(GetPeakResidentSize().value_or(0), 0u);
  EXPECT_TRUE(GetUnsharedDataSize().has_value());
}

TEST(Names, FixedLocale) {
  EXPECT_EQ(GetSystemLanguageCode(), "en");
  EXPECT_EQ(GetSystemCountryCode(), "us");
}

TEST(NormalizeUnicodeString, ComposesAndDecomposes) {
  const std::string decomposed = "Cafe\xCC\x81 n\xCC\x83";  // e + U+0301, n + U+0303
  const std::string composed = "Caf\xC3\xA9 \xC3\xB1";      // U+00E9, U+00F1
  EXPECT_EQ(NormalizeUnicodeString(decomposed, true), composed);
  EXPECT_EQ(NormalizeUnicodeString(composed, true), composed);
  EXPECT_EQ(NormalizeUnicodeString(composed, false), decomposed);
  EXPECT_EQ(NormalizeUnicodeString(decomposed, false), decomposed);
  EXPECT_EQ(NormalizeUnicodeString(composed.c_str(), false), decomposed);
  EXPECT_EQ(NormalizeUnicodeString(std::string(), true), "");
  // Hangul syllables decompose into their jamo and back.
  EXPECT_EQ(NormalizeUnicodeString("\xEA\xB0\x80", false), "\xE1\x84\x80\xE1\x85\xA1");
  EXPECT_EQ(NormalizeUnicodeString("\xE1\x84\x80\xE1\x85\xA1", true), "\xEA\xB0\x80");
}

TEST(NormalizeUnicodeString, LeavesBytesThatAreNotUtf8AsTheyAre) {
  for (const std::string& bad : {std::string("a\xFF"
                                             "e\xCC\x81"),
                                 std::string("\xC0\xAF"), std::string("e\xCC")})
    for (bool compose : {true, false}) EXPECT_EQ(NormalizeUnicodeString(bad, compose), bad);
}

}  // namespace

}  // namespace zuza
