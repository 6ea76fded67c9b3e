#include "util/posix/util_posix.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "support/c_string.h"
#include "support/capture_log.h"
#include "support/file_checks.h"
#include "support/system_files_root.h"
#include "support/temp_dir.h"

namespace {

// Runs a test inside a directory and returns to the previous one.
class ScopedWorkingDirectory {
 public:
  explicit ScopedWorkingDirectory(const std::string& path) : previous_(TakeCString(GetCurrentDir())) {
    EXPECT_EQ(chdir(path.c_str()), 0);
  }
  ~ScopedWorkingDirectory() { EXPECT_EQ(chdir(previous_.c_str()), 0); }

 private:
  std::string previous_;
};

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

TEST(WriteWholeFile, FailsWhenTheFileCannotBeCreated) {
  TempDir dir;
  CaptureLog log;
  EXPECT_FALSE(WriteWholeFile(dir.Path("missing/f").c_str(), "x", 1));
  EXPECT_TRUE(log.Contains("Can't open file " + dir.Path("missing/f")));
  EXPECT_FALSE(WriteWholeFileShared(dir.Path("missing/f").c_str(), "x", 1));
}

TEST(ReadFdChecked, TellsAFullReadFromAnEarlyEndAndFromAFailure) {
  TempDir dir;
  std::string path = dir.WriteFile("f", "12345");
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_NE(fd, -1);
  char buffer[10];
  EXPECT_EQ(ReadFdChecked(fd, buffer, 3), 0);
  EXPECT_EQ(ReadFdChecked(fd, buffer, 3), 2);  // only "45" was left
  close(fd);
  EXPECT_EQ(ReadFdChecked(fd, buffer, 3), EBADF);
}

TEST(WriteFdAll, WritesEverythingOrGivesTheError) {
  TempDir dir;
  std::string path = dir.Path("f");
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_NE(fd, -1);
  EXPECT_EQ(WriteFdAll(fd, "abcdef", 6), 0);
  close(fd);
  EXPECT_EQ(ContentsOf(path), "abcdef");
  EXPECT_EQ(WriteFdAll(fd, "x", 1), EBADF);
}

TEST(GetFileSizeOf, StoresTheSizeOrMinusOne) {
  TempDir dir;
  std::string path = dir.WriteFile("f", std::string(4097, 'x'));
  int64_t size = 0;
  EXPECT_TRUE(GetFileSizeOf(path.c_str(), &size));
  EXPECT_EQ(size, 4097);
  EXPECT_FALSE(GetFileSizeOf(dir.Path("missing").c_str(), &size));
  EXPECT_EQ(size, -1);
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
  EXPECT_EQ(GetMaxFileSize(dir.Path("missing").c_str()), -2);
  struct rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  if (saved.rlim_cur == RLIM_INFINITY) {
    EXPECT_EQ(GetMaxFileSize(dir.path().c_str()), -2);
  }
  struct rlimit lowered = saved;
  lowered.rlim_cur = 1000000;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &lowered), 0);
  EXPECT_EQ(GetMaxFileSize(dir.path().c_str()), 1000000);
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
  // A local directory named like the cloud root must not be found either.
  ASSERT_EQ(mkdir("cloud:", 0755), 0);
  ASSERT_EQ(symlink("/etc", "cloud:/s3"), 0);

  EXPECT_TRUE(CreateDirectoryRecursive("cloud:/s3/acct/bucket/new/dir/"));
  EXPECT_FALSE(Exists(dir.path() + "/cloud:/s3/acct"));
  EXPECT_FALSE(Exists(dir.path() + "/cloud:/new"));

  EXPECT_TRUE(IsAbsolutePath("cloud:/s3/acct/bucket"));
  EXPECT_TRUE(IsAbsolutePath("cloud:x"));
  EXPECT_EQ(TakeCString(MakeAbsolutePath("cloud://s3/acct/bucket/a/./b/../c/")),
            "cloud:/s3/acct/bucket/a/c/");
  EXPECT_EQ(TakeCString(MakeAbsolutePath("cloud:../s3/a")), "cloud:/s3/a");
  EXPECT_EQ(TakeCString(GetCanonicalPath("cloud:/s3/acct/bucket")), "cloud:/s3/acct/bucket");
  EXPECT_EQ(TakeCString(GetCanonicalPath("cloud:/s3/../s3/x")), "cloud:/s3/x");
  EXPECT_EQ(TakeCString(GetCanonicalPath("cloud:")), "cloud:/");
  EXPECT_EQ(TakeCString(JoinPath("/local", "cloud:/s3/a/b")), "cloud:/s3/a/b");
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
  for (const Case& c : cases) EXPECT_EQ(TakeCString(MakeAbsolutePath(c.path)), c.expected) << c.path;
  EXPECT_EQ(MakeAbsolutePath(nullptr), nullptr);
}

TEST(MakeAbsolutePath, PlacesRelativePathsUnderTheWorkingDirectory) {
  TempDir dir;
  dir.MakeDirs("home/u");
  std::string home = dir.Path("home/u");
  ScopedWorkingDirectory cwd(home);
  std::string here = TakeCString(GetCurrentDir());
  EXPECT_EQ(TakeCString(MakeAbsolutePath("x/../y")), here + "/y");
  EXPECT_EQ(TakeCString(MakeAbsolutePath("x/")), here + "/x/");
  EXPECT_EQ(TakeCString(MakeAbsolutePath("")), here);
  EXPECT_EQ(TakeCString(MakeAbsolutePath("../..")), here.substr(0, here.rfind("/home/u")));
}

TEST(GetCanonicalPath, ResolvesLinksAndFallsBackForMissingPaths) {
  TempDir dir;
  dir.MakeDirs("real/sub");
  dir.Symlink("link", "real");
  std::string real = TakeCString(GetCanonicalPath(dir.Path("real").c_str()));
  EXPECT_EQ(TakeCString(GetCanonicalPath(dir.Path("link/sub/..").c_str())), real);
  EXPECT_EQ(TakeCString(GetCanonicalPath((dir.path() + "/missing/./x/../y").c_str())),
            dir.path() + "/missing/y");

  ScopedWorkingDirectory cwd(dir.Path("real"));
  EXPECT_EQ(TakeCString(GetCanonicalPath("nothing/here")), real + "/nothing/here");
  EXPECT_EQ(TakeCString(GetCanonicalPath(nullptr)), real);

  EXPECT_TRUE(SamePath(dir.Path("link/sub").c_str(), "sub"));
  EXPECT_FALSE(SamePath(dir.Path("link/sub").c_str(), "."));
}

TEST(IsAbsolutePath, TakesARootSlashOrACloudPath) {
  EXPECT_TRUE(IsAbsolutePath("/"));
  EXPECT_TRUE(IsAbsolutePath("/a"));
  EXPECT_FALSE(IsAbsolutePath("a/b"));
  EXPECT_FALSE(IsAbsolutePath(""));
  EXPECT_FALSE(IsAbsolutePath("Cloud:/s3"));
  EXPECT_FALSE(IsAbsolutePath(nullptr));
}

TEST(JoinPath, JoinsWithOneSlashAndLetsAnAbsoluteSecondPartWin) {
  struct Case {
    const char* a;
    const char* b;
    const char* joined;
    const char* plain;
  } cases[] = {
      {"/a/", "b", "/a/b", "/a/b"}, {"/a", "b", "/a/b", "/a/b"},    {"/a", "/b", "/b", "/a//b"},
      {"", "b", "b", "b"},          {nullptr, "b", "b", "b"},       {"/a", "", "/a", "/a"},
      {"/a", nullptr, "/a", "/a"},  {"a", "b/c", "a/b/c", "a/b/c"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TakeCString(JoinPath(c.a, c.b)), c.joined)
        << (c.a ? c.a : "null") << " + " << (c.b ? c.b : "null");
    EXPECT_EQ(TakeCString(JoinPathPlain(c.a, c.b)), c.plain)
        << (c.a ? c.a : "null") << " + " << (c.b ? c.b : "null");
  }
  EXPECT_EQ(JoinPath(nullptr, nullptr), nullptr);
}

TEST(GetCurrentDir, MatchesTheWorkingDirectory) {
  char expected[4096];
  ASSERT_NE(getcwd(expected, sizeof expected), nullptr);
  EXPECT_EQ(TakeCString(GetCurrentDir()), expected);
}

TEST(GetExecutablePathInto, CopiesTheLinkTargetAndCutsWhatDoesNotFit) {
  TempDir root;
  root.MakeDirs("proc/self");
  const std::string target = "/opt/zuza/bin/zuza";
  root.Symlink("proc/self/exe", target);
  ScopedSystemFilesRoot system(root.path());

  char buffer[64];
  errno = 0;
  EXPECT_EQ(GetExecutablePathInto(nullptr, buffer, sizeof buffer), target.size());
  EXPECT_EQ(std::string(buffer), target);
  EXPECT_EQ(errno, 0);

  int exact = static_cast<int>(target.size());
  EXPECT_EQ(GetExecutablePathInto(nullptr, buffer, exact), target.size());
  EXPECT_EQ(errno, ENOBUFS);
  EXPECT_EQ(std::string(buffer), target.substr(0, target.size() - 1));

  CaptureLog log;
  int module = 0;
  EXPECT_EQ(GetExecutablePathInto(&module, buffer, sizeof buffer), 0u);
  EXPECT_EQ(errno, ENOSYS);
  EXPECT_TRUE(log.Contains("assert failed util/posix/util_posix.cc:"));

  unlink(root.Path("proc/self/exe").c_str());
  EXPECT_EQ(GetExecutablePathInto(nullptr, buffer, sizeof buffer), 0u);
}

TEST(GetExecutablePathIntoDeathTest, RefusesBuffersBeyondTheStackLimit) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  char buffer[8];
  EXPECT_DEATH(GetExecutablePathInto(nullptr, buffer, 250000), "assert failed");
  EXPECT_DEATH(GetExecutablePathInto(nullptr, buffer, -1), "assert failed");
}

TEST(Environment, ReadsVariablesAndCStringsAsText) {
  setenv("ZUZA_TEST_VALUE", "v a l", 1);
  EXPECT_EQ(GetEnvString("ZUZA_TEST_VALUE"), "v a l");
  unsetenv("ZUZA_TEST_VALUE");
  EXPECT_EQ(GetEnvString("ZUZA_TEST_VALUE"), "");
  EXPECT_EQ(StringFromCString(nullptr), "");
  EXPECT_EQ(StringFromCString("x"), "x");
}

TEST(BaseNameDup, TakesThePartAfterTheLastSlash) {
  EXPECT_EQ(TakeCString(BaseNameDup("/a/b/c.txt")), "c.txt");
  EXPECT_EQ(TakeCString(BaseNameDup("c.txt")), "c.txt");
  EXPECT_EQ(TakeCString(BaseNameDup("/a/")), "");
}

TEST(Xattrs, SetListGetAndRemoveOnTheEntryItself) {
  TempDir dir;
  std::string path = dir.WriteFile("f", "x");
  if (SetXattr(path, "user.zuza", "value", 5) != 0)
    GTEST_SKIP() << "no user attributes here: " << strerror(errno);
  char buffer[256];
  ssize_t n = GetXattr(path, "user.zuza", buffer, sizeof buffer);
  EXPECT_EQ(std::string(buffer, n > 0 ? static_cast<size_t>(n) : 0), "value");
  n = ListXattrs(path, buffer, sizeof buffer);
  ASSERT_GT(n, 0);
  EXPECT_NE(std::string(buffer, static_cast<size_t>(n)).find(std::string("user.zuza\0", 10)),
            std::string::npos);
  EXPECT_EQ(RemoveXattr(path, "user.zuza"), 0);
  EXPECT_EQ(GetXattr(path, "user.zuza", buffer, sizeof buffer), -1);
  EXPECT_EQ(RemoveXattr(path, "user.zuza"), -1);

  // A link is acted on itself, never its target (user attributes are not
  // allowed on links).
  std::string link = dir.Symlink("l", "f");
  EXPECT_EQ(SetXattr(link, "user.zuza", "v", 1), -1);
  EXPECT_EQ(GetXattr(path, "user.zuza", buffer, sizeof buffer), -1);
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
  int64_t expected = saved.rlim_max < 8192 ? static_cast<int64_t>(saved.rlim_max) : 8192;
  EXPECT_EQ(RaiseOpenFileLimit(), expected);
  struct rlimit now;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &now), 0);
  EXPECT_EQ(static_cast<int64_t>(now.rlim_cur), expected);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);

  EXPECT_GT(GetPeakResidentSize(), 0);
  EXPECT_GE(GetUnsharedDataSize(), 0);
}

TEST(Names, FixedLocaleAndTheHostName) {
  EXPECT_EQ(GetSystemLanguageCode(), "en");
  EXPECT_EQ(GetSystemCountryCode(), "us");
  char host[256] = {};
  ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
  EXPECT_EQ(GetHostNameOrUnknown(), host);
}

TEST(NormalizeUnicodeString, ComposesAndDecomposes) {
  const std::string decomposed = "Cafe\xCC\x81 n\xCC\x83";  // e + U+0301, n + U+0303
  const std::string composed = "Caf\xC3\xA9 \xC3\xB1";      // U+00E9, U+00F1
  EXPECT_EQ(NormalizeUnicodeString(decomposed, true), composed);
  EXPECT_EQ(NormalizeUnicodeString(composed, true), composed);
  EXPECT_EQ(NormalizeUnicodeString(composed, false), decomposed);
  EXPECT_EQ(NormalizeUnicodeString(decomposed, false), decomposed);
  EXPECT_EQ(NormalizeUnicodeString(composed.c_str(), false), decomposed);
  EXPECT_EQ(NormalizeUnicodeString(static_cast<const char*>(nullptr), true), "");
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
