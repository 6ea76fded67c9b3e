// The S3 file handle against the S3 stand-in, apart from its uploads: ranged
// reads the service answers short, refuses or answers long, sizes, the
// server-side copies (whole, by parts, forced, failing half-way, from a
// missing or foreign source), deletes that must abort first, creating, and
// the handle's fixed answers.

#include "cloud_s3/s3_file_handle.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "cloud_s3/s3_storage_provider.h"
#include "files/cloud_storage_providers.h"
#include "files/open_vavo_handle.h"
#include "platform/vavo_error.h"
#include "s3_file_handle_fixture.h"
#include "support/byte_sizes.h"

namespace zuza::s3_test {
namespace {

TEST_F(S3FileHandleTest, ReadsAreRangedGetsThatMayEndShort) {
  stand_in_.Put("r.bin", "0123456789");
  S3FileHandle handle(Path("r.bin"));
  std::string buffer(8, '.');
  std::span<uint8_t> into(reinterpret_cast<uint8_t*>(buffer.data()), buffer.size());
  EXPECT_EQ(handle.ReadAt(into, 0, nullptr), 0u);
  EXPECT_EQ(handle.lastError, EBADF);
  ASSERT_TRUE(handle.Open(OpenMode::kRead, kOptions));
  EXPECT_TRUE(SentLines().empty());

  IoResult result;
  EXPECT_EQ(handle.ReadAt(into.first(4), 2, &result), 4u);
  EXPECT_EQ(result.bytes, 4u);
  EXPECT_EQ(buffer.substr(0, 4), "2345");
  std::vector<StandInRequest> sent = Sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "GET");
  EXPECT_EQ(sent[0].Header("Range"), "bytes=2-5");

  // Read moves the position by what came; the object ends inside the range.
  ASSERT_TRUE(handle.Seek(6));
  EXPECT_EQ(handle.Read(into), 4u);
  EXPECT_EQ(buffer.substr(0, 4), "6789");
  EXPECT_EQ(handle.Read(into), 0u);
  EXPECT_EQ(handle.lastError, 416);
  EXPECT_EQ(handle.ReadAt(into, 10, &result), 0u);
  EXPECT_EQ(result.error, 416);

  // Nothing is asked for no bytes: an unranged GET would fetch it all.
  Sent();
  EXPECT_EQ(handle.ReadAt(into.first(0), 0, &result), 0u);
  EXPECT_EQ(result.error, 0);
  EXPECT_TRUE(Sent().empty());

  // A body longer than asked never reaches past the buffer.
  stand_in_.frame().AddFault({StandInFault::Kind::kStatus, 206, "0123456789", nullptr});
  buffer.assign(8, '.');
  EXPECT_EQ(handle.ReadAt(into.first(4), 0, &result), 0u);
  EXPECT_EQ(result.error, EIO);
  EXPECT_EQ(handle.lastError, EIO);
  EXPECT_EQ(buffer, "........");

  EXPECT_EQ(handle.GetSize(nullptr), 10);
  S3FileHandle missing(Path("none"));
  ASSERT_TRUE(missing.Open(OpenMode::kRead, kOptions));
  IoResult size_error;
  EXPECT_EQ(missing.GetSize(&size_error), 0);
  EXPECT_EQ(size_error.error, ENOENT);
}

TEST_F(S3FileHandleTest, AnswersTenBytesShortAreRetriedWithBackOffAndFailTheRead) {
  // A proxy that passes on each answer ten bytes short, framed cleanly (its
  // Content-Length says what it sends), for status 200 and for 206. A
  // reader that reads again at once after every read that came short or
  // failed, as a job that takes the object for changed would, sends few
  // requests in 40 s: the back-off between them is the same as after a cut.
  const std::string bytes = Pattern(100);
  for (int status : {200, 206}) {
    SCOPED_TRACE(status);
    const std::string key = "short-" + std::to_string(status) + ".bin";
    stand_in_.Put(key, bytes);
    for (int i = 0; i < 25; ++i) {
      stand_in_.frame().AddFault({StandInFault::Kind::kStatus, status, bytes.substr(0, 90),
                                  [key](const StandInRequest& request) { return request.path.ends_with("/" + key); }});
    }
    S3FileHandle handle(Path(key));
    ASSERT_TRUE(handle.Open(OpenMode::kRead, kOptions));
    ForgetSleeps();
    Sent();
    std::string buffer(100, '.');
    const std::span<uint8_t> into(reinterpret_cast<uint8_t*>(buffer.data()), buffer.size());
    // When each request went out, by the back-off waited before it.
    std::vector<uint64_t> sent_at;
    uint64_t now_ms = 0;
    size_t waits_seen = 0;
    IoResult result;
    while (now_ms < 40000 && sent_at.size() < 20) {
      handle.ReadAt(into, 0, &result);
      const std::vector<uint32_t> waits = sleeps();
      const size_t requests = Sent().size();
      ASSERT_GT(requests, 0u);
      sent_at.push_back(now_ms);
      for (size_t i = 1; i < requests; ++i) {
        ASSERT_LT(waits_seen, waits.size());
        now_ms += waits[waits_seen++];
        sent_at.push_back(now_ms);
      }
    }
    const size_t in_40_s = static_cast<size_t>(
        std::count_if(sent_at.begin(), sent_at.end(), [](uint64_t at) { return at < 40000; }));
    EXPECT_LT(in_40_s, 20u);
    // Each read is sent eleven times, then fails as a cut answer does.
    EXPECT_EQ(sleeps(), std::vector<uint32_t>({1000, 2000, 4000, 8000, 16000, 16000, 16000, 16000, 16000, 16000}));
    EXPECT_EQ(result.error, status | static_cast<int32_t>(VAVO_ERROR::SE_HTTP_CLIENT_INCOMPLETE_BODY));
    EXPECT_EQ(result.bytes, 0u);
  }
}

struct CopyCase {
  const char* name;
  uint64_t size;
  bool sized;  // held by its size alone at the stand-in
  bool force;
  std::vector<std::string> ranges;  // of the part copies; none for one copy
};

TEST_F(S3FileHandleTest, CopiesAreWholeUpToFiveGiBAndByPartsBeyondOrWhenForced) {
  const CopyCase cases[] = {
      {"five GiB in one copy", 5 * kGiB, true, false, {}},
      {"one byte more in parts of five GiB",
       5 * kGiB + 1,
       true,
       false,
       {"bytes=0-5368709119", "bytes=5368709120-5368709120"}},
      {"forced in parts of five MiB",
       12 * kMiB,
       false,
       true,
       {"bytes=0-5242879", "bytes=5242880-10485759", "bytes=10485760-12582911"}},
      {"an empty source is copied whole even when forced", 0, false, true, {}},
  };
  for (const CopyCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string bytes = c.sized ? std::string() : Pattern(c.size);
    if (c.sized) {
      stand_in_.PutSized("src", c.size);
    } else {
      stand_in_.Put("src", bytes);
    }
    S3FileHandle handle(Path("dst"));
    Sent();
    ASSERT_TRUE(handle.MoveFrom(Path("src"), VavoHandleKind::kFile, c.force));
    const std::vector<StandInRequest> sent = Sent();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent[0].method, "HEAD");
    EXPECT_EQ(sent[0].path, "/bkt/src");
    std::vector<std::string> ranges;
    for (const StandInRequest& request : sent) {
      if (request.Header("x-amz-copy-source")) {
        EXPECT_EQ(request.Header("x-amz-copy-source"), "bkt/src");
        if (request.Header("x-amz-copy-source-range"))
          ranges.push_back(*request.Header("x-amz-copy-source-range"));
      }
    }
    EXPECT_EQ(ranges, c.ranges);
    // HEAD, then one copy, or the start, the part copies and the completion.
    EXPECT_EQ(sent.size(), c.ranges.empty() ? 2u : 3u + c.ranges.size());
    ASSERT_TRUE(stand_in_.Get("dst"));
    EXPECT_EQ(stand_in_.Get("dst")->size(), c.size);
    if (!c.sized) {
      EXPECT_EQ(stand_in_.Get("dst")->bytes, bytes);
    }
    EXPECT_TRUE(stand_in_.Get("src"));
    EXPECT_EQ(stand_in_.OpenUploads(), 0u);
    // A copy's upload is never one to resume.
    EXPECT_EQ(GetPendingUploadId(Path("dst")), "");
  }
}

TEST_F(S3FileHandleTest, ACopyFailingHalfWayAbortsItsUploadOnce) {
  stand_in_.Put("src", Pattern(12 * kMiB));
  stand_in_.frame().AddFault({StandInFault::Kind::kStatus, 403, "", [](const StandInRequest& request) {
                                return request.Query("partNumber") == std::string("2");
                              }});
  S3FileHandle handle(Path("dst"));
  EXPECT_FALSE(handle.MoveFrom(Path("src"), VavoHandleKind::kFile, true));
  EXPECT_EQ(handle.lastError, 403);
  EXPECT_EQ(SentLines(), (std::vector<std::string>{
                             "HEAD /bkt/src", "POST /bkt/dst?uploads", "PUT /bkt/dst?partNumber&uploadId",
                             "PUT /bkt/dst?partNumber&uploadId", "DELETE /bkt/dst?uploadId"}));
  EXPECT_EQ(stand_in_.OpenUploads(), 0u);
  EXPECT_FALSE(stand_in_.Get("dst"));
  EXPECT_TRUE(stand_in_.Get("src"));
}

TEST_F(S3FileHandleTest, CopiesFromAMissingOrForeignSourceSendNoCopy) {
  S3FileHandle handle(Path("dst"));
  EXPECT_FALSE(handle.CopyFrom(Path("none"), VavoHandleKind::kFile));
  EXPECT_EQ(handle.lastError, ENOENT);
  // Only the source's file information went out.
  for (const std::string& line : SentLines())
    EXPECT_TRUE(line.starts_with("HEAD ") || line.starts_with("GET ")) << line;

  stand_in_.Put("x", "abc");
  for (const char* source : {"cloud://s3/acct/other/x", "cloud://gs/acct/bkt/x"}) {
    SCOPED_TRACE(source);
    handle.lastError = 0;
    EXPECT_FALSE(handle.CopyFrom(source, VavoHandleKind::kFile));
    EXPECT_EQ(handle.lastError, EXDEV);
    EXPECT_TRUE(SentLines().empty());
  }
  EXPECT_FALSE(stand_in_.Get("dst"));
}

TEST_F(S3FileHandleTest, ADeleteWhoseAbortFailsDeletesNothing) {
  stand_in_.Put("d.bin", "old");
  S3FileHandle handle(Path("d.bin"));
  ASSERT_TRUE(handle.Open(OpenMode::kReadWrite, kOptions));
  ASSERT_TRUE(handle.BeginUpload(20 * kMiB, 8 * kMiB, false, "", nullptr));
  const std::string id = GetPendingUploadId(Path("d.bin"));
  ASSERT_FALSE(id.empty());
  Sent();
  stand_in_.frame().AddFault({StandInFault::Kind::kStatus, 403, "", nullptr});
  int32_t err = 0;
  EXPECT_FALSE(handle.Delete(false, &err));
  EXPECT_EQ(err, 403);
  EXPECT_EQ(SentLines(), std::vector<std::string>{"DELETE /bkt/d.bin?uploadId"});
  EXPECT_TRUE(stand_in_.Get("d.bin"));
  EXPECT_EQ(stand_in_.OpenUploads(), 1u);
  EXPECT_TRUE(handle.HasPendingUpload());
  EXPECT_EQ(GetPendingUploadId(Path("d.bin")), id);

  EXPECT_TRUE(handle.Delete(false, &err));
  EXPECT_EQ(SentLines(), (std::vector<std::string>{"DELETE /bkt/d.bin?uploadId", "DELETE /bkt/d.bin"}));
  EXPECT_FALSE(stand_in_.Get("d.bin"));
  EXPECT_EQ(stand_in_.OpenUploads(), 0u);
  EXPECT_FALSE(handle.HasPendingUpload());
  EXPECT_EQ(GetPendingUploadId(Path("d.bin")), "");

  // Closed: a connection for the delete alone.
  stand_in_.Put("d.bin", "again");
  handle.Close();
  EXPECT_TRUE(handle.Delete(false, nullptr));
  EXPECT_FALSE(stand_in_.Get("d.bin"));
  EXPECT_FALSE(handle.IsOpen());
}

TEST_F(S3FileHandleTest, CreateWritesAnEmptyObjectOnAClosedHandle) {
  S3FileHandle handle(Path("made"));
  EXPECT_TRUE(handle.Create(false));
  EXPECT_FALSE(handle.IsOpen());
  ASSERT_TRUE(stand_in_.Get("made"));
  EXPECT_EQ(stand_in_.Get("made")->bytes, "");
  ASSERT_TRUE(handle.Open(OpenMode::kReadWrite, kOptions));
  Sent();
  EXPECT_FALSE(handle.Create(false));
  EXPECT_EQ(handle.lastError, EBADF);
  EXPECT_TRUE(Sent().empty());
}

TEST_F(S3FileHandleTest, AReadOnlyHandleWritesNothing) {
  S3FileHandle handle(Path("ro"));
  ASSERT_TRUE(handle.Open(OpenMode::kRead, kOptions));
  IoResult result;
  EXPECT_EQ(handle.WriteAt(Span("abc"), 0, &result), 0u);
  EXPECT_EQ(result.error, EACCES);
  EXPECT_EQ(handle.Write(Span("abc")), 0u);
  EXPECT_EQ(handle.lastError, EACCES);
  EXPECT_TRUE(Sent().empty());
  EXPECT_FALSE(stand_in_.Get("ro"));
}

TEST_F(S3FileHandleTest, TheFixedAnswersAndTheStorageTable) {
  S3FileHandle handle(Path("f"));
  EXPECT_EQ(handle.GetKind(), VavoHandleKind::kFile);
  EXPECT_FALSE(handle.ShouldClose());
  EXPECT_TRUE(handle.OffersMultipartUpload());
  EXPECT_FALSE(handle.HasPendingUpload());
  int32_t err = 0;
  EXPECT_FALSE(handle.SetAttributes(0, &err));
  EXPECT_EQ(err, ENOSYS);
  err = 0;
  EXPECT_FALSE(handle.SetTimes(1, 1, &err));
  EXPECT_EQ(err, ENOSYS);
  IoResult result;
  EXPECT_EQ(handle.GetMTime(&result), -1);
  EXPECT_EQ(result.error, ENOSYS);
  EXPECT_TRUE(handle.Truncate(100, nullptr));
  EXPECT_TRUE(handle.AdvisoryTruncate(100, nullptr));
  EXPECT_TRUE(Sent().empty());

  SetS3CloudStorageProvider();
  const std::shared_ptr<VavoHandle> file = OpenVavoHandle(Path("f"), VavoHandleKind::kFile);
  const std::shared_ptr<VavoHandle> empty = OpenVavoHandle(Path("f"), VavoHandleKind::kEmptyFile);
  SetCloudStorageProvider("s3", {});
  EXPECT_TRUE(std::dynamic_pointer_cast<S3FileHandle>(file));
  EXPECT_TRUE(std::dynamic_pointer_cast<S3FileHandle>(empty));
  EXPECT_FALSE(file->IsOpen());
}

}  // namespace
}  // namespace zuza::s3_test
