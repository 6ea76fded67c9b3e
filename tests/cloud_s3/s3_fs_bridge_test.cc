// The S3 bridge and directory enumerator against the S3 stand-in, directly
// and through the file-system layer's tables: one folder level listed whole
// at once, the marker and keys that name no entry left out, failures as one
// error element, and the file information of each entry without a request.

#include "cloud_s3/s3_fs_bridge.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cloud_s3/s3_credentials.h"
#include "cloud_s3/s3_list_objects_request.h"
#include "cloud_s3/s3_storage_provider.h"
#include "codec/benc_dict.h"
#include "files/cloud_storage_providers.h"
#include "files/directory_iterator.h"
#include "files/vavo_file_info.h"
#include "fs_probes/fs_bridge.h"
#include "fs_probes/fs_probes_controller.h"
#include "s3_exchange_fixture.h"
#include "support/capture_log.h"
#include "support/scoped_log_mask.h"

namespace zuza::s3_test {
namespace {

class S3FSBridgeTest : public S3BucketTest {
 protected:
  void SetUp() override {
    S3BucketTest::SetUp();
    SetS3CloudStorageProvider();
  }
  void TearDown() override {
    SetCloudStorageProvider("s3", {});
    SetCloudFSBridgeMaker("s3", {});
    S3BucketTest::TearDown();
  }

  struct Walked {
    std::string name;
    DirectoryEntryType type;
    VavoFileInfo info;
  };
  // The whole walk of path through the file-system layer.
  static std::vector<Walked> Walk(const std::string& path) {
    std::vector<Walked> walked;
    for (DirectoryIterator it(path); !it.AtEnd(); it.Next()) {
      EXPECT_EQ(it->GetError(), 0);
      if (it->GetError() != 0) break;
      walked.push_back({it->GetName(), it->GetEntryType(), GetVavoFileInfoFromEnum(path, *it)});
    }
    return walked;
  }
  static std::vector<std::string> Names(const std::vector<Walked>& walked) {
    std::vector<std::string> names;
    for (const Walked& entry : walked) names.push_back(entry.name);
    return names;
  }
};

TEST_F(S3FSBridgeTest, AWalkReportsTheObjectsThenTheSubfoldersWithoutFurtherRequests) {
  stand_in_.Put("dir/", "");
  stand_in_.Put("dir/a.txt", "12345");
  stand_in_.Put("dir/b b+c", "xy");
  stand_in_.Put("dir/sub/inner", "z");
  stand_in_.Put("dirx", "outside");
  stand_in_.Put("top", "t");
  const std::string path = "cloud://s3/acct/bkt/dir";
  size_t requests = 0;
  std::vector<Walked> walked;
  {
    DirectoryIterator it(path);
    requests = stand_in_.frame().requests().size();
    for (; !it.AtEnd(); it.Next()) {
      ASSERT_EQ(it->GetError(), 0);
      walked.push_back({it->GetName(), it->GetEntryType(), GetVavoFileInfoFromEnum(path, *it)});
    }
  }
  EXPECT_EQ(requests, 1u);
  EXPECT_EQ(stand_in_.frame().requests().size(), requests);
  ASSERT_EQ(Names(walked), (std::vector<std::string>{"a.txt", "b b+c", "sub"}));
  EXPECT_EQ(walked[0].type, DirectoryEntryType::kFile);
  EXPECT_EQ(walked[1].type, DirectoryEntryType::kFile);
  EXPECT_EQ(walked[2].type, DirectoryEntryType::kDirectory);

  const VavoFileInfo& file = walked[0].info;
  EXPECT_TRUE(file.IsFile());
  EXPECT_EQ(file.GetPath(), "cloud://s3/acct/bkt/dir/a.txt");
  EXPECT_EQ(file.GetSize(), 5);
  EXPECT_EQ(file.GetETag(), Md5Hex("12345"));
  // The listing's time, rounded down.
  EXPECT_EQ(file.GetMTime(), S3StandIn::kMtime);
  EXPECT_EQ(walked[1].info.GetPath(), "cloud://s3/acct/bkt/dir/b b+c");
  const VavoFileInfo& folder = walked[2].info;
  EXPECT_TRUE(folder.IsDirectory());
  EXPECT_EQ(folder.GetPath(), "cloud://s3/acct/bkt/dir/sub");
  EXPECT_EQ(folder.GetSize(), 0);
  EXPECT_EQ(folder.GetMTime(), -1);
  EXPECT_EQ(folder.GetETag(), "");
}

TEST_F(S3FSBridgeTest, EveryPageIsListedAndTheRootHasNoPrefix) {
  stand_in_.Put("/", "");
  for (const char* key : {"a", "b", "c/1", "d", "e/2", "f"}) stand_in_.Put(key, "1");
  stand_in_.SetPageSize(2);
  CaptureLog log;
  const size_t before = stand_in_.frame().requests().size();
  EXPECT_EQ(Names(Walk("cloud://s3/acct/bkt")), (std::vector<std::string>{"a", "b", "c", "d", "e", "f"}));
  EXPECT_GT(stand_in_.frame().requests().size() - before, 2u);
  EXPECT_EQ(stand_in_.frame().requests()[before].Query("prefix"), std::string());
  // The root's marker is no entry, and nothing odd to tell of.
  EXPECT_FALSE(log.Contains("skips key"));
}

TEST_F(S3FSBridgeTest, KeysThatNameNoEntryAreLeftOutAndLogged) {
  for (const char* key : {"d/ok", "d/../x", "d//y", "d/./z"}) stand_in_.Put(key, "1");
  CaptureLog log;
  EXPECT_EQ(Names(Walk("cloud://s3/acct/bkt/d")), (std::vector<std::string>{"ok"}));
  EXPECT_TRUE(log.Contains("skips key \"d/..\""));
  EXPECT_TRUE(log.Contains("skips key \"d/.\""));
  EXPECT_TRUE(log.Contains("skips key \"d/\""));

  // A service that answers keys outside the prefix, or below one level.
  stand_in_.frame().AddFault(
      {StandInFault::Kind::kStatus, 200,
       "<ListBucketResult xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\"><IsTruncated>false</IsTruncated>"
       "<Contents><Key>other/x</Key><ETag>\"e\"</ETag><Size>1</Size></Contents>"
       "<Contents><Key>d/deep/x</Key><ETag>\"e\"</ETag><Size>1</Size></Contents>"
       "<Contents><Key>d/in</Key><ETag>\"e\"</ETag><Size>1</Size></Contents></ListBucketResult>",
       nullptr});
  EXPECT_EQ(Names(Walk("cloud://s3/acct/bkt/d")), (std::vector<std::string>{"in"}));
  EXPECT_TRUE(log.Contains("skips key \"other/x\""));
  EXPECT_TRUE(log.Contains("skips key \"d/deep/x\""));
}

TEST(S3ListedRelativeKey, OnlyPathsInsideThePrefix) {
  struct Case {
    std::string_view prefix, key;
    std::optional<std::string_view> rest;
  };
  using namespace std::string_view_literals;
  const Case cases[] = {
      {"a/", "a/b", "b"},           {"a/", "a/b/c", "b/c"},       {"a/", "a/b/", "b/"},
      {"a/", "a/", ""},             {"", "/", "/"}, {"", "x", "x"},
      {"a/", "ab", std::nullopt},   {"a/", "b/c", std::nullopt},  {"a/", "a//", std::nullopt},
      {"a/", "a//x", std::nullopt}, {"a/", "a/..", std::nullopt}, {"a/", "a/./x", std::nullopt},
      {"a/", "a/x/../y", std::nullopt}, {"a/", "a/x\0y"sv, std::nullopt}, {"", "//", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key));
    EXPECT_EQ(ListedRelativeKey(c.prefix, c.key), c.rest);
  }
}

TEST_F(S3FSBridgeTest, AFailedListingIsOneErrorElementAndAMissingFolderIsEmpty) {
  stand_in_.Put("d/x", "1");
  struct Case {
    int status;
    int32_t error;
  };
  for (const Case& c : {Case{403, 403}, Case{404, ENOENT}}) {
    SCOPED_TRACE(c.status);
    stand_in_.frame().AddFault({StandInFault::Kind::kStatus, c.status, "", nullptr});
    S3DirectoryEnumImpl listing("cloud://s3/acct/bkt/d");
    EXPECT_TRUE(listing.IsValid());
    EXPECT_EQ(listing.GetError(), c.error);
    EXPECT_EQ(listing.GetEntry(), nullptr);
    EXPECT_FALSE(listing.Next());
  }
  S3DirectoryEnumImpl missing("cloud://s3/acct/bkt/nothing");
  EXPECT_FALSE(missing.IsValid());
  EXPECT_EQ(missing.GetError(), 0);
  EXPECT_TRUE(DirectoryIterator("cloud://s3/acct/bkt/nothing").AtEnd());
}

TEST_F(S3FSBridgeTest, TheBridgeAnswersAsAnObjectStore) {
  const std::shared_ptr<FSBridgeImplBase> bridge = CreateFSBridge("cloud://s3/acct/bkt/f");
  ASSERT_NE(bridge, nullptr);
  EXPECT_NE(dynamic_cast<S3FSBridgeImpl*>(bridge.get()), nullptr);
  EXPECT_EQ(bridge->rootPath, "cloud://s3/acct/bkt/f");
  EXPECT_TRUE(bridge->IsCloud());
  EXPECT_TRUE(bridge->IsCaseSensitive());
  EXPECT_TRUE(bridge->IsObjectStore());
  EXPECT_FALSE(bridge->SupportsFolders());
  EXPECT_FALSE(bridge->SupportsFileIds());
  EXPECT_FALSE(bridge->SupportsPermissions());
  EXPECT_FALSE(bridge->SupportsRename());
  EXPECT_TRUE(bridge->UsesInplaceDownloads());
  EXPECT_TRUE(bridge->HasStagedUploads());
  EXPECT_FALSE(bridge->KeepsNamesOnDisk());
  // With SupportsPermissions false, this turns writing file attributes off.
  EXPECT_FALSE(bridge->SupportsFileAttributes());
  EXPECT_FALSE(bridge->SupportsSetTimes());
  EXPECT_EQ(bridge->MinPartSize(), 5242880);
  EXPECT_EQ(bridge->MaxPartSize(), -1);
  EXPECT_EQ(bridge->MaxPartCount(), 10000);
  EXPECT_TRUE(bridge->MeasuresPathInUtf8Bytes());
  EXPECT_EQ(bridge->GetMaxPathLength(), 1024);
  EXPECT_EQ(bridge->GetMaxNameLength(), 1024);
  const std::string odd("a\x01:b*\"|?<>\\c", 12);
  EXPECT_EQ(bridge->ShortenFileName(odd), odd);
  EXPECT_TRUE(stand_in_.frame().requests().empty());
}

TEST_F(S3FSBridgeTest, CreateDirectoryTreeWritesTheMarkerOnly) {
  const std::shared_ptr<FSBridgeImplBase> bridge = CreateFSBridge("cloud://s3/acct/bkt/f");
  ASSERT_NE(bridge, nullptr);
  int error = 0;
  EXPECT_TRUE(bridge->CreateDirectoryTree("cloud://s3/acct/bkt/f/a/b", &error));
  EXPECT_TRUE(bridge->CreateDirectoryTree("cloud://s3/acct/bkt/f/a/b", nullptr));
  EXPECT_TRUE(stand_in_.Get("f/a/b/"));
  EXPECT_FALSE(stand_in_.Get("f/a/"));
  EXPECT_TRUE(GetVavoFileInfo("cloud://s3/acct/bkt/f/a", 0).IsDirectory());

  stand_in_.frame().AddFault({StandInFault::Kind::kStatus, 403, "", nullptr});
  EXPECT_FALSE(bridge->CreateDirectoryTree("cloud://s3/acct/bkt/f/c", &error));
  EXPECT_EQ(error, 403);
}

// A server other than the public service may keep times on a 2-second grid:
// the row names the endpoint of a bucket stored with one, and the folder's
// probes record the resolution from it without a local scratch file.
TEST_F(S3FSBridgeTest, ABucketOnACustomEndpointGetsResolutionOne) {
  const CloudStorageProvider row = FindCloudStorageProvider("cloud://s3/acct/bkt");
  ASSERT_TRUE(row.customEndpoint);
  EXPECT_EQ(row.customEndpoint("cloud://s3/acct/bkt/f"), std::optional<std::string>(stand_in_.endpoint()));
  S3Credentials public_host;
  public_host.bucket = "public";
  SetS3Credentials(public_host);
  EXPECT_EQ(row.customEndpoint("cloud://s3/acct/public/f"), std::nullopt);
  // A bucket without stored credentials is reached at the public host.
  EXPECT_EQ(row.customEndpoint("cloud://s3/acct/unknown"), std::nullopt);

  stand_in_.Put("f/", "");
  CaptureLog log;
  ScopedLogMask mask(2);
  BencodedDict saved;
  FSProbesController probes;
  probes.Init(nullptr, "cloud://s3/acct/bkt/f", '/', saved, "folder");
  probes.TakeProbes();
  EXPECT_EQ(probes.mtimeResolution.Get(), std::optional<int32_t>(1));
  EXPECT_FALSE(probes.openCreateNewApi.IsTaken());
  EXPECT_TRUE(log.Contains("FC[folder]: set mtime resolution to 2 for non-default s3 endpoint " + stand_in_.endpoint()));
}

}  // namespace
}  // namespace zuza::s3_test
