// Places of a folder: a path on disk tied to its entry and its folder's
// entry, by name and by name on disk.

#include <gtest/gtest.h>

#include <string>

#include "entries/vavo_file_entry.h"
#include "file_jobs/file_location.h"
#include "files/path_vector.h"
#include "files/vavo_file_info.h"
#include "files_controller/entry_helpers_fixture.h"
#include "files_controller/vavo_files_controller.h"

namespace zuza {

namespace {

class FileLocationTest : public EntryHelpersTest {
 protected:
  FileLocationTest() {
    a_ = Add("a", EntryType::kFolder);
    b_ = Add("a/b", EntryType::kFolder);
    c_ = Add("a/b/c");
    top_ = Add("top");
  }

  std::string OnDisk(const std::string& relative) const { return dir_.path() + "/" + relative; }

  // The path of the found entry, or "-".
  static std::string Found(const VavoFileEntry* entry) { return entry ? entry->GetPath() : "-"; }

  VavoFileEntry* a_;
  VavoFileEntry* b_;
  VavoFileEntry* c_;
  VavoFileEntry* top_;
};

TEST_F(FileLocationTest, APathFindsItsEntryAndItsFolders) {
  struct Case {
    const char* relative;
    const char* entry;
    const char* parent;
  };
  const Case cases[] = {
      {"a/b/c", "a/b/c", "a/b"},   {"a/b", "a/b", "a"},
      {"a/b/missing", "-", "a/b"}, {"a/unknown/c", "-", "-"},  // under an unknown folder, neither
      {"unknown/c", "-", "-"},     {"top", "top", "-"},        // directly under the root: no folder entry
      {"a/b/c/d", "-", "a/b/c"},                               // below a file: the file has no children
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.relative);
    const FileLocation location(OnDisk(c.relative), *controller_);
    EXPECT_EQ(location.path, OnDisk(c.relative));
    EXPECT_EQ(location.pathVector.ToString(), c.relative);
    EXPECT_EQ(Found(location.entry), c.entry);
    EXPECT_EQ(Found(location.parentEntry), c.parent);
    EXPECT_FALSE(location.fileInfo.has_value());
  }
  // The root itself carries no entry.
  const FileLocation root(dir_.path(), *controller_);
  EXPECT_TRUE(root.pathVector.tokens.empty());
  EXPECT_EQ(root.entry, nullptr);
  EXPECT_EQ(root.parentEntry, nullptr);
}

TEST_F(FileLocationTest, NamesOnDiskAreFollowedWhereTheTreeKeepsThem) {
  c_->SetNameOnDisk("c (1)");
  b_->SetNameOnDisk("B");
  struct Case {
    const char* relative;
    bool match_names_on_disk;
    const char* entry;
    const char* parent;
  };
  const Case cases[] = {
      {"a/B/c (1)", true, "a/b/c", "a/b"},
      {"a/B/c", true, "-", "a/b"},  // the name is taken on disk by another spelling
      {"a/b/c (1)", false, "a/b/c", "a/b"},
      {"a/B/c (1)", false, "-", "-"},  // the folder by its synchronised name only
      {"a/b/c (1)", true, "-", "-"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.relative << " on disk " << c.match_names_on_disk);
    const VavoFileInfo info = GetVavoFileInfo(OnDisk(c.relative), 1);
    const FileLocation location =
        FileLocation::FileLocationFromInfoAndPath(info, c.relative, *controller_, c.match_names_on_disk);
    EXPECT_EQ(location.path, OnDisk(c.relative));
    EXPECT_EQ(Found(location.entry), c.entry);
    EXPECT_EQ(Found(location.parentEntry), c.parent);
    ASSERT_TRUE(location.fileInfo.has_value());
    EXPECT_EQ(location.fileInfo->GetPath(), info.GetPath());
  }
}

TEST_F(FileLocationTest, AnEntryBoundToAnAbsolutePathIsFoundByItsName) {
  c_->SetNameOnDisk("/elsewhere/c.bin");
  EXPECT_EQ(FileLocation(OnDisk("a/b/c"), *controller_).entry, c_);
}

TEST_F(FileLocationTest, AnEntryGivesItsPlaceOnDiskWithoutALookUp) {
  b_->SetNameOnDisk("B");
  const FileLocation location = FileLocation::FileLocationFromEntry(c_, *controller_);
  EXPECT_EQ(location.path, OnDisk("a/B/c"));
  EXPECT_EQ(location.pathVector.ToString(), "a/B/c");
  EXPECT_EQ(location.entry, c_);
  EXPECT_EQ(location.parentEntry, b_);
  EXPECT_FALSE(location.fileInfo.has_value());

  const FileLocation top = FileLocation::FileLocationFromEntry(top_, *controller_);
  EXPECT_EQ(top.parentEntry, nullptr);

  const FileLocation none = FileLocation::FileLocationFromEntry(nullptr, *controller_);
  EXPECT_TRUE(none.path.empty());
  EXPECT_TRUE(none.pathVector.tokens.empty());
  EXPECT_EQ(none.entry, nullptr);
}

TEST_F(FileLocationTest, TheFileInformationIsKeptOrReadAgain) {
  dir_.MakeDirs("a/b");
  const std::string path = dir_.WriteFile("a/b/c", "12345");
  const VavoFileInfo before = GetVavoFileInfo(path, 1);

  FileLocation location = FileLocation::FileLocationFromInfo(before, *controller_);
  EXPECT_EQ(location.entry, c_);
  EXPECT_EQ(location.parentEntry, b_);
  ASSERT_TRUE(location.fileInfo.has_value());
  EXPECT_EQ(location.fileInfo->GetSize(), 5);

  dir_.WriteFile("a/b/c", "1234567");
  location.LoadFileInfo(1);
  EXPECT_EQ(location.fileInfo->GetSize(), 7);
  EXPECT_EQ(before.GetSize(), 5);  // the given information is not changed

  const FileLocation with_info = FileLocation::FileLocationFromEntryAndInfo(before, c_, *controller_);
  EXPECT_EQ(with_info.entry, c_);
  ASSERT_TRUE(with_info.fileInfo.has_value());
  EXPECT_EQ(with_info.fileInfo->GetSize(), 5);
}

}  // namespace

}  // namespace zuza
