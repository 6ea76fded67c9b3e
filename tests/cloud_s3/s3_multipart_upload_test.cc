// How the S3 file handle writes a file: a small one whole, a large one as a
// multipart upload that a later handle resumes from the pending-upload
// table, completed only once its parts leave no gap; how a fresh start or a
// resume judges the upload the table names, and how a failed completion or
// an abort by path is handled.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "cloud_s3/s3_file_handle.h"
#include "cloud_s3/s3_multipart_requests.h"
#include "s3_file_handle_fixture.h"
#include "support/byte_sizes.h"
#include "support/capture_log.h"
#include "support/scoped_log_mask.h"

namespace zuza::s3_test {
namespace {

class S3MultipartUploadTest : public S3FileHandleTest {
 protected:
  // The part numbers of the completion's body, in its order.
  static std::vector<uint64_t> CompletedParts(const StandInRequest& request) {
    std::vector<uint64_t> numbers;
    const std::string open = "<PartNumber>";
    for (size_t at = request.body.find(open); at != std::string::npos; at = request.body.find(open, at + 1)) {
      numbers.push_back(std::stoull(request.body.substr(at + open.size())));
    }
    return numbers;
  }

  ScopedLogMask mask_{kLogFiles};
  CaptureLog log_;
};

TEST_F(S3MultipartUploadTest, ASmallFileGoesOutAsOneObject) {
  const std::string bytes = Pattern(3 * kMiB);
  S3FileHandle handle(Path("small.bin"));
  ASSERT_TRUE(handle.Open(OpenMode::kReadWrite, kOptions));
  ASSERT_TRUE(handle.BeginUpload(3 * kMiB, 8 * kMiB, false, "/tmp/unused", nullptr));
  EXPECT_TRUE(handle.HasPendingUpload());
  EXPECT_EQ(SentLines(), std::vector<std::string>{"POST /bkt/small.bin?uploads"});

  IoResult result;
  EXPECT_EQ(handle.WriteAt(Span(bytes), 0, &result), 3 * kMiB);
  EXPECT_EQ(result.bytes, 3 * kMiB);
  EXPECT_EQ(SentLines(), (std::vector<std::string>{"DELETE /bkt/small.bin?uploadId", "PUT /bkt/small.bin"}));
  EXPECT_FALSE(handle.HasPendingUpload());
  EXPECT_EQ(GetPendingUploadId(Path("small.bin")), "");
  EXPECT_TRUE(handle.Flush(nullptr));
  EXPECT_TRUE(Sent().empty());
  ASSERT_TRUE(stand_in_.Get("small.bin"));
  EXPECT_EQ(stand_in_.Get("small.bin")->bytes, bytes);
  EXPECT_EQ(stand_in_.OpenUploads(), 0u);
}

TEST_F(S3MultipartUploadTest, ALargeFileGoesOutInPartsAndALaterHandleResumesIt) {
  const std::string bytes = Pattern(20 * kMiB, 3);
  const std::string path = Path("big.bin");
  {
    S3FileHandle first(path);
    ASSERT_TRUE(first.Open(OpenMode::kReadWriteExisting, kOptions));
    ASSERT_TRUE(first.AdvisoryTruncate(20 * kMiB, nullptr));
    ASSERT_TRUE(first.BeginUpload(20 * kMiB, 8 * kMiB, false, "", nullptr));
    EXPECT_EQ(first.GetSize(nullptr), 0);
    EXPECT_EQ(first.WriteAt(Span(bytes, 0, 8 * kMiB), 0, nullptr), 8 * kMiB);
    EXPECT_EQ(first.WriteAt(Span(bytes, 8 * kMiB, 8 * kMiB), 8 * kMiB, nullptr), 8 * kMiB);
    Sent();
    EXPECT_EQ(first.GetSize(nullptr), static_cast<int64_t>(16 * kMiB));
    // Parts 1 and 2 of 3: nothing to complete yet.
    EXPECT_TRUE(first.Flush(nullptr));
    EXPECT_TRUE(first.HasPendingUpload());
    EXPECT_TRUE(Sent().empty());
  }
  EXPECT_TRUE(log_.Contains(
      "]: closing incomplete upload, have_parts = 2, part_size = 8388608, desired_size = 20971520"));
  const std::string id = GetPendingUploadId(path);
  ASSERT_FALSE(id.empty());
  EXPECT_EQ(stand_in_.OpenUploads(), 1u);

  S3FileHandle second(path);
  ASSERT_TRUE(second.Open(OpenMode::kReadWriteExisting, kOptions));
  ASSERT_TRUE(second.BeginUpload(20 * kMiB, 8 * kMiB, true, "", nullptr));
  EXPECT_EQ(SentLines(), std::vector<std::string>{"GET /bkt/big.bin?uploadId"});
  EXPECT_EQ(second.GetSize(nullptr), static_cast<int64_t>(16 * kMiB));
  EXPECT_TRUE(Sent().empty());
  EXPECT_EQ(second.WriteAt(Span(bytes, 16 * kMiB), 16 * kMiB, nullptr), 4 * kMiB);
  EXPECT_EQ(SentLines(), std::vector<std::string>{"PUT /bkt/big.bin?partNumber&uploadId"});

  ASSERT_TRUE(second.Flush(nullptr));
  const std::vector<StandInRequest> completion = Sent();
  ASSERT_EQ(completion.size(), 1u);
  EXPECT_EQ(completion[0].method, "POST");
  EXPECT_EQ(completion[0].Query("uploadId"), id);
  EXPECT_EQ(CompletedParts(completion[0]), (std::vector<uint64_t>{1, 2, 3}));
  EXPECT_TRUE(log_.Contains("]: completing upload " + id + ", have all parts"));
  EXPECT_FALSE(second.HasPendingUpload());
  EXPECT_EQ(GetPendingUploadId(path), "");
  ASSERT_TRUE(stand_in_.Get("big.bin"));
  EXPECT_EQ(stand_in_.Get("big.bin")->bytes, bytes);
  EXPECT_EQ(stand_in_.OpenUploads(), 0u);
  // The object's own size again, by HEAD.
  EXPECT_EQ(second.GetSize(nullptr), static_cast<int64_t>(20 * kMiB));
}

struct ResumeCase {
  const char* name;
  std::map<uint64_t, uint64_t> listed;  // part number -> size
  int64_t size;                         // GetSize after the resume
  bool completes;                       // Flush sends the completion
};

TEST_F(S3MultipartUploadTest, OnlyPartsWithoutAGapCountAndComplete) {
  const ResumeCase cases[] = {
      {"parts 1 to 3", {{1, 8 * kMiB}, {2, 8 * kMiB}, {3, 8 * kMiB}}, static_cast<int64_t>(24 * kMiB), false},
      {"a gap before part 4",
       {{1, 8 * kMiB}, {2, 8 * kMiB}, {4, 8 * kMiB}},
       static_cast<int64_t>(16 * kMiB),
       false},
      {"no part 1", {{2, 8 * kMiB}}, 0, false},
      {"all four",
       {{1, 8 * kMiB}, {2, 8 * kMiB}, {3, 8 * kMiB}, {4, 8 * kMiB}},
       static_cast<int64_t>(32 * kMiB),
       true},
  };
  for (const ResumeCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::map<uint64_t, std::string> parts;
    for (const auto& [number, size] : c.listed)
      parts[number] = std::string(size, static_cast<char>('a' + number));
    const std::string path = Path("resumed.bin");
    SetPendingUploadId(path, stand_in_.StartUpload("resumed.bin", parts));
    S3FileHandle handle(path);
    ASSERT_TRUE(handle.Open(OpenMode::kReadWriteExisting, kOptions));
    ASSERT_TRUE(handle.BeginUpload(32 * kMiB, 8 * kMiB, true, "", nullptr));
    Sent();
    EXPECT_EQ(handle.GetSize(nullptr), c.size);
    EXPECT_TRUE(handle.Flush(nullptr));
    EXPECT_EQ(Sent().size(), c.completes ? 1u : 0u);
    EXPECT_EQ(handle.HasPendingUpload(), !c.completes);
    EXPECT_EQ(GetPendingUploadId(path).empty(), c.completes);
    if (!c.completes) {
      EXPECT_TRUE(handle.AbortUpload(nullptr));
    }
    EXPECT_EQ(stand_in_.OpenUploads(), 0u);
  }
  ASSERT_TRUE(stand_in_.Get("resumed.bin"));
  EXPECT_EQ(stand_in_.Get("resumed.bin")->bytes.size(), 32 * kMiB);
}

enum class Pending { kNone, kGone, kUpload };

struct StartCase {
  const char* name;
  Pending pending;
  std::map<uint64_t, uint64_t> listed;  // part number -> size, at the service
  bool resume;
  bool started;                    // BeginUpload's answer
  int32_t error;                   // its error when it fails
  std::vector<std::string> lines;  // logged, in this order
  std::vector<std::string> sent;
  bool fresh_id;  // the table then names an upload other than the pending one
};

TEST_F(S3MultipartUploadTest, AFreshStartOrAResumeJudgesThePendingUpload) {
  const StartCase cases[] = {
      {"a resume over a part of another size",
       Pending::kUpload,
       {{1, 5242880}},
       true,
       false,
       ENOENT,
       {"unexpected part size 5242880 != 8388608 (part 1)"},
       {"GET /bkt/up.bin?uploadId"},
       false},
      {"a fresh start over an upload the service no longer has",
       Pending::kGone,
       {},
       false,
       true,
       0,
       {"expected existing multipart upload was not found on s3, remove it from storage",
        "initiated upload "},
       {"GET /bkt/up.bin?uploadId", "POST /bkt/up.bin?uploads"},
       true},
      {"a resume over an upload the service no longer has",
       Pending::kGone,
       {},
       true,
       false,
       ENOENT,
       {},
       {"GET /bkt/up.bin?uploadId"},
       false},
      {"a fresh start over an upload with parts",
       Pending::kUpload,
       {{1, 8 * kMiB}, {2, 8 * kMiB}},
       false,
       true,
       0,
       {"unexpected part count 2 for contunue_upload = 0", "aborting inconsistent upload ",
        "initiated upload "},
       {"GET /bkt/up.bin?uploadId", "DELETE /bkt/up.bin?uploadId", "POST /bkt/up.bin?uploads"},
       true},
      {"a fresh start adopts an upload without parts",
       Pending::kUpload,
       {},
       false,
       true,
       0,
       {},
       {"GET /bkt/up.bin?uploadId"},
       false},
      {"a resume over an upload without parts",
       Pending::kUpload,
       {},
       true,
       false,
       ENOENT,
       {"unexpected part count 0 for contunue_upload = 1"},
       {"GET /bkt/up.bin?uploadId"},
       false},
      {"a resume without an entry",
       Pending::kNone,
       {},
       true,
       false,
       ENOENT,
       {"expected existing multipart upload was not found in storage"},
       {},
       false},
      {"a fresh start without an entry",
       Pending::kNone,
       {},
       false,
       true,
       0,
       {"initiated upload "},
       {"POST /bkt/up.bin?uploads"},
       true},
  };
  for (const StartCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = Path("up.bin");
    std::string pending;
    if (c.pending == Pending::kGone) pending = "gone-upload";
    if (c.pending == Pending::kUpload) {
      std::map<uint64_t, std::string> parts;
      for (const auto& [number, size] : c.listed) parts[number] = std::string(size, 'p');
      pending = stand_in_.StartUpload("up.bin", parts);
    }
    if (!pending.empty()) SetPendingUploadId(path, pending);
    Sent();
    log_.Clear();

    S3FileHandle handle(path);
    ASSERT_TRUE(handle.Open(OpenMode::kReadWrite, kOptions));
    int32_t err = 0;
    EXPECT_EQ(handle.BeginUpload(20 * kMiB, 8 * kMiB, c.resume, "", &err), c.started);
    EXPECT_EQ(err, c.error);
    EXPECT_EQ(handle.lastError, c.error);
    EXPECT_TRUE(
        log_.Contains("]: init multipart upload: desired_size = 20971520, part_size = 8388608, "
                      "continue_upload = " +
                      std::to_string(c.resume ? 1 : 0)));
    std::vector<std::string> expected;
    for (const std::string& line : c.lines) expected.push_back("]: " + line);
    EXPECT_TRUE(log_.ContainsInOrder(expected));
    EXPECT_EQ(SentLines(), c.sent);
    const std::string now = GetPendingUploadId(path);
    if (c.fresh_id) {
      EXPECT_NE(now, pending);
      EXPECT_FALSE(now.empty());
    } else {
      // A refused resume keeps the entry and the upload for a fresh start.
      EXPECT_EQ(now, pending);
    }
    // A failed listing leaves the handle on the pending upload until Close.
    EXPECT_EQ(handle.HasPendingUpload(), c.started || c.pending != Pending::kNone);

    handle.Close();
    if (now == "gone-upload") {
      RemovePendingUpload(now);
    } else if (!now.empty()) {
      EXPECT_TRUE(S3FileHandle(path).DiscardPendingUpload("/tmp/unused"));
    }
    EXPECT_EQ(stand_in_.OpenUploads(), 0u);
  }
}

TEST_F(S3MultipartUploadTest, AFailedCompletionIsSentAgainByTheNextFlush) {
  const std::string bytes = Pattern(6 * kMiB, 9);
  S3FileHandle handle(Path("again.bin"));
  ASSERT_TRUE(handle.Open(OpenMode::kReadWrite, kOptions));
  ASSERT_TRUE(handle.BeginUpload(6 * kMiB, 5 * kMiB, false, "", nullptr));
  // A part written again is the newer one.
  const std::string earlier = Pattern(5 * kMiB, 1);
  ASSERT_EQ(handle.WriteAt(Span(earlier), 0, nullptr), 5 * kMiB);
  ASSERT_EQ(handle.WriteAt(Span(bytes, 0, 5 * kMiB), 0, nullptr), 5 * kMiB);
  ASSERT_EQ(handle.WriteAt(Span(bytes, 5 * kMiB), 5 * kMiB, nullptr), 1 * kMiB);
  Sent();
  stand_in_.frame().AddFault({StandInFault::Kind::kStatus, 403, "", nullptr});
  int32_t err = 0;
  EXPECT_FALSE(handle.Flush(&err));
  EXPECT_EQ(err, 403);
  EXPECT_TRUE(handle.HasPendingUpload());
  EXPECT_FALSE(stand_in_.Get("again.bin"));
  EXPECT_TRUE(handle.Flush(&err));
  const std::vector<StandInRequest> sent = Sent();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].body, sent[0].body);
  EXPECT_EQ(CompletedParts(sent[1]), (std::vector<uint64_t>{1, 2}));
  ASSERT_TRUE(stand_in_.Get("again.bin"));
  EXPECT_EQ(stand_in_.Get("again.bin")->bytes, bytes);
  EXPECT_EQ(GetPendingUploadId(Path("again.bin")), "");
}

TEST_F(S3MultipartUploadTest, PartsOutOfPlaceAreRefusedUnsent) {
  const std::string bytes = Pattern(8 * kMiB);
  S3FileHandle handle(Path("odd.bin"));
  ASSERT_TRUE(handle.Open(OpenMode::kReadWrite, kOptions));
  int32_t err = 0;
  // A part size a file of several parts cannot have.
  EXPECT_FALSE(handle.BeginUpload(20 * kMiB, kMiB, false, "", &err));
  EXPECT_EQ(err, EINVAL);
  ASSERT_TRUE(handle.BeginUpload(20 * kMiB, 8 * kMiB, false, "", nullptr));
  Sent();
  struct Case {
    const char* name;
    uint64_t offset, length;
  };
  const Case cases[] = {
      {"not part-aligned", 1, 8 * kMiB},
      {"short, not the last", 8 * kMiB, 6 * kMiB},
      {"past the end", 16 * kMiB, 8 * kMiB},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    IoResult result;
    EXPECT_EQ(handle.WriteAt(Span(bytes, 0, c.length), c.offset, &result), 0u);
    EXPECT_EQ(result.error, EINVAL);
  }
  EXPECT_TRUE(Sent().empty());
  EXPECT_TRUE(handle.AbortUpload(nullptr));
}

TEST_F(S3MultipartUploadTest, AnUnopenedHandleAbortsThePathsPendingUpload) {
  const std::string path = Path("dropped.bin");
  SetPendingUploadId(path, stand_in_.StartUpload("dropped.bin", {{1, "x"}}));
  S3FileHandle handle(path);
  EXPECT_TRUE(handle.DiscardPendingUpload("/tmp/unused"));
  EXPECT_EQ(SentLines(), std::vector<std::string>{"DELETE /bkt/dropped.bin?uploadId"});
  EXPECT_EQ(stand_in_.OpenUploads(), 0u);
  EXPECT_EQ(GetPendingUploadId(path), "");
  EXPECT_FALSE(handle.IsOpen());

  EXPECT_FALSE(handle.DiscardPendingUpload("/tmp/unused"));
  EXPECT_EQ(handle.lastError, ENOENT);
  int32_t err = 0;
  EXPECT_FALSE(handle.AbortUpload(&err));
  EXPECT_EQ(err, ENOENT);
  EXPECT_TRUE(Sent().empty());
}

// An abort answered 404 finds the upload gone, one answered 405 a store that
// aborts none: both are done with the id, whose entry goes, and a later
// start never names it again. Any other refusal keeps the upload.
TEST_F(S3MultipartUploadTest, AnAbortAnsweredGoneOrUnservedForgetsTheUpload) {
  struct Case {
    int status;
    bool forgotten;
  };
  for (const Case& c : {Case{404, true}, Case{405, true}, Case{403, false}}) {
    SCOPED_TRACE(c.status);
    const std::string key = "abort-" + std::to_string(c.status) + ".bin";
    const std::string path = Path(key);
    const std::string id = stand_in_.StartUpload(key, {});
    SetPendingUploadId(path, id);
    Sent();
    stand_in_.frame().AddFault({StandInFault::Kind::kStatus, c.status, "", nullptr});
    S3FileHandle handle(path);
    int32_t err = 0;
    EXPECT_EQ(handle.AbortUpload(&err), c.forgotten);
    EXPECT_EQ(err, c.forgotten ? 0 : c.status);
    EXPECT_EQ(SentLines(), std::vector<std::string>{"DELETE /bkt/" + key + "?uploadId"});
    EXPECT_EQ(GetPendingUploadId(path), c.forgotten ? "" : id);

    ASSERT_TRUE(handle.Open(OpenMode::kReadWrite, kOptions));
    ASSERT_TRUE(handle.BeginUpload(20 * kMiB, 8 * kMiB, false, "", nullptr));
    EXPECT_EQ(SentLines(), c.forgotten ? std::vector<std::string>{"POST /bkt/" + key + "?uploads"}
                                       : std::vector<std::string>{"GET /bkt/" + key + "?uploadId"});
    EXPECT_TRUE(handle.AbortUpload(nullptr));
    // What the fault kept from the stand-in's own abort.
    if (c.forgotten) Send(std::make_shared<S3AbortMultipartUploadRequest>(key, id));
    EXPECT_EQ(stand_in_.OpenUploads(), 0u);
  }
}

// A store that lists no parts of an upload (405, as s3rver answers) cannot
// have one resumed: the pending upload is given up, its abort sent once, and
// a fresh start begins a new one; the id given up is never sent again.
TEST_F(S3MultipartUploadTest, AnUploadTheStoreDoesNotListIsGivenUpNotResumed) {
  for (const bool resume : {false, true}) {
    SCOPED_TRACE(resume ? "resumed" : "afresh");
    const std::string path = Path("unlisted.bin");
    const std::string id = stand_in_.StartUpload("unlisted.bin", {{1, std::string(8 * kMiB, 'p')}});
    SetPendingUploadId(path, id);
    Sent();
    for (int i = 0; i < 2; ++i) stand_in_.frame().AddFault({StandInFault::Kind::kStatus, 405, "", nullptr});
    S3FileHandle handle(path);
    ASSERT_TRUE(handle.Open(OpenMode::kReadWrite, kOptions));
    int32_t err = 0;
    EXPECT_EQ(handle.BeginUpload(20 * kMiB, 8 * kMiB, resume, "", &err), !resume);
    EXPECT_EQ(err, resume ? ENOENT : 0);
    std::vector<std::string> sent = {"GET /bkt/unlisted.bin?uploadId", "DELETE /bkt/unlisted.bin?uploadId"};
    if (!resume) sent.push_back("POST /bkt/unlisted.bin?uploads");
    EXPECT_EQ(SentLines(), sent);
    EXPECT_NE(GetPendingUploadId(path), id);
    EXPECT_EQ(handle.HasPendingUpload(), !resume);
    // Nothing counts as uploaded of the new upload.
    if (!resume) {
      EXPECT_EQ(handle.GetSize(nullptr), 0);
    }

    if (resume) {
      ASSERT_TRUE(handle.BeginUpload(20 * kMiB, 8 * kMiB, false, "", nullptr));
      EXPECT_EQ(SentLines(), std::vector<std::string>{"POST /bkt/unlisted.bin?uploads"});
    }
    EXPECT_TRUE(handle.AbortUpload(nullptr));
    Send(std::make_shared<S3AbortMultipartUploadRequest>("unlisted.bin", id));
    EXPECT_EQ(stand_in_.OpenUploads(), 0u);
  }
}

// A file of no bytes: no part to complete the upload with, so the object is
// put empty and the upload aborted, nothing left open.
TEST_F(S3MultipartUploadTest, AnEmptyFileCompletesAsAnEmptyObject) {
  const std::string path = Path("empty.bin");
  stand_in_.Put("empty.bin", "older bytes");
  S3FileHandle handle(path);
  ASSERT_TRUE(handle.Open(OpenMode::kReadWrite, kOptions));
  ASSERT_TRUE(handle.BeginUpload(0, 5 * kMiB, false, "", nullptr));
  EXPECT_TRUE(handle.HasPendingUpload());
  Sent();
  int32_t err = 0;
  EXPECT_TRUE(handle.Flush(&err));
  EXPECT_EQ(err, 0);
  EXPECT_EQ(SentLines(), (std::vector<std::string>{"PUT /bkt/empty.bin", "DELETE /bkt/empty.bin?uploadId"}));
  EXPECT_FALSE(handle.HasPendingUpload());
  EXPECT_EQ(GetPendingUploadId(path), "");
  ASSERT_TRUE(stand_in_.Get("empty.bin"));
  EXPECT_EQ(stand_in_.Get("empty.bin")->bytes, "");
  EXPECT_EQ(stand_in_.OpenUploads(), 0u);
  EXPECT_TRUE(handle.Flush(&err));
  EXPECT_TRUE(Sent().empty());
}

}  // namespace
}  // namespace zuza::s3_test
