// The S3 listings against the stand-in: every page of an object listing in
// one exchange, the switch of an endpoint to version 2, a failed page that
// starts the listing over, and the part and upload listings' pages.

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cloud_s3/s3_list_objects_request.h"
#include "cloud_s3/s3_upload_listings.h"
#include "s3_exchange_fixture.h"
#include "support/capture_log.h"

namespace zuza::s3_test {
namespace {

constexpr char kSwitchLine[] = "does not support list-objects-v1, switch to v2 by default for the endpoint.";

std::string Numbered(int n) {
  char text[16];
  std::snprintf(text, sizeof text, "%04d", n);
  return text;
}

using S3ListingTest = S3ExchangeTest;

TEST_F(S3ListingTest, AllPagesOfAVersionOneListingWithADelimiter) {
  for (const char* key : {"dir/a", "dir/b", "dir/sub/1", "dir/sub/2", "dir/t/x", "dir/z", "dir/zz", "dir/zzz", "other"}) {
    stand_in_.Put(key, key);
  }
  stand_in_.SetPageSize(3);
  auto listing = Send(std::make_shared<S3ListObjectsRequest>("dir/", -1, "/"));
  ASSERT_FALSE(listing->response.IsFailed()) << listing->response.GetErrorCode();
  std::vector<std::string> names;
  for (const ListObjectsEntry& entry : listing->response.entries) names.push_back(entry.name);
  // Pages in order; in each, its objects before its prefixes.
  EXPECT_EQ(names, (std::vector<std::string>{"dir/a", "dir/b", "dir/sub", "dir/z", "dir/zz", "dir/t", "dir/zzz"}));
  EXPECT_EQ(listing->response.entries[0], (ListObjectsEntry{"dir/a", Md5Hex("dir/a"), 1577934245, 5}));
  EXPECT_EQ(listing->response.entries[2], (ListObjectsEntry{"dir/sub", "", -1, 0}));

  const std::vector<StandInRequest> sent = stand_in_.frame().requests();
  ASSERT_EQ(sent.size(), 3u);
  const std::optional<std::string> markers[] = {std::nullopt, "dir/sub/", "dir/zz"};
  for (size_t i = 0; i < sent.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(sent[i].path, "/bkt/");
    EXPECT_EQ(sent[i].Query("prefix"), "dir/");
    EXPECT_EQ(sent[i].Query("delimiter"), "/");
    EXPECT_FALSE(sent[i].Query("max-keys"));
    EXPECT_FALSE(sent[i].Query("list-type"));
    EXPECT_EQ(sent[i].Query("marker"), markers[i]);
  }
  EXPECT_EQ(sleeps().size(), 0u);
}

TEST_F(S3ListingTest, ALevelOfMoreThanOnePageOfTheServiceDefault) {
  for (int i = 0; i < 1001; ++i) stand_in_.Put("level/" + Numbered(i), "x");
  stand_in_.Put("level/sub/deeper", "x");
  auto listing = Send(std::make_shared<S3ListObjectsRequest>("level/", -1, "/"));
  ASSERT_FALSE(listing->response.IsFailed()) << listing->response.GetErrorCode();
  ASSERT_EQ(listing->response.entries.size(), 1002u);
  for (int i = 0; i < 1001; ++i) ASSERT_EQ(listing->response.entries[i].name, "level/" + Numbered(i));
  EXPECT_EQ(listing->response.entries[1001], (ListObjectsEntry{"level/sub", "", -1, 0}));
  const std::vector<StandInRequest> sent = stand_in_.frame().requests();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].Query("marker"), "level/0999");
}

TEST_F(S3ListingTest, AnEndpointWithoutNextMarkerSwitchesToVersionTwoOnce) {
  CaptureLog log;
  for (int i = 0; i < 1001; ++i) stand_in_.Put("k/" + Numbered(i), "x");
  auto listing = Send(std::make_shared<S3ListObjectsRequest>("k/", -1, ""));
  ASSERT_FALSE(listing->response.IsFailed()) << listing->response.GetErrorCode();
  ASSERT_EQ(listing->response.entries.size(), 1001u);
  EXPECT_EQ(listing->response.entries[1000].name, "k/1000");
  EXPECT_EQ(log.CountLines(kSwitchLine), 1u);
  EXPECT_TRUE(log.Contains("Looks like endpoint " + stand_in_.endpoint() + " " + kSwitchLine));
  EXPECT_EQ(sleeps().size(), 1u);
  std::vector<StandInRequest> sent = stand_in_.frame().requests();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_FALSE(sent[0].Query("list-type"));
  EXPECT_EQ(sent[1].Query("list-type"), "2");
  EXPECT_FALSE(sent[1].Query("continuation-token"));
  EXPECT_EQ(sent[2].Query("continuation-token"), "token:k/0999");

  // Later listings of that endpoint speak version 2 at once; a one-key
  // probe stops after its page with the position of the next.
  auto probe = Send(std::make_shared<S3ListObjectsRequest>("k/", 1, ""));
  ASSERT_FALSE(probe->response.IsFailed());
  EXPECT_EQ(probe->response.entries.size(), 1u);
  EXPECT_EQ(probe->response.next_marker, "token:k/0000");
  sent = stand_in_.frame().requests();
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[3].Query("list-type"), "2");
  EXPECT_EQ(sent[3].Query("max-keys"), "1");
  EXPECT_EQ(log.CountLines(kSwitchLine), 1u);
  EXPECT_EQ(sleeps().size(), 1u);
}

TEST_F(S3ListingTest, AFailedPageStartsTheListingOver) {
  for (int i = 0; i < 6; ++i) stand_in_.Put("d/" + Numbered(i), "x");
  stand_in_.SetPageSize(2);
  stand_in_.frame().AddFault({StandInFault::Kind::kStatus, 503, "<Error><Code>SlowDown</Code></Error>",
                              [](const StandInRequest& request) { return request.Query("marker").has_value(); }});
  auto listing = Send(std::make_shared<S3ListObjectsRequest>("d/", -1, "/"));
  ASSERT_FALSE(listing->response.IsFailed()) << listing->response.GetErrorCode();
  EXPECT_EQ(listing->response.entries.size(), 6u);
  const std::vector<StandInRequest> sent = stand_in_.frame().requests();
  ASSERT_EQ(sent.size(), 5u);
  EXPECT_EQ(sent[1].Query("marker"), "d/0001");
  EXPECT_FALSE(sent[2].Query("marker")) << "the retry asks for the first page";
  EXPECT_EQ(sleeps().size(), 1u);

  // Not found is no retry, and leaves no entries.
  stand_in_.frame().AddFault({StandInFault::Kind::kStatus, 404, "<Error><Code>NoSuchBucket</Code></Error>", nullptr});
  auto missing = Send(std::make_shared<S3ListObjectsRequest>("d/", -1, "/"));
  EXPECT_EQ(missing->response.GetErrorCode(), 2);
  EXPECT_TRUE(missing->response.entries.empty());
}

TEST_F(S3ListingTest, PartsOfAnUploadComeInPages) {
  std::map<uint64_t, std::string> parts;
  for (uint64_t number = 1; number <= 1500; ++number) parts[number] = std::to_string(number);
  const std::string upload_id = stand_in_.StartUpload("big", parts);
  stand_in_.frame().AddFault({StandInFault::Kind::kStatus, 500, "",
                              [](const StandInRequest& request) {
                                return request.Query("part-number-marker").has_value();
                              }});
  auto listing = Send(std::make_shared<S3ListPartsRequest>("big", upload_id));
  ASSERT_FALSE(listing->response.IsFailed()) << listing->response.GetErrorCode();
  ASSERT_EQ(listing->response.parts.size(), 1500u);
  for (uint64_t number = 1; number <= 1500; ++number) {
    const S3PartInfo& part = listing->response.parts[number - 1];
    ASSERT_EQ(part, (S3PartInfo{number, std::to_string(number).size(), "\"" + Md5Hex(std::to_string(number)) + "\""}));
  }
  const std::vector<StandInRequest> sent = stand_in_.frame().requests();
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[0].target, "/bkt/big?uploadId=" + upload_id);
  EXPECT_EQ(sent[1].target, "/bkt/big?part-number-marker=1000&uploadId=" + upload_id);
  EXPECT_EQ(sent[2].target, sent[0].target) << "the retry asks for the first page";
  EXPECT_EQ(sent[3].target, sent[1].target);
  EXPECT_EQ(sleeps().size(), 1u);
}

TEST_F(S3ListingTest, UploadsBelowAPrefixComeInPages) {
  const std::string first = stand_in_.StartUpload("up/a", {});
  const std::string second = stand_in_.StartUpload("up/a", {{1, "x"}});
  const std::string third = stand_in_.StartUpload("up/b", {});
  stand_in_.StartUpload("elsewhere", {});
  stand_in_.SetPageSize(2);
  auto listing = Send(std::make_shared<S3ListMultipartUploadsRequest>("up/"));
  ASSERT_FALSE(listing->response.IsFailed()) << listing->response.GetErrorCode();
  EXPECT_EQ(listing->response.uploads,
            (std::vector<S3UploadInfo>{{"up/a", first, "2020-01-02T03:04:05.678Z"},
                                       {"up/a", second, "2020-01-02T03:04:05.678Z"},
                                       {"up/b", third, "2020-01-02T03:04:05.678Z"}}));
  const std::vector<StandInRequest> sent = stand_in_.frame().requests();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].target, "/bkt/?prefix=up%2F&uploads=");
  EXPECT_EQ(sent[1].Query("key-marker"), "up/a");
  EXPECT_EQ(sent[1].Query("upload-id-marker"), second);

  auto all = Send(std::make_shared<S3ListMultipartUploadsRequest>(""));
  EXPECT_EQ(all->response.uploads.size(), 4u);
  EXPECT_EQ(stand_in_.frame().requests()[2].target, "/bkt/?prefix=&uploads=");
}

}  // namespace
}  // namespace zuza::s3_test
