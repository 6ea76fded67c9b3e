#include "files/folder_location.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/util_posix.h"
#include "support/scoped_working_directory.h"
#include "support/temp_dir.h"

namespace zuza {

namespace {

// A directory data/folder, a link "via" to data, and a link data/pending to
// data/made, which is not made; relative paths start in the temporary
// directory.
class FolderLocationTest : public testing::Test {
 protected:
  FolderLocationTest() {
    dir_.MakeDirs("data/folder");
    dir_.Symlink("via", dir_.Path("data"));
    dir_.Symlink("data/pending", dir_.Path("data/made"));
  }

  TempDir dir_;
  const std::string real_ = std::filesystem::canonical(dir_.path()).string();
  ScopedWorkingDirectory cwd_{dir_.path()};
};

// Every spelling of one directory makes the one location the folder and
// its checks compare.
TEST_F(FolderLocationTest, EverySpellingOfADirectoryIsOneLocation) {
  const std::string spellings[] = {
      dir_.Path("data/folder"),
      dir_.Path("data//folder/"),
      dir_.Path("via/folder"),
      dir_.Path("data/./folder"),
      "data/folder",
      "via/folder/",
  };
  for (const std::string& spelling : spellings)
    EXPECT_EQ(FolderLocation(spelling).GetPath(), real_ + "/data/folder") << spelling;
  EXPECT_EQ(FolderLocation("").GetPath(), "");
  EXPECT_EQ(FolderLocation("cloud://s3/acct/bucket//").GetPath(), "cloud://s3/acct/bucket");
}

// A folder path through a link to a directory not made yet leads elsewhere
// once the directory exists: the location settles on where it was made,
// from the path as asked.
TEST_F(FolderLocationTest, SettlesOnTheDirectoryMadeForIt) {
  FolderLocation location("data//pending/");
  const std::string before = location.GetPath();
  ASSERT_TRUE(CreateDirectoryRecursive(dir_.Path("data/made/").c_str()));
  location.Settle();
  EXPECT_EQ(location.GetPath(), real_ + "/data/made");
  EXPECT_NE(before, location.GetPath());
}

// Rules that refuse one path and send every other under a root; they note
// what they were asked.
class RecordingRules final : public FolderPathRules {
 public:
  explicit RecordingRules(std::string root, std::string refused) : root_(std::move(root)), refused_(std::move(refused)) {}
  bool ValidateFolderPath(std::string_view path, FolderPathPurpose purpose, std::string* leads_to) const override {
    asked.push_back({std::string(path), purpose});
    if (leads_to) *leads_to = path.starts_with("/") ? std::string(path) : root_ + "/" + std::string(path);
    return path != refused_;
  }
  struct Question {
    std::string path;
    FolderPathPurpose purpose;
    bool operator==(const Question&) const = default;
  };
  mutable std::vector<Question> asked;

 private:
  std::string root_;
  std::string refused_;
};

// A new folder's location is judged once, on its canonical path, for what
// the folder does there: be at a directory that exists (a virtual folder at
// whatever is there), else make the one the rules lead to. The verdict
// holds for that purpose only.
TEST_F(FolderLocationTest, ANewFolderIsJudgedOnceForWhatItDoesThere) {
  const std::string folder = real_ + "/data/folder";
  const std::string missing = real_ + "/data/missing";
  struct Case {
    std::string spelling;
    bool virtual_folder;
    std::string refused;
    FolderPathPurpose judged;
    bool permitted;
  };
  const Case cases[] = {
      {dir_.Path("via/folder"), false, "", FolderPathPurpose::kLocation, true},
      {dir_.Path("via/folder"), false, folder, FolderPathPurpose::kLocation, false},
      {dir_.Path("data//missing/"), false, "", FolderPathPurpose::kCreate, true},
      {dir_.Path("data//missing/"), false, missing, FolderPathPurpose::kCreate, false},
      {dir_.Path("data/missing"), true, "", FolderPathPurpose::kLocation, true},
  };
  for (const Case& c : cases) {
    const RecordingRules rules("/root", c.refused);
    const FolderLocation location = FolderLocation::ForNewFolder(c.spelling, c.virtual_folder, rules);
    const std::string canonical = FolderLocation(c.spelling).GetPath();
    EXPECT_EQ(rules.asked, (std::vector<RecordingRules::Question>{{canonical, c.judged}})) << c.spelling;
    EXPECT_EQ(location.GetPath(), canonical) << c.spelling;
    EXPECT_EQ(location.GetTarget(), canonical) << c.spelling;
    EXPECT_EQ(location.Permits(c.judged), c.permitted) << c.spelling;
    const FolderPathPurpose other =
        c.judged == FolderPathPurpose::kCreate ? FolderPathPurpose::kLocation : FolderPathPurpose::kCreate;
    EXPECT_FALSE(location.Permits(other)) << c.spelling << ": judged for one purpose only";
  }
  // Under no rules every purpose passes, and the directory is the path's.
  const FolderLocation free(dir_.Path("data//missing/"));
  EXPECT_TRUE(free.Permits(FolderPathPurpose::kLocation));
  EXPECT_TRUE(free.Permits(FolderPathPurpose::kCreate));
  EXPECT_EQ(free.GetTarget(), free.GetPath());
}

// A move goes where the rules lead the path as asked (a relative one under
// their root, a cloud path as it is), judged there as a folder's location;
// the path as asked stays the folder's pretty path.
TEST_F(FolderLocationTest, AMoveGoesWhereTheRulesLeadThePathAsAsked) {
  const std::string root = real_ + "/data";
  struct Case {
    std::string asked;
    std::string refused;
    std::string target;
    bool permitted;
  };
  const Case cases[] = {
      {"folder", "", root + "/folder", true},
      {"folder", "folder", root + "/folder", false},
      {dir_.Path("via/folder"), "", dir_.Path("via/folder"), true},
      {"cloud://s3/acct/bucket/", "", "cloud://s3/acct/bucket/", true},
  };
  for (const Case& c : cases) {
    const RecordingRules rules(root, c.refused);
    const FolderLocation location = FolderLocation::ForMove(c.asked, &rules);
    ASSERT_EQ(rules.asked.size(), 1u) << c.asked;
    EXPECT_EQ(rules.asked[0], (RecordingRules::Question{c.asked, FolderPathPurpose::kLocation})) << c.asked;
    EXPECT_EQ(location.GetRequested(), c.asked);
    EXPECT_EQ(location.GetTarget(), c.target);
    EXPECT_EQ(location.GetPath(), FolderLocation(c.target).GetPath()) << c.asked;
    EXPECT_EQ(location.Permits(FolderPathPurpose::kLocation), c.permitted) << c.asked;
  }
  // Without rules the path leads where it says, read from the working
  // directory.
  const FolderLocation unjudged = FolderLocation::ForMove("data/folder", nullptr);
  EXPECT_EQ(unjudged.GetTarget(), "data/folder");
  EXPECT_EQ(unjudged.GetPath(), real_ + "/data/folder");
  EXPECT_TRUE(unjudged.Permits(FolderPathPurpose::kLocation));
}

// A move into a directory not made yet settles on the made one, from where
// the rules led the path.
TEST_F(FolderLocationTest, AMoveSettlesOnTheDirectoryMadeWhereTheRulesLed) {
  const RecordingRules rules(real_ + "/data", "");
  FolderLocation location = FolderLocation::ForMove("pending", &rules);
  ASSERT_TRUE(CreateDirectoryRecursive(dir_.Path("data/made/").c_str()));
  location.Settle();
  EXPECT_EQ(location.GetPath(), real_ + "/data/made");
  EXPECT_EQ(location.GetRequested(), "pending");
}

}  // namespace

}  // namespace zuza
