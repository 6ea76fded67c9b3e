// The blob requests against a scripted server: listing pages and their
// markers, restarts after a failed page, replies whose bodies cannot be read
// (failed and retried, never a crash or an endless loop), copies the service
// has not finished, replies without the headers they should carry, and a
// refusal that quotes the signature, which the log must not repeat.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "azure_blob_fixture.h"
#include "listing_checks.h"
#include "cloud_azure/az_blob_requests.h"
#include "cloud_azure/az_list_blobs_request.h"
#include "cloud_azure/az_upload_requests.h"
#include "codec/xml_reader.h"
#include "support/capture_log.h"

namespace zuza::azure_blob_test {
namespace {

using azure_listing_test::Markers;
using azure_listing_test::Reply;

std::string Blob(const std::string& name, const std::string& length = "1") {
  return "<Blob><Name>" + name + "</Name><Properties><Content-Length>" + length +
         "</Content-Length></Properties></Blob>";
}

std::string Page(const std::string& blobs, const std::string& marker) {
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?><EnumerationResults ServiceEndpoint=\"http://x/\" "
         "ContainerName=\"cont\"><Prefix/><Marker/><Blobs>" +
         blobs + "</Blobs><NextMarker>" + marker + "</NextMarker></EnumerationResults>";
}

// Three pages, by the marker asked with.
StandInReply ThreePages(const StandInRequest& request) {
  const std::string marker = request.Query("marker").value_or("");
  if (marker.empty()) {
    return {200, {}, Page(Blob("a") + "<BlobPrefix><Name>a/b/</Name></BlobPrefix>" + Blob("b"), "M1")};
  }
  if (marker == "M1") return {200, {}, Page(Blob("c", "30"), "M2")};
  if (marker == "M2") return {200, {}, Page("<BlobPrefix><Name>d</Name></BlobPrefix>" + Blob("e"), "")};
  return {400, {}, "no such marker"};
}

const std::vector<std::string> kAllPages = {"a", "b", "prefix a/b", "c", "e", "prefix d"};

TEST_F(ScriptedBlobTest, EveryPageFollowsTheLatestMarker) {
  Answer(ThreePages);
  const auto listing = Send(std::make_shared<AzListBlobsRequest>("", kAzListAllPages, "/", 0));
  ASSERT_FALSE(listing->response.IsFailed()) << listing->response.GetErrorCode();
  // Each page's blobs before its folders, whatever the document's order.
  EXPECT_EQ(Names(listing->response), kAllPages);
  EXPECT_EQ(listing->response.nextMarker, "M2");
  EXPECT_EQ(listing->response.entries[3].contentLength, 30u);
  EXPECT_EQ(listing->response.entries[2].contentLength, 0u);
  EXPECT_EQ(listing->response.entries[2].lastModified, -1);
  const std::vector<StandInRequest> requests = Requests();
  EXPECT_EQ(Markers(requests), (std::vector<std::string>{"", "M1", "M2"}));
  for (const StandInRequest& request : requests) EXPECT_EQ(request.method, "GET");
  EXPECT_EQ(requests[1].target, "/acct/cont/?prefix=&delimiter=%2F&restype=container&comp=list&marker=M1");
}

TEST_F(ScriptedBlobTest, AFailedPageRestartsFromTheFirstWithoutDuplicates) {
  Answer(ThreePages);
  server_.AddFault({StandInFault::Kind::kStatus, 503, "busy",
                    [](const StandInRequest& request) { return request.Query("marker") == "M1"; }});
  const auto listing = Send(std::make_shared<AzListBlobsRequest>("", kAzListAllPages, "/", 0));
  ASSERT_FALSE(listing->response.IsFailed());
  EXPECT_EQ(Names(listing->response), kAllPages);
  EXPECT_EQ(Markers(Requests()), (std::vector<std::string>{"", "M1", "", "M1", "M2"}));
  EXPECT_EQ(sleeps(), std::vector<uint32_t>{1000});
}

TEST_F(ScriptedBlobTest, OnePageKeepsItsMarker) {
  Answer(ThreePages);
  const auto page = Send(std::make_shared<AzListBlobsRequest>("", 1, "", 0));
  ASSERT_FALSE(page->response.IsFailed());
  EXPECT_EQ(Requests().size(), 1u);
  EXPECT_EQ(Requests()[0].Query("maxresults"), "1");
  EXPECT_EQ(page->response.nextMarker, "M1");
  EXPECT_EQ(Names(page->response), (std::vector<std::string>{"a", "b", "prefix a/b/"}));
}

TEST_F(ScriptedBlobTest, AServerThatRepeatsItsMarkerFailsTheListing) {
  Answer([](const StandInRequest&) { return StandInReply{200, {}, Page(Blob("a"), "M1")}; });
  const auto listing = Send(std::make_shared<AzListBlobsRequest>("", kAzListAllPages, "", 0));
  EXPECT_TRUE(listing->response.IsFailed());
  EXPECT_EQ(listing->response.transportError, kAzureUnreadableReply);
  EXPECT_TRUE(listing->response.entries.empty());
  EXPECT_EQ(listing->response.nextMarker, "");
  // Two pages per attempt, eleven attempts.
  EXPECT_EQ(Requests().size(), 22u);
}

TEST_F(ScriptedBlobTest, UnreadablePagesAreRetriedAsLostExchanges) {
  const std::string bodies[] = {
      "",
      "<EnumerationResults><Blobs>",
      "<?xml version=\"1.0\"?>",
      "<Error><Code>x</Code></Error>",
      "<EnumerationResults><Blobs/></EnumerationResults>",
      Page("<Blob><Properties><Content-Length>1</Content-Length></Properties></Blob>", ""),
      Page("<Blob><Name>x</Name></Blob>", ""),
      Page(Blob("x", ""), ""),
      Page("<BlobPrefix/>", ""),
      std::string(kMaxXmlDocumentBytes + 1, ' '),
  };
  Answer(ThreePages);
  for (const std::string& body : bodies) {
    SCOPED_TRACE(body.substr(0, 60));
    CaptureLog log;
    const size_t before = Requests().size();
    server_.AddFault({StandInFault::Kind::kStatus, 200, body,
                      [](const StandInRequest& request) { return request.Query("marker") == "M1"; }});
    const auto listing = Send(std::make_shared<AzListBlobsRequest>("", kAzListAllPages, "/", 0));
    ASSERT_FALSE(listing->response.IsFailed()) << listing->response.GetErrorCode();
    EXPECT_EQ(Names(listing->response), kAllPages);
    EXPECT_EQ(Requests().size(), before + 5);
    EXPECT_TRUE(log.Contains("AzListBlobsRequest: unreadable reply: ")) << body.substr(0, 60);
  }
}

TEST(AzListBlobsReply, OddButReadableEntries) {
  AzListBlobsRequest listing("", 10, "/", 0);
  HttpClientResponse reply = Reply(
      "\xEF\xBB\xBF<EnumerationResults xmlns=\"urn:x\"><Blobs>"
      "<Blob><Name>q</Name><Properties><Etag>\"0x8D\"</Etag><Last-Modified>Tue, 14 Nov 2023 22:13:20 GMT"
      "</Last-Modified><Content-Length>abc</Content-Length></Properties></Blob>"
      "<Blob><Name>r &amp; s</Name><Properties><Etag>plain</Etag><Last-Modified>2023-11-14T22:13:20Z"
      "</Last-Modified><Content-Length>0x10</Content-Length></Properties></Blob>"
      "<BlobPrefix><Name>t//</Name></BlobPrefix></Blobs><NextMarker/></EnumerationResults>");
  EXPECT_TRUE(listing.TakeResponse(reply));
  EXPECT_EQ(reply.error, 0);
  ASSERT_FALSE(listing.response.IsFailed());
  const std::vector<AzBlobEntry>& entries = listing.response.entries;
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].etag, "0x8D");
  EXPECT_EQ(entries[0].lastModified, 1700000000);
  EXPECT_EQ(entries[0].contentLength, 0u);
  EXPECT_EQ(entries[1].name, "r & s");
  EXPECT_EQ(entries[1].etag, "plain");
  EXPECT_EQ(entries[1].lastModified, -1);
  EXPECT_EQ(entries[1].contentLength, 16u);
  // One delimiter comes off.
  EXPECT_EQ(entries[2].name, "t/");
  EXPECT_TRUE(entries[2].isPrefix);

  // A page without Blobs still names the next.
  AzListBlobsRequest all("", kAzListAllPages, "", 0);
  HttpClientResponse empty = Reply("<EnumerationResults><NextMarker>N</NextMarker></EnumerationResults>");
  EXPECT_FALSE(all.TakeResponse(empty));
  EXPECT_TRUE(all.response.entries.empty());
  EXPECT_EQ(all.response.nextMarker, "N");
}

TEST(AzGetBlockListReply, BlocksAreReadOrTheBodyIsRefused) {
  AzGetBlockListRequest request("f", AzBlockListType::kAll);
  HttpClientResponse reply = Reply(
      "<?xml version=\"1.0\" encoding=\"utf-8\"?><BlockList><CommittedBlocks>"
      "<Block><Name>AQ==</Name><Size>5</Size></Block><Block><Name></Name><Size>abc</Size></Block>"
      "</CommittedBlocks><UncommittedBlocks><Block><Name>Ag==</Name><Size>0x10</Size></Block>"
      "</UncommittedBlocks></BlockList>");
  EXPECT_TRUE(request.TakeResponse(reply));
  ASSERT_FALSE(request.response.IsFailed());
  ASSERT_EQ(request.response.committedBlocks.size(), 2u);
  EXPECT_EQ(request.response.committedBlocks[0].blockId, ByteVector("\x01", 1));
  EXPECT_EQ(request.response.committedBlocks[0].size, 5u);
  EXPECT_TRUE(request.response.committedBlocks[1].blockId.empty());
  EXPECT_EQ(request.response.committedBlocks[1].size, 0u);
  ASSERT_EQ(request.response.uncommittedBlocks.size(), 1u);
  EXPECT_EQ(request.response.uncommittedBlocks[0].size, 16u);

  HttpClientResponse bare = Reply("<BlockList><CommittedBlocks/></BlockList>");
  EXPECT_TRUE(request.TakeResponse(bare));
  EXPECT_FALSE(request.response.IsFailed());
  EXPECT_TRUE(request.response.committedBlocks.empty());
  EXPECT_TRUE(request.response.uncommittedBlocks.empty());

  for (const std::string& body :
       {std::string("<BlockList><CommittedBlocks><Block><Size>1</Size></Block></CommittedBlocks></BlockList>"),
        std::string("<BlockList><UncommittedBlocks><Block><Name>AQ==</Name></Block></UncommittedBlocks>"
                    "</BlockList>"),
        std::string("<BlockList><CommittedBlocks><Other/></CommittedBlocks></BlockList>"),
        std::string("<BlockList><CommittedBlocks>"), std::string("<Error/>"), std::string(),
        std::string(kMaxXmlDocumentBytes + 1, ' ')}) {
    HttpClientResponse bad = Reply(body);
    EXPECT_TRUE(request.TakeResponse(bad));
    EXPECT_EQ(bad.error, kAzureUnreadableReply) << body.substr(0, 60);
    EXPECT_EQ(request.response.transportError, kAzureUnreadableReply);
    EXPECT_TRUE(request.response.committedBlocks.empty());
    EXPECT_TRUE(request.response.uncommittedBlocks.empty());
  }
}

TEST_F(ScriptedBlobTest, BlockListAfterAFailedAttempt) {
  Answer([](const StandInRequest&) {
    return StandInReply{200,
                        {},
                        "<BlockList><CommittedBlocks><Block><Name>AQ==</Name><Size>3</Size></Block>"
                        "</CommittedBlocks></BlockList>"};
  });
  server_.AddFault({StandInFault::Kind::kStatus, 500, "", nullptr});
  server_.AddFault({StandInFault::Kind::kStatus, 200, "<BlockList><CommittedBlocks><Block/>", nullptr});
  const auto blocks = Send(std::make_shared<AzGetBlockListRequest>("f", AzBlockListType::kAll));
  ASSERT_FALSE(blocks->response.IsFailed()) << blocks->response.GetErrorCode();
  EXPECT_EQ(blocks->response.httpStatus, 200);
  ASSERT_EQ(blocks->response.committedBlocks.size(), 1u);
  EXPECT_EQ(blocks->response.committedBlocks[0].size, 3u);
  EXPECT_EQ(Requests().size(), 3u);
}

TEST_F(ScriptedBlobTest, CopyTheServiceHasNotFinishedFails) {
  std::string status = "pending";
  Answer([&status](const StandInRequest&) {
    return StandInReply{
        202,
        {{"ETag", "\"0x1\""}, {"Last-Modified", "Tue, 14 Nov 2023 22:13:20 GMT"}, {"x-ms-copy-status", status}},
        ""};
  });
  CaptureLog log;
  const auto pending = Send(std::make_shared<AzCopyBlobRequest>("b", "a"));
  EXPECT_TRUE(pending->response.IsFailed());
  EXPECT_EQ(pending->response.transportError, kAzureUnreadableReply);
  EXPECT_EQ(pending->response.etag, "0x1");
  EXPECT_TRUE(log.Contains("AzCopyBlobRequest: copy status \"pending\" is no finished copy"));
  // Asking again would start another copy.
  EXPECT_EQ(Requests().size(), 1u);
}

TEST_F(ScriptedBlobTest, RepliesWithoutTheirHeadersKeepTheInitialValues) {
  Answer([](const StandInRequest& request) {
    if (request.method == "HEAD" && request.Query("restype")) {
      return StandInReply{
          200, {{"Server", "Windows-Azure-Blob/1.0 Microsoft-HTTPAPI/2.0"}, {"x-ms-version", "2018-03-28"}}, ""};
    }
    if (request.method == "HEAD") {
      return StandInReply{
          200, {{"ETag", "0x2"}, {"Last-Modified", "2023-11-14T22:13:20Z"}, {"Content-Length", "7"}}, ""};
    }
    return StandInReply{201, {{"ETag", "\"0x3\""}}, ""};
  });
  CaptureLog log;
  const auto put = Send(std::make_shared<AzPutBlobRequest>("a", Bytes("abc")));
  EXPECT_FALSE(put->response.IsFailed());
  EXPECT_EQ(put->response.etag, "0x3");
  EXPECT_TRUE(put->response.contentMd5.empty());
  EXPECT_EQ(put->response.lastModified, -1);
  EXPECT_TRUE(log.Contains("AzPutBlobRequest: the stored blob's reply carries no Content-MD5"));

  const auto block = Send(std::make_shared<AzPutBlockRequest>("a", ByteVector("\x07", 1), Bytes("abc")));
  EXPECT_FALSE(block->response.IsFailed());
  EXPECT_TRUE(block->response.contentMd5.empty());
  EXPECT_EQ(block->response.blockSize, 3u);

  const auto head = Send(std::make_shared<AzGetBlobPropertiesRequest>("a"));
  EXPECT_FALSE(head->response.IsFailed());
  EXPECT_EQ(head->response.contentLength, 7);
  EXPECT_EQ(head->response.etag, "0x2");
  EXPECT_EQ(head->response.lastModified, -1);
  EXPECT_TRUE(head->response.contentMd5.empty());

  const auto container = Send(std::make_shared<AzGetContainerPropertiesRequest>(""));
  EXPECT_EQ(container->response.server, "Windows-Azure-Blob/1.0 Microsoft-HTTPAPI/2.0");
  EXPECT_EQ(container->response.version, "2018-03-28");
  EXPECT_EQ(container->response.lastModified, -1);
}

TEST_F(ScriptedBlobTest, AFailedBlockLeavesNothingOfWhatWasSent) {
  Answer([](const StandInRequest&) { return StandInReply{409, {{"Content-MD5", "AQ=="}}, "conflict"}; });
  const auto block = Send(std::make_shared<AzPutBlockRequest>("a", ByteVector("\x07", 1), Bytes("abc")));
  EXPECT_TRUE(block->response.IsFailed());
  EXPECT_EQ(block->response.httpStatus, 409);
  EXPECT_TRUE(block->response.blockId.empty());
  EXPECT_TRUE(block->response.contentMd5.empty());
  EXPECT_EQ(block->response.blockSize, 0u);

  const auto get = Send(std::make_shared<AzGetBlobRequest>("a", 0, 0));
  EXPECT_EQ(Text(get->response.data), "conflict");
}

TEST_F(ScriptedBlobTest, RefusalQuotingTheSignatureKeepsItOutOfTheLog) {
  // The service's refusal quotes the signature it was sent and the string it
  // signed itself.
  Answer([](const StandInRequest& request) {
    const std::string authorization = request.Header("Authorization").value_or("");
    return StandInReply{403,
                        {},
                        "<?xml version=\"1.0\" encoding=\"utf-8\"?><Error><Code>AuthenticationFailed</Code>"
                        "<Message>Server failed to authenticate the request.</Message>"
                        "<AuthenticationErrorDetail>The MAC signature found in the HTTP request '" +
                            authorization.substr(authorization.find(':') + 1) +
                            "' is not the same as any computed signature. Server used following string to sign: "
                            "'GET\n\n\n\n\n\n\n\n\n\n\n\nx-ms-version:2018-03-28\n/acct/cont/a'."
                            "</AuthenticationErrorDetail></Error>"};
  });
  CaptureLog log;
  const auto get = Send(std::make_shared<AzGetBlobRequest>("a", 0, 0));
  EXPECT_EQ(get->response.httpStatus, 403);
  const std::vector<StandInRequest> requests = Requests();
  ASSERT_EQ(requests.size(), 1u);  // a refusal is not retried
  const std::string authorization = requests[0].Header("Authorization").value_or("");
  ASSERT_TRUE(authorization.starts_with("SharedKey acct:")) << authorization;
  const std::string signature = authorization.substr(authorization.find(':') + 1);
  ASSERT_EQ(signature.size(), 44u);
  EXPECT_TRUE(log.Contains("CloudResponse error"));
  for (const std::string& line : log.Lines()) {
    EXPECT_EQ(line.find(signature), std::string::npos) << line;
    EXPECT_EQ(line.find("SharedKey"), std::string::npos) << line;
    EXPECT_EQ(line.find(shared_key_test::kKey), std::string::npos) << line;
    EXPECT_EQ(line.find("x-ms-version:2018-03-28"), std::string::npos) << line;
  }
}

}  // namespace
}  // namespace zuza::azure_blob_test
