#include "files/directory_iterator.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <map>
#include <string>
#include <vector>

#include "files/directory_enum_impl.h"
#include "files/vavo_file_info.h"
#include "support/capture_log.h"
#include "support/temp_dir.h"

namespace zuza {

namespace {

// One walk, as callers write it: the error element ends it.
struct Walk {
  std::map<std::string, DirectoryEntryType> entries;
  std::vector<int32_t> errors;
};

Walk WalkFolder(const std::string& path, RootSymlink link = RootSymlink::kFollow) {
  Walk walk;
  for (DirectoryIterator it(path, link); !it.AtEnd(); it.Next()) {
    if (it->GetError() != 0) {
      walk.errors.push_back(it->GetError());
      EXPECT_EQ(it->GetEntry(), nullptr);
      continue;
    }
    // The record is the very entry the name and type come from.
    const auto* record = static_cast<const dirent*>(it->GetEntry());
    EXPECT_EQ(it->GetName(), record->d_name);
    EXPECT_TRUE(walk.entries.emplace(it->GetName(), it->GetEntryType()).second) << it->GetName();
  }
  return walk;
}

TEST(DirectoryIterator, EndsAtOnceOrWithOneErrorElement) {
  TempDir dir;
  dir.MakeDirs("empty");
  const std::string file = dir.WriteFile("file", "x");
  struct Case {
    std::string path;
    std::vector<int32_t> errors;
  };
  const Case cases[] = {
      {dir.Path("empty"), {}},
      {dir.Path("missing"), {ENOENT}},
      {file, {ENOTDIR}},
      {"", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    Walk walk = WalkFolder(c.path);
    EXPECT_TRUE(walk.entries.empty());
    EXPECT_EQ(walk.errors, c.errors);
  }
}

TEST(DirectoryIterator, ListsEveryKindWithTheTypeOfTheListing) {
  TempDir dir;
  dir.WriteFile("file", "x");
  dir.MakeDirs("folder/below");
  dir.Symlink("to_folder", dir.Path("folder"));
  dir.Symlink("dangling", dir.Path("nothing"));
  ASSERT_EQ(mkfifo(dir.Path("fifo").c_str(), 0600), 0);
  dir.WriteFile("caf\xc3\xa9", "");
  dir.WriteFile("bad\xc3\x28", "");

  Walk walk = WalkFolder(dir.path());
  const std::map<std::string, DirectoryEntryType> expected = {
      {"file", DirectoryEntryType::kFile},         {"folder", DirectoryEntryType::kDirectory},
      {"to_folder", DirectoryEntryType::kSymlink}, {"dangling", DirectoryEntryType::kSymlink},
      {"fifo", DirectoryEntryType::kUnknown},      {"caf\xc3\xa9", DirectoryEntryType::kFile},
  };
  EXPECT_EQ(walk.entries, expected);
  EXPECT_TRUE(walk.errors.empty());
}

// A name that is not valid UTF-8 is never listed, and so never indexed: the
// listing says so once for each such path, however often its folder is
// listed again.
TEST(DirectoryIterator, ANameThatIsNotUtf8IsLeftOutAndLoggedOncePerPath) {
  TempDir dir;
  dir.WriteFile("good", "");
  dir.WriteFile("bad\xc3\x28", "");
  dir.MakeDirs("sub");
  dir.WriteFile("sub/worse\xff\xfe", "");
  auto skipped = [](const CaptureLog& log) {
    std::vector<std::string> found;
    for (const std::string& line : log.Lines()) {
      const size_t at = line.find("VavoFolderScanner: Skiping file '");
      if (at != std::string::npos) found.push_back(line.substr(at));
    }
    return found;
  };
  const std::string text = "' with invalid UTF8 file name";
  CaptureLog log;
  for (int pass = 0; pass < 3; ++pass) {
    EXPECT_EQ(WalkFolder(dir.path()).entries,
              (std::map<std::string, DirectoryEntryType>{{"good", DirectoryEntryType::kFile},
                                                         {"sub", DirectoryEntryType::kDirectory}}));
    EXPECT_TRUE(WalkFolder(dir.Path("sub")).entries.empty());
  }
  EXPECT_EQ(skipped(log), (std::vector<std::string>{
                              "VavoFolderScanner: Skiping file '" + dir.Path("bad\xc3\x28") + text,
                              "VavoFolderScanner: Skiping file '" + dir.Path("sub/worse\xff\xfe") + text,
                          }));
}

TEST(DirectoryIterator, AFolderReachedThroughALinkIsListedOnlyWhenLinksAreFollowed) {
  TempDir dir;
  dir.MakeDirs("folder");
  dir.WriteFile("folder/inside", "");
  dir.Symlink("to_folder", dir.Path("folder"));
  dir.Symlink("to_link", dir.Path("to_folder"));
  const std::map<std::string, DirectoryEntryType> inside = {{"inside", DirectoryEntryType::kFile}};
  EXPECT_EQ(WalkFolder(dir.Path("to_folder")).entries, inside);
  EXPECT_EQ(WalkFolder(dir.Path("folder"), RootSymlink::kRefuse).entries, inside);
  for (const char* link : {"to_folder", "to_link"}) {
    Walk walk = WalkFolder(dir.Path(link), RootSymlink::kRefuse);
    EXPECT_TRUE(walk.entries.empty()) << link;
    EXPECT_EQ(walk.errors, std::vector<int32_t>{ENOTDIR}) << link;
  }
  // A link above the last component is still followed: only the folder's own
  // name is refused as a link.
  EXPECT_EQ(WalkFolder(dir.Path("to_folder/../folder"), RootSymlink::kRefuse).entries, inside);
}

TEST(DirectoryIterator, CopiesShareOnePosition) {
  TempDir dir;
  dir.WriteFile("a", "");
  dir.WriteFile("b", "");
  DirectoryIterator first(dir.path());
  DirectoryIterator copy = first;
  const std::string name = first->GetName();
  copy.Next();
  EXPECT_NE(first->GetName(), name);
}

TEST(DirectoryEntryTypeFromDirent, MapsFoldersFilesAndLinksOnly) {
  EXPECT_EQ(DirectoryEntryTypeFromDirent(DT_DIR), DirectoryEntryType::kDirectory);
  EXPECT_EQ(DirectoryEntryTypeFromDirent(DT_REG), DirectoryEntryType::kFile);
  EXPECT_EQ(DirectoryEntryTypeFromDirent(DT_LNK), DirectoryEntryType::kSymlink);
  for (unsigned char other : {DT_UNKNOWN, DT_FIFO, DT_CHR, DT_BLK, DT_SOCK}) {
    EXPECT_EQ(DirectoryEntryTypeFromDirent(other), DirectoryEntryType::kUnknown) << int{other};
  }
}

TEST(DirectoryIterator, ServedCloudProviderGivesOneUnsupportedElement) {
  Walk walk = WalkFolder("cloud://gs/account/bucket/key");
  EXPECT_TRUE(walk.entries.empty());
  EXPECT_EQ(walk.errors, std::vector<int32_t>{EOPNOTSUPP});
}

TEST(DirectoryIteratorDeathTest, UnknownCloudProviderStopsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(DirectoryIterator("cloud://ftp/account/bucket"),
               "assert failed .*files/directory_iterator.cc:");
}

TEST(GetVavoFileInfoFromEnum, ReadsTheEntryAtParentAndName) {
  TempDir dir;
  dir.WriteFile("file", "xyz");
  dir.Symlink("link", dir.path());
  std::map<std::string, VavoFileInfo> infos;
  for (DirectoryIterator it(dir.path()); !it.AtEnd(); it.Next()) {
    ASSERT_EQ(it->GetError(), 0);
    infos.emplace(it->GetName(), GetVavoFileInfoFromEnum(dir.path(), *it));
  }
  ASSERT_EQ(infos.size(), 2u);
  const VavoFileInfo& file = infos.at("file");
  EXPECT_EQ(file.GetPath(), dir.Path("file"));
  EXPECT_EQ(file.GetSize(), 3);
  EXPECT_EQ(file.GetEntryType(), FileEntryType::kFile);
  EXPECT_TRUE(file.GetFinalPath().empty());
  const VavoFileInfo& link = infos.at("link");
  EXPECT_EQ(link.GetEntryType(), FileEntryType::kSymlink);
  EXPECT_EQ(link.GetLinkTarget(), dir.path());
}

}  // namespace

}  // namespace zuza
