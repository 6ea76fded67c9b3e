// Which log archives a report of a time range carries, and which crash
// dumps of a folder an agent's upload carries.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "feedback/agent_logs_feedback.h"
#include "feedback/all_logs_feedback.h"
#include "support/capture_log.h"
#include "support/scoped_log_mask.h"
#include "support/temp_dir.h"

namespace zuza {
namespace {

std::string Archive(int64_t time) { return "/logs/vavo.log." + std::to_string(time) + ".zip"; }

TEST(SelectLogArchivesTest, TheRangeThenTheNearestArchiveAfterIt) {
  const std::vector<std::string> listing = {Archive(100), Archive(200), Archive(300), Archive(400), Archive(500)};
  struct Case {
    const char* name;
    int64_t start;
    int64_t end;
    std::vector<std::string> selected;
  };
  for (const Case& c : std::vector<Case>{
           {"open on both sides: all, in listing order", 0, 0, listing},
           {"from a start on", 200, 0, {Archive(200), Archive(300), Archive(400), Archive(500)}},
           {"a start between archives", 250, 0, {Archive(300), Archive(400), Archive(500)}},
           {"inside, then the one nearest after the end", 200, 300, {Archive(200), Archive(300), Archive(400)}},
           {"an end between archives", 0, 250, {Archive(100), Archive(200), Archive(300)}},
           {"a range between archives: only the next one", 210, 220, {Archive(300)}},
           {"past the last archive: none", 600, 700, {}},
           {"before the first archive: the first alone", 10, 20, {Archive(100)}},
       }) {
    EXPECT_EQ(SelectLogArchives(listing, c.start, c.end), c.selected) << c.name;
  }
}

TEST(SelectLogArchivesTest, NamesOtherThanTheLogsArchivesAreLeftOut) {
  const std::vector<std::string> listing = {
      "/logs/vavo.log.100.zip.part", "/logs/other.log.100.zip", "/logs/vavo.log..zip", "/logs/vavo.log.12a.zip",
      "/logs/vavo.log.150.zip"};
  EXPECT_EQ(SelectLogArchives(listing, 0, 0), (std::vector<std::string>{"/logs/vavo.log.150.zip"}));
}

TEST(SelectLogArchivesTest, OfTwoArchivesEquallyNearAfterTheEndTheFirstListedGoes) {
  const std::vector<std::string> listing = {"/a/vavo.log.300.zip", "/b/vavo.log.300.zip", "/a/vavo.log.200.zip"};
  EXPECT_EQ(SelectLogArchives(listing, 0, 250), (std::vector<std::string>{"/a/vavo.log.200.zip", "/a/vavo.log.300.zip"}));
}

// A file at the path, modified at the time.
void WriteModifiedAt(const std::string& path, int64_t time) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0) << path;
  ASSERT_EQ(write(fd, "dump", 4), 4);
  const timespec times[2] = {{time, 0}, {time, 0}};
  ASSERT_EQ(futimens(fd, times), 0);
  close(fd);
}

TEST(ListCrashDumpsTest, RegularDumpsModifiedWithinTheRangeEndsIncluded) {
  const TempDir dir;
  WriteModifiedAt(dir.Path("before.dmp"), 999);
  WriteModifiedAt(dir.Path("at_start.dmp"), 1000);
  WriteModifiedAt(dir.Path("inside.dmp"), 1500);
  WriteModifiedAt(dir.Path("at_end.dmp"), 2000);
  WriteModifiedAt(dir.Path("after.dmp"), 2001);
  WriteModifiedAt(dir.Path("inside.dmp.txt"), 1500);
  dir.MakeDirs("directory.dmp");
  dir.MakeDirs("sub");
  WriteModifiedAt(dir.Path("sub/nested.dmp"), 1500);
  dir.Symlink("link.dmp", dir.Path("inside.dmp"));

  struct Case {
    const char* name;
    int64_t start;
    int64_t end;
    std::vector<std::string> dumps;
  };
  for (const Case& c : std::vector<Case>{
           {"a closed range", 1000, 2000, {"at_end.dmp", "at_start.dmp", "inside.dmp"}},
           {"an end of 0 is open", 1500, 0, {"after.dmp", "at_end.dmp", "inside.dmp"}},
           {"everything", 0, 0, {"after.dmp", "at_end.dmp", "at_start.dmp", "before.dmp", "inside.dmp"}},
       }) {
    std::vector<std::string> names;
    for (const std::string& path : ListCrashDumps(dir.path(), c.start, c.end)) {
      EXPECT_EQ(path.rfind(dir.path() + "/", 0), 0u) << c.name << ": a full path, " << path;
      names.push_back(path.substr(path.rfind('/') + 1));
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, c.dumps) << c.name;
  }
}

TEST(ListCrashDumpsTest, AFolderThatCannotBeListedGivesNoneAndIsLogged) {
  const TempDir dir;
  ScopedLogMask mask(kLogFeedback);
  CaptureLog log;
  EXPECT_TRUE(ListCrashDumps(dir.Path("missing"), 0, 0).empty());
  EXPECT_TRUE(log.Contains("FEEDBACK: file " + dir.Path("missing") + " err: 2")) << log.Lines().size();
}

}  // namespace
}  // namespace zuza
