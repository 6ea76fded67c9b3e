// The S3 requests against s3rver, a third party's S3 server, on loopback:
// what our stand-in accepts must also hold against a server we did not
// write. s3rver checks no signature and serves neither part copies nor
// upload listings nor aborts, so those stay with our stand-in's tests; what
// the file handle does without them is tested here.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <future>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "cloud/cloud_credentials.h"
#include "cloud/cloud_pool_test.h"
#include "cloud_s3/s3_complete_multipart_upload_request.h"
#include "cloud_s3/s3_copy_requests.h"
#include "cloud_s3/s3_credentials.h"
#include "cloud_s3/s3_file_handle.h"
#include "cloud_s3/s3_list_objects_request.h"
#include "cloud_s3/s3_multipart_requests.h"
#include "cloud_s3/s3_object_requests.h"
#include "s3_exchange_fixture.h"
#include "s3_file_handle_fixture.h"
#include "support/node_stand_in.h"

namespace zuza::s3_test {
namespace {

constexpr char kS3rverBucket[] = "bkt";

class S3rverTest : public cloud_test::CloudPoolTest {
 protected:
  void SetUp() override {
    CloudPoolTest::SetUp();
    s3rver_ = StartS3rver(scratch_.path(), kS3rverBucket);
    ASSERT_NE(s3rver_->port(), 0);
  }
  void TearDown() override {
    CloudPoolTest::TearDown();
    s3rver_.reset();
  }

  template <typename Request>
  std::shared_ptr<Request> Send(std::shared_ptr<Request> request) {
    Connection()->RequestVavo(request);
    return request;
  }
  std::shared_ptr<S3Connection> Connection() {
    return S3Connection::Create(Credentials(), GetCloudHttpPool());
  }
  S3Credentials Credentials() const {
    S3Credentials credentials;
    credentials.access_id = "S3RVER";
    credentials.access_secret = "S3RVER";
    credentials.bucket = kS3rverBucket;
    credentials.region = "us-east-1";
    credentials.endpoint = s3rver_->endpoint();
    credentials.proto = "http";
    return credentials;
  }

  TempDir scratch_;
  std::unique_ptr<NodeStandIn> s3rver_;
};

TEST_F(S3rverTest, ObjectsAreWrittenReadCopiedAndDeleted) {
  const std::string bytes = "0123456789abcdef";
  for (const std::string key : {"plain.txt", "a b/c d.txt"}) {
    SCOPED_TRACE(key);
    auto put = Send(std::make_shared<S3PutObjectRequest>(key, Bytes(bytes)));
    ASSERT_FALSE(put->response.IsFailed()) << put->response.GetErrorCode();
    EXPECT_EQ(put->response.etag, Md5Hex(bytes));

    auto head = Send(std::make_shared<S3HeadObjectRequest>(key));
    ASSERT_FALSE(head->response.IsFailed());
    EXPECT_EQ(head->response.size, 16);
    EXPECT_EQ(head->response.etag, Md5Hex(bytes));
    EXPECT_GT(head->response.mtime, 0);

    auto range = Send(std::make_shared<S3GetObjectRequest>(key, 10, 5));
    EXPECT_EQ(range->response.httpStatus, 206);
    EXPECT_EQ(Text(range->response.data), "abcde");

    auto copy = Send(std::make_shared<S3CopyObjectRequest>("copies/" + key, key));
    ASSERT_FALSE(copy->response.IsFailed()) << copy->response.GetErrorCode();
    EXPECT_EQ(copy->response.etag, Md5Hex(bytes));
    auto copied = Send(std::make_shared<S3GetObjectRequest>("copies/" + key, 0, 0));
    EXPECT_EQ(Text(copied->response.data), bytes);

    auto remove = Send(std::make_shared<S3DeleteObjectRequest>(key));
    EXPECT_FALSE(remove->response.IsFailed());
    auto gone = Send(std::make_shared<S3HeadObjectRequest>(key));
    EXPECT_TRUE(gone->response.IsFailed());
    EXPECT_EQ(gone->response.GetErrorCode(), 2);
  }
}

TEST_F(S3rverTest, AThreePartUploadMakesOneObject) {
  auto init = Send(std::make_shared<S3InitMultipartUploadRequest>("big/upload.bin"));
  ASSERT_FALSE(init->response.IsFailed()) << init->response.GetErrorCode();
  ASSERT_FALSE(init->response.upload_id.empty());

  // Every part but the last holds at least the 5 MiB S3 asks of them.
  const std::string sizes[] = {std::string(5 << 20, 'a'), std::string(5 << 20, 'b'), std::string(1000, 'c')};
  std::vector<S3PartInfo> parts;
  for (uint64_t number = 1; number <= 3; ++number) {
    auto part = Send(std::make_shared<S3UploadPartRequest>("big/upload.bin", number, init->response.upload_id,
                                                           Bytes(sizes[number - 1])));
    ASSERT_FALSE(part->response.IsFailed()) << number << ": " << part->response.GetErrorCode();
    EXPECT_EQ(part->response.etag, Md5Hex(sizes[number - 1]));
    parts.push_back({number, part->response.size, part->response.etag});
  }
  auto complete = Send(
      std::make_shared<S3CompleteMultipartUploadRequest>("big/upload.bin", init->response.upload_id, parts));
  ASSERT_FALSE(complete->response.IsFailed()) << complete->response.GetErrorCode();

  auto head = Send(std::make_shared<S3HeadObjectRequest>("big/upload.bin"));
  EXPECT_EQ(head->response.size, (10u << 20) + 1000);
  auto seam = Send(std::make_shared<S3GetObjectRequest>("big/upload.bin", (10u << 20) - 2, 4));
  EXPECT_EQ(Text(seam->response.data), "bbcc");
  auto start = Send(std::make_shared<S3GetObjectRequest>("big/upload.bin", (5u << 20) - 1, 2));
  EXPECT_EQ(Text(start->response.data), "ab");
}

// 1,001 keys take two pages of s3rver's 1,000. Without a delimiter it names
// no next marker, so the listing moves to version 2 of the call.
TEST_F(S3rverTest, ListingsOfMoreThanAPageSeeEveryKey) {
  std::set<std::string> expected;
  std::vector<std::future<std::shared_ptr<S3PutObjectRequest>>> puts;
  const std::shared_ptr<S3Connection> connection = Connection();
  for (int i = 0; i < 1000; ++i) {
    const std::string key = "many/" + std::to_string(10000 + i);
    expected.insert(key);
    puts.push_back(connection->RequestAsync(std::make_shared<S3PutObjectRequest>(key, Bytes("x"))));
  }
  for (auto& put : puts) ASSERT_FALSE(put.get()->response.IsFailed());
  ASSERT_FALSE(Send(std::make_shared<S3PutObjectRequest>("many/sub/inner", Bytes("yz")))->response.IsFailed());

  auto rolled = Send(std::make_shared<S3ListObjectsRequest>("many/", -1, "/"));
  ASSERT_FALSE(rolled->response.IsFailed()) << rolled->response.GetErrorCode();
  std::set<std::string> files;
  std::vector<std::string> prefixes;
  for (const ListObjectsEntry& entry : rolled->response.entries) {
    if (entry.etag.empty()) {
      prefixes.push_back(entry.name);
    } else {
      EXPECT_EQ(entry.size, 1u) << entry.name;
      EXPECT_EQ(entry.etag, Md5Hex("x"));
      EXPECT_GT(entry.mtime, 0);
      EXPECT_TRUE(files.insert(entry.name).second) << "twice: " << entry.name;
    }
  }
  EXPECT_EQ(files, expected);
  EXPECT_EQ(prefixes, std::vector<std::string>{"many/sub"});

  auto flat = Send(std::make_shared<S3ListObjectsRequest>("many/", -1, ""));
  ASSERT_FALSE(flat->response.IsFailed()) << flat->response.GetErrorCode();
  expected.insert("many/sub/inner");
  std::set<std::string> all;
  for (const ListObjectsEntry& entry : flat->response.entries) EXPECT_TRUE(all.insert(entry.name).second);
  EXPECT_EQ(all, expected);
  EXPECT_EQ(flat->response.entries.size(), 1001u);
}

// Files written through the file handle as the transfer engine writes
// them: an upload begun and left by a first handle, then a second handle of
// the path starting afresh. s3rver lists no upload's parts and aborts none
// (405): the left upload is given up, its id never sent again, and each
// file reads back whole, 2 MB as one PUT, 6 MB and 40 MB in parts.
TEST_F(S3rverTest, FilesWrittenThroughTheHandleArriveWholeOverAnUploadLeftBehind) {
  SetS3Credentials(Credentials());
  constexpr uint64_t kPart = S3FileHandle::kMinPartSize;
  for (const uint64_t size : {2'000'000ull, 6'000'000ull, 40'000'000ull}) {
    SCOPED_TRACE(size);
    const std::string key = "up/" + std::to_string(size) + ".bin";
    const std::string path = std::string("cloud://s3/a/") + kS3rverBucket + "/" + key;
    const std::string bytes = Pattern(size, static_cast<char>(size % 251));

    S3FileHandle left(path);
    ASSERT_TRUE(left.Open(OpenMode::kReadWrite, kOptions));
    ASSERT_TRUE(left.BeginUpload(size, kPart, false, "", nullptr));
    const std::string given_up = GetPendingUploadId(path);
    ASSERT_FALSE(given_up.empty());
    left.Close();

    S3FileHandle handle(path);
    ASSERT_TRUE(handle.Open(OpenMode::kReadWrite, kOptions));
    ASSERT_TRUE(handle.BeginUpload(size, kPart, false, "", nullptr));
    EXPECT_NE(GetPendingUploadId(path), given_up);
    for (uint64_t offset = 0; offset < size; offset += kPart) {
      const uint64_t length = std::min(kPart, size - offset);
      IoResult result;
      ASSERT_EQ(handle.WriteAt(Span(bytes, offset, length), offset, &result), length) << result.error;
    }
    int32_t err = 0;
    ASSERT_TRUE(handle.Flush(&err)) << err;
    EXPECT_FALSE(handle.HasPendingUpload());
    EXPECT_EQ(GetPendingUploadId(path), "");
    handle.Close();

    auto read = Send(std::make_shared<S3GetObjectRequest>(key, 0, 0));
    ASSERT_FALSE(read->response.IsFailed()) << read->response.GetErrorCode();
    EXPECT_EQ(Sha1Hex(Text(read->response.data)), Sha1Hex(bytes));
    // The id given up is named twice, by its listing and its abort: never
    // by a part or a completion.
    const std::string output = s3rver_->Output();
    size_t named = 0;
    for (size_t at = output.find(given_up); at != std::string::npos; at = output.find(given_up, at + 1))
      ++named;
    EXPECT_EQ(named, 2u) << output;
  }
  RemoveS3CredentialsExcept({});
}

}  // namespace
}  // namespace zuza::s3_test
