// The Azure Files bridge and enumerator through the file-system layer's own
// entry points (CreateFSBridge, DirectoryIterator, GetVavoFileInfoFromEnum)
// against the share stand-in: valid names, folder trees, listings with every
// entry's properties asked for at once, and where a failure ends a listing.

#include "cloud_azure/af_fs_bridge.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "azure_files_storage_fixture.h"
#include "files/directory_iterator.h"
#include "files/vavo_file_info.h"

namespace zuza::azure_files_test {
namespace {

using AfBridgeTest = AzureFilesStorageTest;

TEST_F(AfBridgeTest, TheLayerMakesTheShareBridgeWithItsAnswers) {
  const std::shared_ptr<FSBridgeImplBase> bridge = CreateFSBridge("cloud://af/acct/share/root");
  ASSERT_TRUE(bridge);
  EXPECT_NE(dynamic_cast<AfFSBridgeImpl*>(bridge.get()), nullptr);
  EXPECT_TRUE(bridge->IsCloud());
  EXPECT_FALSE(bridge->IsCaseSensitive());
  EXPECT_FALSE(bridge->IsObjectStore());
  EXPECT_FALSE(bridge->SkipsFailureSnapshot());
  EXPECT_TRUE(bridge->SupportsFolders());
  EXPECT_FALSE(bridge->SupportsSymlinks());
  EXPECT_TRUE(bridge->SupportsFileIds());
  EXPECT_FALSE(bridge->SupportsPathByFileId());
  EXPECT_FALSE(bridge->SupportsFinalPathByHandle());
  EXPECT_FALSE(bridge->SupportsPermissions());
  EXPECT_FALSE(bridge->SupportsExtendedAttributes());
  EXPECT_FALSE(bridge->SupportsRename());
  EXPECT_FALSE(bridge->UsesInplaceDownloads());
  EXPECT_FALSE(bridge->HasStagedUploads());
  EXPECT_TRUE(bridge->RequiresPreallocation());
  EXPECT_TRUE(bridge->SupportsFileAttributes());
  EXPECT_TRUE(bridge->KeepsNamesOnDisk());
  EXPECT_EQ(bridge->MinPartSize(), 1);
  EXPECT_EQ(bridge->MaxPartSize(), 4194304);
  EXPECT_EQ(bridge->MaxPartCount(), -1);
  EXPECT_EQ(bridge->GetPathSeparator(), '/');
  EXPECT_EQ(bridge->GetMaxPathLength(), 2048);
  EXPECT_EQ(bridge->GetMaxNameLength(), 255);
  EXPECT_EQ(bridge->ReservedLimit(), 254);
}

TEST_F(AfBridgeTest, ValidNamesReplaceRefusedCharactersAndKeepWholeCharacters) {
  const AfFSBridgeImpl bridge("cloud://af/acct/share");
  const std::string euro = "\xE2\x82\xAC";
  struct Case {
    std::string name;
    std::string valid;
  };
  const Case cases[] = {
      {"a:b*c?.txt", "a_b_c_.txt"},
      {"\"<>|\\/x", "______x"},
      {"tab\there " + euro, "tab\there " + euro},
      {std::string(300, 'n'), std::string(255, 'n')},
      // The 255th byte falls inside the euro sign: it goes whole.
      {std::string(253, 'n') + euro + "z", std::string(253, 'n')},
      {std::string(252, 'n') + euro + "z", std::string(252, 'n') + euro},
  };
  for (const Case& c : cases) EXPECT_EQ(bridge.ShortenFileName(c.name), c.valid) << c.name.substr(0, 20);
  EXPECT_TRUE(Requests().empty());
}

TEST_F(AfBridgeTest, FolderTreesAreMadeShortestFirstThroughFolderHandles) {
  const std::shared_ptr<FSBridgeImplBase> bridge = CreateFSBridge("cloud://af/acct/share");
  int error = -1;
  EXPECT_TRUE(bridge->CreateDirectoryTree("cloud://af/acct/share/", &error));
  EXPECT_TRUE(Requests().empty());

  share_.PutDirectory("a");
  ASSERT_TRUE(bridge->CreateDirectoryTree("cloud://af/acct/share/a/b/c", &error));
  EXPECT_EQ(Sent(), (std::vector<std::string>{"PUT /acct/share/a?restype=directory",
                                                "PUT /acct/share/a%2Fb?restype=directory",
                                                "PUT /acct/share/a%2Fb%2Fc?restype=directory"}));
  EXPECT_TRUE(share_.Find("a/b/c")->directory);

  // A step that fails stops the tree there with its error: a file in the
  // way reads as an existing folder (409), and the folder below it finds no
  // parent.
  share_.PutFile("a/f", "x");
  EXPECT_FALSE(bridge->CreateDirectoryTree("cloud://af/acct/share/a/f/g/h", &error));
  EXPECT_EQ(error, ENOENT);
  EXPECT_EQ(Sent().back(), "PUT /acct/share/a%2Ff%2Fg?restype=directory");
  EXPECT_FALSE(share_.Find("a/f/g"));
}

TEST_F(AfBridgeTest, AListingAsksForEveryEntrysPropertiesAtOnce) {
  share_.PutDirectory("d");
  share_.PutFile("d/a", "aaaa");
  share_.PutDirectory("d/b");
  share_.PutFile("d/c", "c");
  share_.PutFile("d/e", "");
  share_.PutFile("d/f", "ffffff");
  // Every properties answer waits until all five were asked for.
  for (int i = 0; i < 5; ++i) {
    share_.server().AddFault({StandInFault::Kind::kHold, 0, "",
                              [](const StandInRequest& request) { return request.method == "HEAD"; }});
  }
  std::vector<std::string> names;
  std::vector<DirectoryEntryType> types;
  std::vector<AfListingEntry> entries;
  std::thread lister([&] {
    for (DirectoryIterator it("cloud://af/acct/share/d"); !it.AtEnd(); it.Next()) {
      EXPECT_EQ(it->GetError(), 0);
      names.push_back(it->GetName());
      types.push_back(it->GetEntryType());
      entries.push_back(*static_cast<const AfListingEntry*>(it->GetEntry()));
      const VavoFileInfo info = GetVavoFileInfoFromEnum("cloud://af/acct/share/d", *it);
      EXPECT_EQ(info.GetSize(), static_cast<int64_t>(entries.back().size));
      EXPECT_EQ(info.IsDirectory(), entries.back().type == 2);
      EXPECT_EQ(info.GetFileID().low, entries.back().fileId);
      EXPECT_EQ(info.GetETag(), entries.back().etag);
    }
  });
  const bool all_held = share_.server().WaitForHeld(5);
  share_.server().ReleaseHeld();
  lister.join();
  ASSERT_TRUE(all_held);

  EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "c", "e", "f"}));
  EXPECT_EQ(types[1], DirectoryEntryType::kDirectory);
  EXPECT_EQ(types[4], DirectoryEntryType::kFile);
  // The listing's pages come first, then one properties request per entry;
  // the folder's is a folder's.
  const std::vector<std::string> sent = Sent();
  ASSERT_EQ(sent.size(), 3u + 5u);
  for (size_t i = 0; i < 3; ++i) EXPECT_TRUE(sent[i].starts_with("GET /acct/share/d?")) << sent[i];
  EXPECT_EQ(std::count(sent.begin(), sent.end(), "HEAD /acct/share/d%2Fb?restype=directory"), 1);
  EXPECT_EQ(std::count(sent.begin(), sent.end(), "HEAD /acct/share/d%2Ff"), 1);
  EXPECT_EQ(entries[0].size, 4u);
  EXPECT_EQ(entries[4].size, 6u);
  EXPECT_EQ(entries[0].etag, "0x8D14");
  EXPECT_EQ(entries[1].etag, "");
  EXPECT_EQ(entries[1].fileId, share_.Find("d/b")->file_id);
  EXPECT_EQ(entries[0].lastWriteTime, 1767323045);
  EXPECT_EQ(entries[0].creationTime, 1767323045);
}

TEST_F(AfBridgeTest, AFailedPropertiesRequestKeepsTheEntriesBeforeIt) {
  share_.PutDirectory("d");
  for (const char* name : {"d/a", "d/b", "d/c", "d/e"}) share_.PutFile(name, "x");
  share_.server().AddFault({StandInFault::Kind::kStatus, 403, "", [](const StandInRequest& request) {
                              return request.method == "HEAD" && request.target == "/acct/share/d%2Fc";
                            }});
  AfDirectoryEnumImpl listing("cloud://af/acct/share/d");
  ASSERT_TRUE(listing.IsValid());
  EXPECT_EQ(listing.GetName(), "a");
  EXPECT_EQ(listing.GetError(), 0);
  EXPECT_TRUE(listing.Next());
  EXPECT_EQ(listing.GetName(), "b");
  // Past the second entry stands the error.
  EXPECT_TRUE(listing.Next());
  EXPECT_TRUE(listing.IsValid());
  EXPECT_EQ(listing.GetError(), 403);
  EXPECT_EQ(listing.GetEntry(), nullptr);
  EXPECT_FALSE(listing.Next());
}

TEST_F(AfBridgeTest, EmptyAndMissingFolders) {
  share_.PutDirectory("empty");
  const AfDirectoryEnumImpl empty("cloud://af/acct/share/empty");
  EXPECT_FALSE(empty.IsValid());
  EXPECT_EQ(empty.GetError(), 0);
  EXPECT_TRUE(DirectoryIterator("cloud://af/acct/share/empty").AtEnd());

  AfDirectoryEnumImpl missing("cloud://af/acct/share/none");
  EXPECT_TRUE(missing.IsValid());
  EXPECT_EQ(missing.GetError(), ENOENT);
  EXPECT_FALSE(missing.Next());

  // The share's root lists its entries under their bare names.
  share_.PutFile("top", "t");
  AfDirectoryEnumImpl root("cloud://af/acct/share/");
  std::vector<std::string> names;
  for (bool more = root.IsValid(); more; more = root.Next()) names.push_back(root.GetName());
  EXPECT_EQ(names, (std::vector<std::string>{"empty", "top"}));
  const std::vector<std::string> sent = Sent();
  EXPECT_EQ(std::count(sent.begin(), sent.end(), "HEAD /acct/share/top"), 1);
}

}  // namespace
}  // namespace zuza::azure_files_test
