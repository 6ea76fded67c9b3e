// The S3 requests sent through a real HTTP client pool to the S3 stand-in on
// loopback, which checks every signature and payload hash on its own:
// objects, copies and a multipart upload end up with the right bytes, and
// failed, refused and unreadable replies reach the caller as failures.

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "cloud_s3/s3_complete_multipart_upload_request.h"
#include "cloud_s3/s3_copy_requests.h"
#include "cloud_s3/s3_multipart_requests.h"
#include "cloud_s3/s3_object_requests.h"
#include "s3_exchange_fixture.h"

namespace zuza::s3_test {
namespace {

TEST_F(S3ExchangeTest, ObjectsArePutReadInRangesAndDeleted) {
  const std::string keys[] = {"plain.txt", "a b/c+d.txt", "dir/caf\xc3\xa9 %2F&=?.bin"};
  for (const std::string& key : keys) {
    SCOPED_TRACE(key);
    auto put = Send(std::make_shared<S3PutObjectRequest>(key, Bytes("0123456789abcdef")));
    ASSERT_FALSE(put->response.IsFailed()) << put->response.GetErrorCode();
    EXPECT_EQ(put->response.etag, Md5Hex("0123456789abcdef"));
    ASSERT_TRUE(stand_in_.Get(key));
    EXPECT_EQ(stand_in_.Get(key)->bytes, "0123456789abcdef");

    auto head = Send(std::make_shared<S3HeadObjectRequest>(key));
    ASSERT_FALSE(head->response.IsFailed());
    EXPECT_EQ(head->response.size, 16);
    EXPECT_EQ(head->response.etag, Md5Hex("0123456789abcdef"));
    EXPECT_EQ(head->response.mtime, S3StandIn::kMtime);
    EXPECT_EQ(head->response.content_type, "application/octet-stream");

    auto range = Send(std::make_shared<S3GetObjectRequest>(key, 10, 5));
    EXPECT_EQ(range->response.httpStatus, 206);
    EXPECT_EQ(Text(range->response.data), "abcde");
    auto first = Send(std::make_shared<S3GetObjectRequest>(key, 0, 1));
    EXPECT_EQ(Text(first->response.data), "0");
    auto whole = Send(std::make_shared<S3GetObjectRequest>(key, 7, 0));
    EXPECT_EQ(whole->response.httpStatus, 200);
    EXPECT_EQ(Text(whole->response.data), "0123456789abcdef");

    auto remove = Send(std::make_shared<S3DeleteObjectRequest>(key));
    EXPECT_EQ(remove->response.httpStatus, 204);
    EXPECT_FALSE(remove->response.IsFailed());
    auto gone = Send(std::make_shared<S3HeadObjectRequest>(key));
    EXPECT_TRUE(gone->response.IsFailed());
    EXPECT_EQ(gone->response.GetErrorCode(), 2);
    EXPECT_EQ(gone->response.mtime, -1);
  }
  // An empty object: no Content-Type goes out, and its head says 0 bytes.
  auto empty = Send(std::make_shared<S3PutObjectRequest>("empty", ByteVector()));
  ASSERT_FALSE(empty->response.IsFailed());
  EXPECT_FALSE(stand_in_.frame().requests().back().Header("Content-Type"));
  EXPECT_EQ(stand_in_.frame().requests().back().Header("Content-Length"), "0");
  EXPECT_EQ(Send(std::make_shared<S3HeadObjectRequest>("empty"))->response.size, 0);
  auto bucket = Send(std::make_shared<S3HeadBucketRequest>(""));
  EXPECT_FALSE(bucket->response.IsFailed());
  EXPECT_EQ(bucket->response.server, "S3StandIn");
  EXPECT_EQ(stand_in_.frame().requests().back().target, "/bkt/");
}

TEST_F(S3ExchangeTest, CopiesTakeTheSourceFromTheSameBucket) {
  stand_in_.Put("dir/a b+c.txt", "copied bytes");
  auto copy = Send(std::make_shared<S3CopyObjectRequest>("to/x y.txt", "dir/a b+c.txt"));
  ASSERT_FALSE(copy->response.IsFailed()) << copy->response.GetErrorCode();
  EXPECT_EQ(stand_in_.frame().requests().back().Header("x-amz-copy-source"), "bkt/dir/a%20b%2Bc.txt");
  EXPECT_EQ(copy->response.etag, Md5Hex("copied bytes"));
  EXPECT_EQ(copy->response.mtime, S3StandIn::kMtime);
  ASSERT_TRUE(stand_in_.Get("to/x y.txt"));
  EXPECT_EQ(stand_in_.Get("to/x y.txt")->bytes, "copied bytes");

  auto missing = Send(std::make_shared<S3CopyObjectRequest>("to", "nothing"));
  EXPECT_EQ(missing->response.GetErrorCode(), 2);
  EXPECT_EQ(missing->response.etag, "");
  EXPECT_EQ(missing->response.mtime, -1);
}

TEST_F(S3ExchangeTest, MultipartUploadOfSentAndCopiedPartsCompletes) {
  stand_in_.Put("source", "0123456789ABCDEFGHIJ");
  auto init = Send(std::make_shared<S3InitMultipartUploadRequest>("big file"));
  ASSERT_FALSE(init->response.IsFailed()) << init->response.GetErrorCode();
  const StandInRequest started = stand_in_.frame().requests().back();
  EXPECT_EQ(started.method, "POST");
  EXPECT_EQ(started.target, "/bkt/big%20file?uploads=");
  EXPECT_EQ(started.body, "");
  // The id holds "+", "/" and "&": it goes back into queries encoded.
  const std::string upload_id = init->response.upload_id;
  EXPECT_EQ(upload_id, "upload+1/&id");

  std::vector<S3PartInfo> parts;
  const std::string texts[] = {"first part|", "second part|"};
  for (uint64_t number = 1; number <= 2; ++number) {
    auto part = Send(std::make_shared<S3UploadPartRequest>("big file", number, upload_id, Bytes(texts[number - 1])));
    ASSERT_FALSE(part->response.IsFailed()) << part->response.GetErrorCode();
    EXPECT_EQ(part->response.etag, Md5Hex(texts[number - 1]));
    parts.push_back({part->response.part_number, part->response.size, part->response.etag});
  }
  auto copied = Send(std::make_shared<S3UploadPartCopyRequest>("big file", 3, upload_id, "source", 10, 5));
  ASSERT_FALSE(copied->response.IsFailed()) << copied->response.GetErrorCode();
  EXPECT_EQ(stand_in_.frame().requests().back().Header("x-amz-copy-source-range"), "bytes=10-14");
  EXPECT_EQ(copied->response.etag, Md5Hex("ABCDE"));
  parts.push_back({copied->response.part_number, copied->response.size, copied->response.etag});
  EXPECT_EQ(parts[1], (S3PartInfo{2, 12, Md5Hex("second part|")}));
  EXPECT_EQ(parts[2], (S3PartInfo{3, 5, Md5Hex("ABCDE")}));

  auto complete = Send(std::make_shared<S3CompleteMultipartUploadRequest>("big file", upload_id, parts));
  ASSERT_FALSE(complete->response.IsFailed()) << complete->response.GetErrorCode();
  EXPECT_EQ(complete->response.key, "big file");
  EXPECT_EQ(complete->response.etag, "\"" + Md5Hex("first part|second part|ABCDE") + "-1\"");
  ASSERT_TRUE(stand_in_.Get("big file"));
  EXPECT_EQ(stand_in_.Get("big file")->bytes, "first part|second part|ABCDE");
  EXPECT_EQ(stand_in_.OpenUploads(), 0u);

  auto second = Send(std::make_shared<S3InitMultipartUploadRequest>("other"));
  auto abort = Send(std::make_shared<S3AbortMultipartUploadRequest>("other", second->response.upload_id));
  EXPECT_EQ(abort->response.httpStatus, 204);
  EXPECT_FALSE(abort->response.IsFailed());
  EXPECT_EQ(stand_in_.OpenUploads(), 0u);
  auto late = Send(std::make_shared<S3UploadPartRequest>("other", 1, second->response.upload_id, Bytes("x")));
  EXPECT_EQ(late->response.GetErrorCode(), 2);
}

TEST_F(S3ExchangeTest, RetriesSendTheSameBodyFreshlySigned) {
  auto init = Send(std::make_shared<S3InitMultipartUploadRequest>("k"));
  stand_in_.frame().AddFault({StandInFault::Kind::kStatus, 503, "<Error><Code>SlowDown</Code></Error>", nullptr});
  const size_t before = stand_in_.frame().requests().size();
  auto part = Send(std::make_shared<S3UploadPartRequest>("k", 1, init->response.upload_id, Bytes("part body")));
  ASSERT_FALSE(part->response.IsFailed()) << part->response.GetErrorCode();
  const std::vector<StandInRequest> sent = stand_in_.frame().requests();
  ASSERT_EQ(sent.size(), before + 2);
  EXPECT_EQ(sent[before].body, "part body");
  EXPECT_EQ(sent[before + 1].body, "part body");
  EXPECT_EQ(sent[before].target, sent[before + 1].target);
  EXPECT_EQ(sleeps().size(), 1u);
}

TEST_F(S3ExchangeTest, UnreadableSuccessesAreRetriedThenReported) {
  stand_in_.Put("src", "bytes");
  // An error document in a 200 once: the next attempt succeeds.
  stand_in_.frame().AddFault({StandInFault::Kind::kStatus, 200, "<Error><Code>InternalError</Code></Error>", nullptr});
  auto copy = Send(std::make_shared<S3CopyObjectRequest>("dst", "src"));
  EXPECT_FALSE(copy->response.IsFailed()) << copy->response.GetErrorCode();
  EXPECT_EQ(copy->response.etag, Md5Hex("bytes"));
  EXPECT_EQ(sleeps().size(), 1u);

  // An upload without its id every time: failed once the retries are spent.
  for (int i = 0; i <= kCloudMaxRetries; ++i) {
    stand_in_.frame().AddFault({StandInFault::Kind::kStatus, 200, "<InitiateMultipartUploadResult/>", nullptr});
  }
  auto init = Send(std::make_shared<S3InitMultipartUploadRequest>("k"));
  EXPECT_TRUE(init->response.IsFailed());
  EXPECT_EQ(init->response.transportError, kUnreadableReply);
  EXPECT_EQ(init->response.upload_id, "");
  EXPECT_EQ(sleeps().size(), 1u + kCloudMaxRetries);
}

TEST_F(S3ExchangeTest, AWrongSecretIsRefused) {
  auto connection = S3Connection::Create(Credentials("not the secret"), GetCloudHttpPool());
  auto put = std::make_shared<S3PutObjectRequest>("k", Bytes("x"));
  connection->RequestVavo(put);
  EXPECT_TRUE(put->response.IsFailed());
  EXPECT_EQ(put->response.GetErrorCode(), 403);
  EXPECT_FALSE(stand_in_.Get("k"));
}

}  // namespace
}  // namespace zuza::s3_test
