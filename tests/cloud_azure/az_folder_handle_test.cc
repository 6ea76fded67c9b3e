// The blob folder handle: marker blobs, and recursive deletes that list once
// and delete what lies in the folder, in azurite and against the scripted
// server's answers.

#include "cloud_azure/az_folder_handle.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "azure_blob_storage_fixture.h"
#include "cloud_azure/az_file_handle.h"
#include "cloud_azure/az_list_blobs_request.h"
#include "support/capture_log.h"

namespace zuza::azure_blob_test {
namespace {

class AzuriteFolderTest : public AzuriteStorageTest {
 protected:
  // Every blob of the container, uncommitted-only ones too.
  std::vector<std::string> AllBlobs() {
    const auto listing = Send(std::make_shared<AzListBlobsRequest>("", kAzListAllPages, std::string(),
                                                                    kAzIncludeUncommittedBlobs));
    EXPECT_FALSE(listing->response.IsFailed());
    std::vector<std::string> names;
    for (const AzBlobEntry& entry : listing->response.entries) names.push_back(entry.name);
    return names;
  }
};

TEST_F(AzuriteFolderTest, CreateWritesOnlyTheFoldersMarker) {
  AzFolderHandle folder(Path("a/b"));
  EXPECT_TRUE(folder.Create(false));
  EXPECT_EQ(AllBlobs(), std::vector<std::string>{"a/b/"});
  EXPECT_EQ(Send(std::make_shared<AzGetBlobPropertiesRequest>("a/b/"))->response.contentLength, 0);
}

TEST_F(AzuriteFolderTest, RecursiveDeleteTakesEverythingBelowTheFolderOnly) {
  for (const char* name : {"a/b/", "a/b/x", "a/b/c/y", "a/bc"}) PutBlob(name, "bytes");
  // A blob that holds staged blocks only.
  const auto staged = Send(std::make_shared<AzPutBlockRequest>("a/b/u", MakeAzBlockId(1, ByteVector(20, 1)),
                                                               Bytes("staged")));
  ASSERT_FALSE(staged->response.IsFailed());
  ASSERT_EQ(AllBlobs().size(), 5u);

  AzFolderHandle folder(Path("a/b"));
  int32_t error = 0;
  EXPECT_TRUE(folder.Delete(false, &error)) << "not recursive: nothing to do";
  EXPECT_EQ(AllBlobs().size(), 5u);
  EXPECT_TRUE(folder.Delete(true, &error)) << error;
  EXPECT_EQ(AllBlobs(), std::vector<std::string>{"a/bc"});
}

TEST_F(ScriptedStorageTest, RecursiveDeleteListsOnceAndStopsAtTheFirstFailure) {
  const std::string listing = ListReply({"a/b/", "a/b/x", "a/b/c/y", "a/b/u"});
  int deletes = 0;
  Answer([&](const StandInRequest& request) {
    if (request.method == "GET") return StandInReply{200, {}, listing};
    return StandInReply{++deletes == 2 ? 403 : 202, {}, ""};
  });
  AzFolderHandle folder(Path("a/b"));
  EXPECT_TRUE(folder.Delete(false, nullptr));
  EXPECT_TRUE(Requests().empty()) << "a non-recursive delete sends nothing";

  int32_t error = 0;
  EXPECT_FALSE(folder.Delete(true, &error));
  EXPECT_EQ(error, 403);
  EXPECT_EQ(folder.lastError, 403);
  const std::vector<StandInRequest> sent = Requests();
  ASSERT_EQ(Lines(sent), (std::vector<std::string>{"GET /acct/cont/?prefix=a%2Fb%2F&include=uncommittedblobs"
                                                   "&restype=container&comp=list",
                                                   "DELETE /acct/cont/a%2Fb%2F", "DELETE /acct/cont/a%2Fb%2Fx"}));
  EXPECT_FALSE(sent[0].Query("delimiter"));

  // Sent again, every listed blob is deleted.
  deletes = 2;
  EXPECT_TRUE(folder.Delete(true, &error));
  EXPECT_EQ(Requests().size(), sent.size() + 5);
}

TEST_F(ScriptedStorageTest, RecursiveDeleteLeavesNamesOutsideTheFolder) {
  const std::string listing =
      ListReply({"a/b/x", "a/bc", "other", "a/b/../z", "a/b/./w", "a/b/c/..", "a/b/d\\..\\v", "a/b//e"});
  Answer([&](const StandInRequest& request) {
    if (request.method == "GET") return StandInReply{200, {}, listing};
    return StandInReply{202, {}, ""};
  });
  CaptureLog log;
  AzFolderHandle folder(Path("a/b"));
  EXPECT_TRUE(folder.Delete(true, nullptr));
  const std::vector<StandInRequest> sent = Requests();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].target, "/acct/cont/a%2Fb%2Fx");
  EXPECT_EQ(log.CountLines("delete folder leaves blob"), 7u);
}

}  // namespace
}  // namespace zuza::azure_blob_test
