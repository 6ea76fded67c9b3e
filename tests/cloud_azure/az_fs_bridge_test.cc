// The blob bridge (names, folders made through the file-system layer) and
// the directory enumerator, in azurite and against the scripted server's
// listings.

#include "cloud_azure/az_fs_bridge.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "azure_blob_storage_fixture.h"
#include "files/directory_iterator.h"
#include "files/vavo_file_info.h"
#include "support/capture_log.h"

namespace zuza::azure_blob_test {
namespace {

struct Listed {
  std::string name;
  DirectoryEntryType type;
  friend bool operator==(const Listed&, const Listed&) = default;
};

std::ostream& operator<<(std::ostream& out, const Listed& listed) {
  return out << listed.name << " (" << static_cast<int>(listed.type) << ")";
}

std::vector<Listed> Walk(const std::string& path) {
  std::vector<Listed> listed;
  for (DirectoryIterator it(path); !it.AtEnd(); it.Next()) {
    EXPECT_EQ(it->GetError(), 0);
    listed.push_back(Listed{it->GetName(), it->GetEntryType()});
  }
  return listed;
}

TEST(AzFSBridge, ValidNamesChangeOnlyALastDotOrSlashAndLineBreaks) {
  const AzFSBridgeImpl bridge("cloud://azure/acct/cont");
  const std::pair<std::string, std::string> cases[] = {
      {"report.", "report_"}, {"two\nwords", "two_words"}, {"a\r\nb.", "a__b_"}, {"a.b", "a.b"},
      {"dir/", "dir_"},       {"", ""},                    {"..", "._"},        {std::string(2000, 'n'), std::string(2000, 'n')},
  };
  for (const auto& [name, valid] : cases) EXPECT_EQ(bridge.ShortenFileName(name), valid) << name;
}

TEST_F(AzuriteStorageTest, FolderLevelIsListedWithoutMarkers) {
  for (const char* name : {"a/x.txt", "a/b/y.txt", "a/", "a/b/", "ax"}) PutBlob(name, "12345");
  EXPECT_EQ(Walk(Path("a")), (std::vector<Listed>{{"x.txt", DirectoryEntryType::kFile},
                                                  {"b", DirectoryEntryType::kDirectory}}));
  EXPECT_EQ(Walk(Path("a/b")), (std::vector<Listed>{{"y.txt", DirectoryEntryType::kFile}}));
  EXPECT_EQ(Walk(Path("")), (std::vector<Listed>{{"ax", DirectoryEntryType::kFile},
                                                 {"a", DirectoryEntryType::kDirectory}}));
  EXPECT_TRUE(Walk(Path("empty")).empty());

  DirectoryIterator it(Path("a"));
  ASSERT_FALSE(it.AtEnd());
  const VavoFileInfo file = GetVavoFileInfoFromEnum(Path("a"), *it);
  EXPECT_TRUE(file.IsFile());
  EXPECT_EQ(file.GetSize(), 5);
  EXPECT_EQ(file.GetPath(), Path("a/x.txt"));
  EXPECT_GT(file.GetMTime(), 0);
  it.Next();
  const VavoFileInfo folder = GetVavoFileInfoFromEnum(Path("a"), *it);
  EXPECT_TRUE(folder.IsDirectory());
  EXPECT_EQ(folder.GetMTime(), -1);
  EXPECT_EQ(folder.GetPath(), Path("a/b"));
}

TEST_F(AzuriteStorageTest, DirectoriesAreMadeAsMarkersThroughTheBridge) {
  const std::shared_ptr<FSBridgeImplBase> bridge = CreateFSBridge(Path(""));
  ASSERT_TRUE(bridge);
  EXPECT_TRUE(bridge->HasStagedUploads());
  EXPECT_FALSE(bridge->KeepsNamesOnDisk());
  EXPECT_EQ(bridge->MinPartSize(), 32768);
  int error = 0;
  EXPECT_TRUE(bridge->CreateDirectoryTree(Path("p/q"), &error)) << error;
  EXPECT_EQ(Walk(Path("p")), (std::vector<Listed>{{"q", DirectoryEntryType::kDirectory}}));
  EXPECT_TRUE(Walk(Path("p/q")).empty()) << "the marker is no entry of its folder";
  EXPECT_TRUE(GetVavoFileInfo(Path("p/q"), 1).IsDirectory());
}

TEST_F(ScriptedStorageTest, ListingAsksForOneLevelAndKeepsItsFailure) {
  AzDirectoryEnumImpl missing(Path("a"));
  EXPECT_TRUE(missing.IsValid());
  EXPECT_EQ(missing.GetError(), ENOENT);
  EXPECT_FALSE(missing.Next());
  const std::vector<StandInRequest> sent = Requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].Query("prefix"), "a/");
  EXPECT_EQ(sent[0].Query("delimiter"), "/");
  EXPECT_FALSE(sent[0].Query("include"));
}

TEST_F(ScriptedStorageTest, ListedNamesThatNameNoEntryAreSkipped) {
  std::string listing = ListReply({"a/x", "b/outside", "a/..", "a/.", "a/back\\slash", "a/"}, {"a/d/", "a//"});
  // A blob whose time does not read is of no use to a scan.
  const std::string timeless = "<Blob><Name>a/timeless</Name><Properties><Content-Length>1</Content-Length>"
                               "</Properties></Blob>";
  listing.insert(listing.find("<Blobs>") + 7, timeless);
  Answer([&](const StandInRequest&) { return StandInReply{200, {}, listing}; });
  CaptureLog log;
  EXPECT_EQ(Walk(Path("a")), (std::vector<Listed>{{"x", DirectoryEntryType::kFile},
                                                  {"d", DirectoryEntryType::kDirectory}}));
  EXPECT_EQ(log.CountLines("names no entry of the folder"), 4u);

  // Information from the entries costs no request.
  const size_t listings = Requests().size();
  DirectoryIterator it(Path("a"));
  const VavoFileInfo info = GetVavoFileInfoFromEnum(Path("a"), *it);
  EXPECT_TRUE(info.IsFile());
  EXPECT_EQ(info.GetETag(), "0x8DC1");
  EXPECT_EQ(Requests().size(), listings + 1);
}

}  // namespace
}  // namespace zuza::azure_blob_test
