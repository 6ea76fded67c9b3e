// The listings: pages followed by their markers through the connection and
// the share stand-in, restarts after a failed page, one-page listings, and
// replies that cannot be read or name what is no child.

#include "cloud_azure/af_list_requests.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "azure_files_fixture.h"
#include "listing_checks.h"
#include "codec/xml_reader.h"
#include "support/capture_log.h"

namespace zuza::azure_files_test {
namespace {

using azure_listing_test::Markers;
using azure_listing_test::Reply;

std::vector<std::string> Names(const AfListFilesResponse& response) {
  std::vector<std::string> names;
  for (const AfFileEntry& entry : response.entries) names.push_back(entry.name);
  return names;
}

class AfListingTest : public AzureFilesTest {
 protected:
  void SetUp() override {
    AzureFilesTest::SetUp();
    share_.PutDirectory("dir");
    share_.PutFile("dir/a", "1");
    share_.PutFile("dir/b", "22");
    share_.PutDirectory("dir/c");
    share_.PutFile("dir/d & e", "4444");
    share_.PutFile("dir/f", "");
  }
  const std::vector<std::string> all_ = {"a", "b", "c", "d & e", "f"};
};

TEST_F(AfListingTest, EveryPageFollowsTheLatestMarker) {
  const auto listing = Send(std::make_shared<AfListFilesRequest>("dir", "", kAfListAllPages));
  ASSERT_FALSE(listing->response.IsFailed()) << listing->response.httpStatus;
  EXPECT_EQ(Names(listing->response), all_);
  EXPECT_EQ(listing->response.nextMarker, "M2");
  const std::vector<AfFileEntry>& entries = listing->response.entries;
  EXPECT_EQ(entries[1].contentLength, 2u);
  EXPECT_EQ(entries[1].kind, AfEntryKind::kFile);
  EXPECT_EQ(entries[2].kind, AfEntryKind::kDirectory);
  EXPECT_EQ(entries[2].contentLength, 0u);
  EXPECT_EQ(entries[3].contentLength, 4u);

  const std::vector<StandInRequest> requests = Requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(Markers(requests), (std::vector<std::string>{"", "M1", "M2"}));
  EXPECT_EQ(requests[0].target, "/acct/share/dir?restype=directory&comp=list");
  EXPECT_EQ(requests[1].target, "/acct/share/dir?restype=directory&comp=list&marker=M1");
  for (const StandInRequest& request : requests) EXPECT_FALSE(request.Query("maxresults")) << request.target;
}

TEST_F(AfListingTest, AFailedPageRestartsFromTheFirstWithNothingGathered) {
  share_.server().AddFault({StandInFault::Kind::kStatus, 503, "busy",
                            [](const StandInRequest& request) { return request.Query("marker") == "M1"; }});
  const auto listing = Send(std::make_shared<AfListFilesRequest>("dir", "", kAfListAllPages));
  ASSERT_FALSE(listing->response.IsFailed());
  EXPECT_EQ(Names(listing->response), all_);
  EXPECT_EQ(Markers(Requests()), (std::vector<std::string>{"", "M1", "", "M1", "M2"}));
}

TEST_F(AfListingTest, AFailureOfEveryAttemptLeavesNoEntries) {
  share_.server().AddFault({StandInFault::Kind::kStatus, 404, "", nullptr});
  const auto missing = Send(std::make_shared<AfListFilesRequest>("dir", "", kAfListAllPages));
  EXPECT_EQ(missing->response.httpStatus, 404);
  EXPECT_TRUE(missing->response.entries.empty());
  EXPECT_EQ(missing->response.nextMarker, "");

  // The second page goes wrong until the connection gives up: what the first
  // page gave is gone with it.
  for (int i = 0; i < 11; ++i) {
    share_.server().AddFault({StandInFault::Kind::kStatus, 500, "",
                              [](const StandInRequest& request) { return request.Query("marker") == "M1"; }});
  }
  const auto failed = Send(std::make_shared<AfListFilesRequest>("dir", "", kAfListAllPages));
  EXPECT_EQ(failed->response.httpStatus, 500);
  EXPECT_TRUE(failed->response.entries.empty());
  EXPECT_EQ(failed->response.nextMarker, "");
}

TEST_F(AfListingTest, OnePageAsksForAtMostItsCount) {
  struct Case {
    uint32_t max_results;
    const char* sent;  // null: no "maxresults"
    size_t entries;
  };
  const Case cases[] = {{1, "1", 1}, {2, "2", 2}, {4999, "4999", 2}, {5000, nullptr, 2}};
  for (const Case& c : cases) {
    const size_t before = Requests().size();
    const auto page = Send(std::make_shared<AfListFilesRequest>("dir", "", c.max_results));
    ASSERT_FALSE(page->response.IsFailed());
    const std::vector<StandInRequest> requests = Requests();
    ASSERT_EQ(requests.size(), before + 1) << c.max_results;
    EXPECT_EQ(requests.back().Query("maxresults"), c.sent ? std::optional<std::string>(c.sent) : std::nullopt);
    EXPECT_EQ(page->response.entries.size(), c.entries);
    EXPECT_EQ(page->response.nextMarker, "M1");
  }

  const auto prefixed = Send(std::make_shared<AfListFilesRequest>("dir", "d", 1));
  EXPECT_EQ(Requests().back().target, "/acct/share/dir?maxresults=1&prefix=d&restype=directory&comp=list");
  EXPECT_EQ(Names(prefixed->response), std::vector<std::string>{"d & e"});
  EXPECT_EQ(prefixed->response.nextMarker, "");
}

TEST_F(AfListingTest, AnUnreadablePageIsALostExchangeAndIsRetried) {
  share_.server().AddFault({StandInFault::Kind::kStatus, 200, "<EnumerationResults><Entries>", nullptr});
  const auto listing = Send(std::make_shared<AfListFilesRequest>("dir", "", kAfListAllPages));
  ASSERT_FALSE(listing->response.IsFailed()) << listing->response.transportError;
  EXPECT_EQ(Names(listing->response), all_);
  EXPECT_EQ(Markers(Requests()), (std::vector<std::string>{"", "", "M1", "M2"}));
}

TEST(AfListFilesReply, UnreadableBodiesFailOnTheReplyAndTheResponse) {
  const std::string page = "<EnumerationResults><Entries><File><Name>x</Name></File></Entries>"
                           "<NextMarker>M1</NextMarker></EnumerationResults>";
  const std::string bodies[] = {
      "",
      "not xml",
      "<EnumerationResults><Entries></EnumerationResults>",
      "<?xml version=\"1.0\"?>",
      "<Error><Code>x</Code></Error>",
      "<EnumerationResults><Entries/></EnumerationResults>",
      std::string(kMaxXmlDocumentBytes + 1, ' '),
  };
  for (const std::string& body : bodies) {
    AfListFilesRequest listing("dir", "", kAfListAllPages);
    HttpClientResponse first = Reply(page);
    ASSERT_FALSE(listing.TakeResponse(first));
    HttpClientResponse reply = Reply(body);
    EXPECT_TRUE(listing.TakeResponse(reply)) << body.substr(0, 60);
    EXPECT_EQ(reply.error, kUnreadable) << body.substr(0, 60);
    EXPECT_EQ(listing.response.transportError, kUnreadable);
    EXPECT_TRUE(listing.response.IsFailed());
    EXPECT_TRUE(listing.response.entries.empty());
    EXPECT_EQ(listing.response.nextMarker, "");
  }
}

TEST(AfListFilesReply, NamesThatAreNoChildAreSkippedAndLogged) {
  CaptureLog log;
  AfListFilesRequest listing("dir", "", 10);
  HttpClientResponse reply = Reply(
      "\xEF\xBB\xBF<?xml version=\"1.0\"?><EnumerationResults xmlns=\"urn:x\"><Entries>"
      "<File><Name></Name></File><File /><Directory><Name>.</Name></Directory><Directory><Name>..</Name></Directory>"
      "<File><Name>a/b</Name></File><File><Name>a\\b</Name></File><File><Name>a&#0;b</Name></File>"
      "<File><Name>ok</Name><Properties><Content-Length>42</Content-Length></Properties></File>"
      "<Link><Name>other</Name><Properties><Content-Length>x</Content-Length></Properties></Link>"
      "<Directory><Name>sub</Name></Directory>"
      "</Entries><NextMarker /></EnumerationResults>");
  EXPECT_TRUE(listing.TakeResponse(reply));
  EXPECT_EQ(reply.error, 0);
  ASSERT_FALSE(listing.response.IsFailed());
  const std::vector<AfFileEntry>& entries = listing.response.entries;
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].name, "ok");
  EXPECT_EQ(entries[0].contentLength, 42u);
  EXPECT_EQ(entries[1].name, "other");
  EXPECT_EQ(entries[1].kind, AfEntryKind::kFile);
  EXPECT_EQ(entries[1].contentLength, 0u);
  EXPECT_EQ(entries[2].kind, AfEntryKind::kDirectory);
  EXPECT_GE(log.CountLines("AfListFilesRequest: skipped the listed name"), 6u);
  EXPECT_TRUE(log.Contains("\"a/b\""));
}

TEST(AfListRangesReply, RangesAreInclusiveAndMalformedDocumentsFail) {
  AfListRangesRequest ranges("f", 0, 0);
  HttpClientResponse reply = Reply(
      "<Ranges><Range><Start>0</Start><End>511</End></Range><Other/>"
      "<Range><Start>1024</Start><End>2047</End></Range></Ranges>");
  EXPECT_TRUE(ranges.TakeResponse(reply));
  ASSERT_EQ(ranges.response.ranges.size(), 2u);
  EXPECT_EQ(ranges.response.ranges[0].offset, 0u);
  EXPECT_EQ(ranges.response.ranges[0].length, 512u);
  EXPECT_EQ(ranges.response.ranges[1].offset, 1024u);
  EXPECT_EQ(ranges.response.ranges[1].length, 1024u);

  HttpClientResponse empty = Reply("<Ranges />");
  EXPECT_TRUE(ranges.TakeResponse(empty));
  EXPECT_FALSE(ranges.response.IsFailed());
  EXPECT_TRUE(ranges.response.ranges.empty());

  for (const char* body : {"<Other/>", "<Ranges><Range><Start>0</Start></Range></Ranges>",
                           "<Ranges><Range><Start>9</Start><End>3</End></Range></Ranges>", "<Ranges>"}) {
    HttpClientResponse bad = Reply(body);
    EXPECT_TRUE(ranges.TakeResponse(bad));
    EXPECT_EQ(bad.error, kUnreadable) << body;
    EXPECT_EQ(ranges.response.transportError, kUnreadable) << body;
    EXPECT_TRUE(ranges.response.ranges.empty()) << body;
  }
}

TEST_F(AzureFilesTest, RangeListOfAFileThroughTheService) {
  share_.PutFile("f", std::string(700, 'x'));
  const auto ranges = Send(std::make_shared<AfListRangesRequest>("f", 100, 50));
  ASSERT_FALSE(ranges->response.IsFailed());
  EXPECT_EQ(Requests().back().target, "/acct/share/f?comp=rangelist");
  EXPECT_EQ(Requests().back().Header("Range"), "bytes=100-149");
  ASSERT_EQ(ranges->response.ranges.size(), 1u);
  EXPECT_EQ(ranges->response.ranges[0].length, 700u);
}

}  // namespace
}  // namespace zuza::azure_files_test
