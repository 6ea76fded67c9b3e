// The blob requests against azurite, a third party's blob service on
// loopback that checks every Shared Key signature: what our own requests
// build must also hold against a server we did not write.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "azure_blob_fixture.h"
#include "cloud_azure/az_blob_requests.h"
#include "cloud_azure/az_list_blobs_request.h"
#include "cloud_azure/az_upload_requests.h"
#include "crypto/hash.h"

namespace zuza::azure_blob_test {
namespace {

ByteVector Md5Of(const std::string& text) {
  Md5 md5;
  md5.Update(text.data(), text.size());
  return md5.Final();
}

std::string PathAndQuery(AzRequest& request, const AzCredentials& credentials) {
  HttpRequest http;
  request.BuildHttpRequest(http, credentials);
  return http.url().GetPathAndQuery();
}

TEST_F(AzuriteTest, WholeBlobIsStoredReadInRangesCopiedAndDeleted) {
  const std::string bytes = "0123456789";
  const auto put = Send(std::make_shared<AzPutBlobRequest>("dir/a b.txt", Bytes(bytes)));
  ASSERT_FALSE(put->response.IsFailed()) << put->response.GetErrorCode();
  EXPECT_EQ(put->response.httpStatus, 201);
  EXPECT_EQ(put->response.contentMd5, Md5Of(bytes));
  EXPECT_EQ(put->response.contentMd5.size(), 16u);
  ASSERT_FALSE(put->response.etag.empty());
  EXPECT_EQ(put->response.etag.find('"'), std::string::npos) << put->response.etag;
  EXPECT_GT(put->response.lastModified, 0);

  const auto head = Send(std::make_shared<AzGetBlobPropertiesRequest>("dir/a b.txt"));
  ASSERT_FALSE(head->response.IsFailed());
  EXPECT_EQ(head->response.contentLength, 10);
  EXPECT_EQ(head->response.etag, put->response.etag);
  EXPECT_EQ(head->response.contentMd5, Md5Of(bytes));
  EXPECT_EQ(head->response.lastModified, put->response.lastModified);

  const auto whole = Send(std::make_shared<AzGetBlobRequest>("dir/a b.txt", 0, 0));
  ASSERT_FALSE(whole->response.IsFailed());
  EXPECT_EQ(Text(whole->response.data), bytes);
  const auto range = Send(std::make_shared<AzGetBlobRequest>("dir/a b.txt", 3, 4));
  EXPECT_EQ(range->response.httpStatus, 206);
  EXPECT_EQ(Text(range->response.data), "3456");

  // The source's URL is made as the request's own, "/" as %2F.
  auto copy = std::make_shared<AzCopyBlobRequest>("copies/c", "dir/a b.txt");
  HttpRequest http;
  copy->BuildHttpRequest(http, Credentials());
  const std::string source = "http://" + azurite_->endpoint() + "/devstoreaccount1/cont/dir%2Fa%20b.txt";
  EXPECT_NE(std::find(http.header_lines().begin(), http.header_lines().end(), "x-ms-copy-source: " + source),
            http.header_lines().end());
  Send(copy);
  ASSERT_FALSE(copy->response.IsFailed()) << copy->response.GetErrorCode();
  EXPECT_EQ(copy->response.httpStatus, 202);
  EXPECT_FALSE(copy->response.etag.empty());
  EXPECT_GT(copy->response.lastModified, 0);
  EXPECT_EQ(Text(Send(std::make_shared<AzGetBlobRequest>("copies/c", 0, 0))->response.data), bytes);

  const auto remove = Send(std::make_shared<AzDeleteBlobRequest>("dir/a b.txt"));
  EXPECT_FALSE(remove->response.IsFailed());
  EXPECT_EQ(remove->response.httpStatus, 202);
  const auto gone = Send(std::make_shared<AzGetBlobPropertiesRequest>("dir/a b.txt"));
  EXPECT_TRUE(gone->response.IsFailed());
  EXPECT_EQ(gone->response.httpStatus, 404);
  EXPECT_EQ(gone->response.GetErrorCode(), 2);
  EXPECT_EQ(gone->response.lastModified, -1);
  EXPECT_EQ(gone->response.etag, "");
  EXPECT_TRUE(gone->response.contentMd5.empty());
  // A 404 is not retried.
  EXPECT_TRUE(sleeps().empty());
}

TEST_F(AzuriteTest, BlocksAreStagedListedAndCommittedInOrder) {
  // Ids whose Base64 holds "+", "/" and "=": "+///AQ==" and "+///Ag==".
  const ByteVector a({0xfb, 0xff, 0xff, 0x01});
  const ByteVector b({0xfb, 0xff, 0xff, 0x02});
  auto first = std::make_shared<AzPutBlockRequest>("big/file", a, Bytes("first block;"));
  EXPECT_EQ(PathAndQuery(*first, Credentials()),
            "/devstoreaccount1/cont/big%2Ffile?blockid=%2B%2F%2F%2FAQ%3D%3D&comp=block");
  Send(first);
  ASSERT_FALSE(first->response.IsFailed()) << first->response.GetErrorCode();
  EXPECT_EQ(first->response.blockId, a);
  EXPECT_EQ(first->response.blockSize, 12u);
  const auto second = Send(std::make_shared<AzPutBlockRequest>("big/file", b, Bytes("second")));
  ASSERT_FALSE(second->response.IsFailed());

  auto staged = std::make_shared<AzGetBlockListRequest>("big/file", AzBlockListType::kAll);
  EXPECT_EQ(PathAndQuery(*staged, Credentials()), "/devstoreaccount1/cont/big%2Ffile?comp=blocklist&blocklisttype=all");
  Send(staged);
  ASSERT_FALSE(staged->response.IsFailed()) << staged->response.GetErrorCode();
  EXPECT_TRUE(staged->response.committedBlocks.empty());
  ASSERT_EQ(staged->response.uncommittedBlocks.size(), 2u);
  EXPECT_EQ(staged->response.uncommittedBlocks[0].blockId, a);
  EXPECT_EQ(staged->response.uncommittedBlocks[0].size, 12u);
  EXPECT_EQ(staged->response.uncommittedBlocks[1].blockId, b);
  EXPECT_EQ(staged->response.uncommittedBlocks[1].size, 6u);
  EXPECT_TRUE(staged->response.uncommittedBlocks[0].contentMd5.empty());

  // A blob with only uncommitted blocks is listed when asked for.
  const auto listed =
      Send(std::make_shared<AzListBlobsRequest>("big/", kAzListAllPages, "", kAzIncludeUncommittedBlobs));
  ASSERT_FALSE(listed->response.IsFailed());
  EXPECT_EQ(Names(listed->response), std::vector<std::string>{"big/file"});
  const auto plain = Send(std::make_shared<AzListBlobsRequest>("big/", kAzListAllPages, "", 0));
  EXPECT_TRUE(plain->response.entries.empty());

  auto commit = std::make_shared<AzPutBlockListRequest>(
      "big/file",
      std::vector<AzBlockInfo>{staged->response.uncommittedBlocks[0], staged->response.uncommittedBlocks[1]});
  HttpRequest http;
  commit->BuildHttpRequest(http, Credentials());
  EXPECT_EQ(Text(http.body()),
            "<BlockList>\n\t<Latest>+///AQ==</Latest>\n\t<Latest>+///Ag==</Latest>\n</BlockList>\n\n");
  Send(commit);
  ASSERT_FALSE(commit->response.IsFailed()) << commit->response.GetErrorCode();
  EXPECT_FALSE(commit->response.etag.empty());
  EXPECT_GT(commit->response.lastModified, 0);
  EXPECT_EQ(Text(Send(std::make_shared<AzGetBlobRequest>("big/file", 0, 0))->response.data), "first block;second");

  const auto committed = Send(std::make_shared<AzGetBlockListRequest>("big/file", AzBlockListType::kAll));
  ASSERT_EQ(committed->response.committedBlocks.size(), 2u);
  EXPECT_EQ(committed->response.committedBlocks[1].blockId, b);
  EXPECT_TRUE(committed->response.uncommittedBlocks.empty());

  // No blocks: an empty blob.
  auto none = std::make_shared<AzPutBlockListRequest>("empty", std::vector<AzBlockInfo>{});
  none->BuildHttpRequest(http, Credentials());
  EXPECT_EQ(Text(http.body()), "<BlockList/>\n\n");
  Send(none);
  ASSERT_FALSE(none->response.IsFailed()) << none->response.GetErrorCode();
  EXPECT_EQ(Send(std::make_shared<AzGetBlobPropertiesRequest>("empty"))->response.contentLength, 0);
}

TEST_F(AzuriteTest, BlockListTypesAskForTheirTexts) {
  struct Case {
    AzBlockListType type;
    const char* query;
  } cases[] = {{AzBlockListType::kCommitted, "committed"},
               {AzBlockListType::kUncommitted, "uncommitted"},
               {static_cast<AzBlockListType>(7), ""}};
  for (const Case& c : cases) {
    AzGetBlockListRequest request("f", c.type);
    EXPECT_EQ(PathAndQuery(request, Credentials()),
              std::string("/devstoreaccount1/cont/f?comp=blocklist&blocklisttype=") + c.query);
  }
  const auto missing = Send(std::make_shared<AzGetBlockListRequest>("nothing", AzBlockListType::kAll));
  EXPECT_EQ(missing->response.httpStatus, 404);
  EXPECT_TRUE(missing->response.committedBlocks.empty());
}

TEST_F(AzuriteTest, ListingFollowsPrefixDelimiterAndMarkers) {
  for (const char* name : {"a/b/c", "a/b/d", "a/e", "a/f/", "g"}) {
    ASSERT_FALSE(Send(std::make_shared<AzPutBlobRequest>(name, Bytes(name)))->response.IsFailed()) << name;
  }
  const auto level = Send(std::make_shared<AzListBlobsRequest>("a/", kAzListAllPages, "/", 0));
  ASSERT_FALSE(level->response.IsFailed()) << level->response.GetErrorCode();
  // The service sends its BlobPrefix elements first; blobs come first here.
  EXPECT_EQ(Names(level->response), (std::vector<std::string>{"a/e", "prefix a/b", "prefix a/f"}));
  EXPECT_EQ(level->response.entries[0].contentLength, 3u);
  EXPECT_FALSE(level->response.entries[0].etag.empty());
  EXPECT_GT(level->response.entries[0].lastModified, 0);
  EXPECT_EQ(level->response.entries[1].lastModified, -1);

  // One page of two, its marker kept; then every page, two at a time.
  const auto page = Send(std::make_shared<AzListBlobsRequest>("", 2, "", 0));
  ASSERT_FALSE(page->response.IsFailed());
  EXPECT_EQ(Names(page->response), (std::vector<std::string>{"a/b/c", "a/b/d"}));
  EXPECT_FALSE(page->response.nextMarker.empty());

  const auto all =
      Send(std::make_shared<AzListBlobsRequest>("", kAzListAllPages, "", kAzIncludeCopy | kAzIncludeMetadata));
  ASSERT_FALSE(all->response.IsFailed());
  EXPECT_EQ(Names(all->response), (std::vector<std::string>{"a/b/c", "a/b/d", "a/e", "a/f/", "g"}));

  const auto container = Send(std::make_shared<AzGetContainerPropertiesRequest>(""));
  ASSERT_FALSE(container->response.IsFailed()) << container->response.GetErrorCode();
  // The service's own version, whatever ours.
  EXPECT_FALSE(container->response.version.empty());
  EXPECT_NE(container->response.server.find("Azurite"), std::string::npos) << container->response.server;
  EXPECT_FALSE(container->response.etag.empty());
  EXPECT_GT(container->response.lastModified, 0);
}

TEST_F(AzuriteTest, AWrongKeyIsRefused) {
  AzCredentials credentials = Credentials();
  credentials.key = shared_key_test::kKey;
  const auto refused = Send(std::make_shared<AzGetContainerPropertiesRequest>(""), credentials);
  EXPECT_EQ(refused->response.httpStatus, 403);
  EXPECT_TRUE(refused->response.server.empty());
  const auto put = Send(std::make_shared<AzPutBlobRequest>("x", Bytes("x")), credentials);
  EXPECT_EQ(put->response.httpStatus, 403);
  EXPECT_TRUE(put->response.contentMd5.empty());
}

}  // namespace
}  // namespace zuza::azure_blob_test
