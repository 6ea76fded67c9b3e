// What a path of a blob container is: a blob, a virtual folder (committed
// blobs, a marker or staged blocks below it), the container, or nothing; in
// azurite, and against the scripted server for the requests each case costs.

#include "cloud_azure/az_file_info.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "azure_blob_storage_fixture.h"
#include "cloud_azure/az_blob_requests.h"
#include "cloud_azure/az_file_handle.h"
#include "cloud_azure/az_upload_requests.h"

namespace zuza::azure_blob_test {
namespace {

TEST_F(AzuriteStorageTest, BlobIsAFileWithItsSizeTimeAndETag) {
  const AzFileInfoImpl before(Path("five"), 1);
  EXPECT_FALSE(before.Exists());
  EXPECT_EQ(before.error, ENOENT);
  EXPECT_FALSE(before.IsFile());
  EXPECT_FALSE(before.IsDirectory());

  PutBlob("five", "12345");
  const auto head = Send(std::make_shared<AzGetBlobPropertiesRequest>("five"));
  AzFileInfoImpl info(Path("five"), 1);
  EXPECT_EQ(info.error, 0);
  EXPECT_TRUE(info.IsFile());
  EXPECT_FALSE(info.IsDirectory());
  EXPECT_EQ(info.GetSize(), 5);
  EXPECT_EQ(info.GetMTime(), head->response.lastModified);
  EXPECT_GT(info.GetMTime(), 0);
  EXPECT_EQ(info.GetCTime(), -1);
  EXPECT_EQ(info.GetETag(), head->response.etag);
  EXPECT_EQ(info.GetETag().find('"'), std::string::npos);
  EXPECT_EQ(info.finalPath, Path("five"));
}

TEST_F(AzuriteStorageTest, NameWithSomethingBelowItIsAFolder) {
  PutBlob("committed/b/c", "x");
  PutBlob("marker/b/", "");
  const auto staged = Send(std::make_shared<AzPutBlockRequest>("staged/b/c", MakeAzBlockId(1, ByteVector(20, 3)),
                                                               Bytes("staged")));
  ASSERT_FALSE(staged->response.IsFailed());
  for (const char* key : {"committed/b", "marker/b", "staged/b"}) {
    const AzFileInfoImpl info(Path(key), 1);
    EXPECT_EQ(info.error, 0) << key;
    EXPECT_TRUE(info.IsDirectory()) << key;
    EXPECT_EQ(info.GetSize(), 0) << key;
    EXPECT_EQ(info.GetMTime(), -1) << key;
    EXPECT_EQ(info.GetETag(), "") << key;
  }
  const AzFileInfoImpl nothing(Path("committed/bc"), 1);
  EXPECT_FALSE(nothing.Exists());
  const AzFileInfoImpl root(Path(""), 1);
  EXPECT_TRUE(root.IsDirectory());
  EXPECT_GT(root.GetMTime(), 0);
}

TEST_F(AzuriteStorageTest, RefreshFindsWhatCameLater) {
  AzFileInfoImpl info(Path("later"), 1);
  EXPECT_EQ(info.error, ENOENT);
  PutBlob("later", "abc");
  EXPECT_TRUE(info.Refresh(1));
  EXPECT_EQ(info.error, 0);
  EXPECT_TRUE(info.IsFile());
  EXPECT_EQ(info.GetSize(), 3);
}

TEST_F(ScriptedStorageTest, EachKindCostsItsRequests) {
  Answer([](const StandInRequest& request) {
    if (request.Query("restype") && !request.Query("comp")) {
      return StandInReply{200, {{"ETag", "\"0xC0\""}, {"Last-Modified", "Wed, 30 Dec 2026 10:00:00 GMT"}}, ""};
    }
    if (request.method == "GET") return StandInReply{200, {}, ListReply({"a/b/c"})};
    if (request.path == "/acct/cont/denied") return StandInReply{403, {}, ""};
    return StandInReply{404, {}, ""};
  });
  const AzFileInfoImpl root(Path(""), 1);
  EXPECT_TRUE(root.IsDirectory());
  EXPECT_EQ(root.GetETag(), "0xC0");
  ASSERT_EQ(Lines(Requests()), std::vector<std::string>{"HEAD /acct/cont/?restype=container"});

  const AzFileInfoImpl folder(Path("a/b"), 1);
  EXPECT_TRUE(folder.IsDirectory());
  const std::vector<StandInRequest> sent = Requests();
  ASSERT_EQ(Lines(sent), (std::vector<std::string>{
                             "HEAD /acct/cont/?restype=container", "HEAD /acct/cont/a%2Fb",
                             "GET /acct/cont/?maxresults=1&prefix=a%2Fb%2F&include=uncommittedblobs&restype=container"
                             "&comp=list"}));

  const AzFileInfoImpl denied(Path("denied"), 1);
  EXPECT_EQ(denied.error, 403);
  EXPECT_TRUE(denied.Exists());
  EXPECT_FALSE(denied.IsFile());
  EXPECT_FALSE(denied.IsDirectory());
  EXPECT_EQ(Requests().size(), sent.size() + 1) << "no listing after a refusal";
}

TEST_F(ScriptedStorageTest, ListedNameOutsideTheFolderFindsNothing) {
  Answer([](const StandInRequest& request) {
    if (request.method == "GET") return StandInReply{200, {}, ListReply({"a/bc"})};
    return StandInReply{404, {}, ""};
  });
  const AzFileInfoImpl info(Path("a/b"), 1);
  EXPECT_EQ(info.error, ENOENT);
  EXPECT_FALSE(info.Exists());
}

}  // namespace
}  // namespace zuza::azure_blob_test
