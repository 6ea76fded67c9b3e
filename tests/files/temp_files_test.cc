#include "files/temp_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/strfmt.h"
#include "support/capture_log.h"
#include "support/file_checks.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace zuza {

namespace {

// The counter of a name made in the directory, checking the name's form.
unsigned CounterOf(const std::string& name, const std::string& directory, const std::string& extension) {
  std::string prefix = directory + "/" + FormatString("%08x-", static_cast<unsigned>(getpid()));
  EXPECT_EQ(name.substr(0, prefix.size()), prefix);
  std::string rest = name.substr(std::min(prefix.size(), name.size()));
  size_t dot = rest.find('.');
  std::string counter = rest.substr(0, dot);
  EXPECT_GE(counter.size(), 4u) << name;
  EXPECT_EQ(counter.find_first_not_of("0123456789abcdef"), std::string::npos) << name;
  EXPECT_EQ(dot == std::string::npos ? "" : rest.substr(dot + 1), extension) << name;
  return static_cast<unsigned>(std::stoul(counter, nullptr, 16));
}

TEST(TempPath, FromTmpdirWithoutOneTrailingSlash) {
  struct Case {
    const char* tmpdir;
    const char* path;
  };
  const Case cases[] = {
      {nullptr, "/tmp"}, {"/var/tmp/", "/var/tmp"}, {"/var/tmp", "/var/tmp"}, {"/a//", "/a/"}, {"/", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    ScopedEnv tmp("TMPDIR", c.tmpdir);
    EXPECT_EQ(GetTempPath(), c.path) << (c.tmpdir ? c.tmpdir : "unset");
  }
}

TEST(GetTempFileName, CreatesNewPrivateFilesUnderTmpdir) {
  TempDir dir;
  ScopedEnv tmp("TMPDIR", (dir.path() + "/").c_str());
  ScopedUmask mask(0);

  std::optional<std::string> first = GetTempFileName("");
  ASSERT_TRUE(first.has_value());
  unsigned counter = CounterOf(*first, dir.path(), "zel");
  EXPECT_EQ(ContentsOf(*first), "");
  EXPECT_EQ(ModeOf(*first), 0600);

  std::optional<std::string> second = GetTempFileName("part");
  ASSERT_TRUE(second.has_value());
  EXPECT_GT(CounterOf(*second, dir.path(), "part"), counter);
}

TEST(MakeTempFileName, PassesOverTakenNamesAndPlantedLinks) {
  TempDir dir;
  std::optional<std::string> probe = MakeTempFileName(dir.path(), "x");
  ASSERT_TRUE(probe.has_value());
  unsigned counter = CounterOf(*probe, dir.path(), "x");
  std::string pid = FormatString("%08x", static_cast<unsigned>(getpid()));
  // Nothing else in this process makes temporary names meanwhile, so the
  // next two names are known.
  std::string taken = dir.WriteFile(FormatString("%s-%04x.x", pid.c_str(), counter + 1), "someone's");
  std::string link = dir.Symlink(FormatString("%s-%04x.x", pid.c_str(), counter + 2), dir.Path("victim"));

  std::optional<std::string> made = MakeTempFileName(dir.path(), "x");
  ASSERT_TRUE(made.has_value());
  EXPECT_EQ(CounterOf(*made, dir.path(), "x"), counter + 3);
  EXPECT_EQ(ContentsOf(taken), "someone's");
  EXPECT_FALSE(EntryExists(dir.Path("victim")));
}

TEST(MakeTempFileName, ThreadsAtOnceAreEachHandedAFileOfTheirOwn) {
  TempDir dir;
  constexpr int kThreads = 4;
  constexpr int kNamesEach = 50;
  std::vector<std::vector<std::string>> names(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&dir, &names, t] {
      for (int i = 0; i < kNamesEach; ++i) names[t].push_back(MakeTempFileName(dir.path(), "x").value_or(""));
    });
  }
  for (std::thread& thread : threads) thread.join();
  std::set<std::string> distinct;
  for (const auto& list : names) distinct.insert(list.begin(), list.end());
  EXPECT_EQ(distinct.size(), static_cast<size_t>(kThreads * kNamesEach));
  EXPECT_EQ(distinct.count(""), 0u);
}

TEST(MakeTempFileName, StopsWhenTheDirectoryCannotTakeFiles) {
  TempDir dir;
  errno = 0;
  EXPECT_FALSE(MakeTempFileName(dir.Path("missing"), "x").has_value());
  EXPECT_EQ(errno, ENOENT);
}

TEST(GetTempFileName, AnEmptyTemporaryDirectoryIsLogged) {
  ScopedEnv tmp("TMPDIR", "/");
  CaptureLog log;
  EXPECT_FALSE(GetTempFileName("x").has_value());
  EXPECT_TRUE(log.Contains("GetTempFileName: GetTempPath failed with error "));
}

}  // namespace

}  // namespace zuza
