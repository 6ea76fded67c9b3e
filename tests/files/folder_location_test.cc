#include "files/folder_location.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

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

}  // namespace

}  // namespace zuza
