// The Google Cloud Storage file handle against the S3 stand-in in Google's
// form, inside namespaces of the test's own (gs_exchange_fixture.h): reads
// at the position, deletes, creates and copies within the bucket, and the
// part-object upload: parts as objects of the upload folder, a resume that
// takes over the listed parts, the compose tree of at most 32 sources a
// request with intermediates named by the SHA-1 of their sources' names,
// and what is deleted when.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "cloud/cloud_credentials.h"
#include "cloud_s3/gs_file_handle.h"
#include "cloud_s3/s3_credentials.h"
#include "cloud_s3/s3_storage_provider.h"
#include "files/cloud_storage_providers.h"
#include "files/open_vavo_handle.h"
#include "gs_exchange_fixture.h"
#include "s3_file_handle_fixture.h"
#include "support/byte_sizes.h"
#include "support/capture_log.h"
#include "support/scoped_log_mask.h"

namespace zuza::s3_test::gs_file_handle {
namespace {

// The bucket of the stand-in with its credentials stored and provider gs's
// row set, as the handle and the folder handle it deletes with look them up.
class GSBucket {
 public:
  explicit GSBucket(GSExchange& gs) : gs_(gs) {
    SetGSCredentials(gs.Credentials());
    SetGSCloudStorageProvider();
  }
  ~GSBucket() { SetCloudStorageProvider("gs", {}); }
  GSBucket(const GSBucket&) = delete;
  GSBucket& operator=(const GSBucket&) = delete;

  static std::string Path(const std::string& key) { return "cloud://gs/p/bkt/" + key; }

  S3StandIn& stand_in() { return gs_.stand_in_; }
  // The requests since the last call.
  std::vector<StandInRequest> Sent() {
    std::vector<StandInRequest> all = gs_.stand_in_.frame().requests();
    std::vector<StandInRequest> fresh(all.begin() + static_cast<std::ptrdiff_t>(seen_), all.end());
    seen_ = all.size();
    return fresh;
  }
  std::vector<std::string> SentLines() { return RequestLines(Sent()); }

 private:
  GSExchange& gs_;
  size_t seen_ = 0;
  ScopedLogMask mask_{kLogFiles};
};

// The components a compose request names, in its order.
std::vector<std::string> Components(const StandInRequest& request) {
  std::vector<std::string> names;
  const std::string open = "<Name>";
  for (size_t at = request.body.find(open); at != std::string::npos; at = request.body.find(open, at + 1)) {
    const size_t from = at + open.size();
    names.push_back(request.body.substr(from, request.body.find("</Name>", from) - from));
  }
  return names;
}

// The intermediate a batch of names makes, computed apart from the handle:
// the upper-case SHA-1 of each name followed by a zero byte.
std::string IntermediateName(const std::string& upload_id, const std::vector<std::string>& batch) {
  std::string input;
  for (const std::string& name : batch) input += name + std::string(1, '\0');
  std::string hex = Sha1Hex(input);
  std::transform(hex.begin(), hex.end(), hex.begin(), [](unsigned char c) { return std::toupper(c); });
  return upload_id + "/compose-tmp/" + hex;
}

std::string Key(const StandInRequest& request) {
  return request.path.substr(1);
}

TEST(GSFileHandleTest, ReadsAreRangedGetsAtThePositionAndFailuresLeaveItWhereItWas) {
  RunAsGoogle([](GSExchange& gs) {
    GSBucket bucket(gs);
    const std::string bytes = Pattern(200);
    bucket.stand_in().Put("r.bin", bytes);
    GSFileHandle handle(GSBucket::Path("r.bin"));
    ASSERT_TRUE(handle.Open(OpenMode::kRead, kOptions));
    EXPECT_TRUE(bucket.Sent().empty());

    IoResult size_error;
    EXPECT_EQ(handle.GetSize(&size_error), 200);
    EXPECT_EQ(bucket.SentLines(), std::vector<std::string>{"HEAD /r.bin"});

    std::vector<uint8_t> buffer(50);
    ASSERT_TRUE(handle.Seek(100));
    EXPECT_EQ(handle.Read(buffer), 50u);
    std::vector<StandInRequest> sent = bucket.Sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].method, "GET");
    EXPECT_EQ(sent[0].Header("Range"), "bytes=100-149");
    EXPECT_EQ(std::string(buffer.begin(), buffer.end()), bytes.substr(100, 50));
    // The object ends inside the next range.
    EXPECT_EQ(handle.Read(buffer), 50u);
    EXPECT_EQ(handle.Read(buffer), 0u);
    EXPECT_EQ(handle.lastError, 416);
    bucket.Sent();

    // A reply longer than asked fills nothing.
    gs.stand_in_.frame().AddFault({StandInFault::Kind::kStatus, 200, std::string(60, 'x'), nullptr});
    IoResult result;
    EXPECT_EQ(handle.ReadAt(buffer, 0, &result), 0u);
    EXPECT_EQ(result.error, EIO);
    EXPECT_EQ(result.bytes, 0u);

    GSFileHandle missing(GSBucket::Path("none"));
    ASSERT_TRUE(missing.Open(OpenMode::kRead, kOptions));
    ASSERT_TRUE(missing.Seek(100));
    EXPECT_EQ(missing.Read(buffer), 0u);
    EXPECT_EQ(missing.lastError, ENOENT);
    result = IoResult{};
    EXPECT_EQ(missing.ReadAt(buffer, 100, &result), 0u);
    EXPECT_EQ(result.error, ENOENT);
    EXPECT_EQ(result.bytes, 0u);
    // Still at 100: the next read asks for the same range.
    bucket.Sent();
    EXPECT_EQ(missing.Read(buffer), 0u);
    EXPECT_EQ(bucket.Sent().at(0).Header("Range"), "bytes=100-149");
    EXPECT_EQ(missing.GetSize(&size_error), 0);
    EXPECT_EQ(size_error.error, ENOENT);
  });
}

TEST(GSFileHandleTest, DeletesCreatesAndCopiesStayInTheHandlesBucket) {
  RunAsGoogle([](GSExchange& gs) {
    GSBucket bucket(gs);
    GSFileHandle missing(GSBucket::Path("none"));
    int32_t err = 0;
    EXPECT_FALSE(missing.Delete(false, &err));
    EXPECT_EQ(err, ENOENT);
    EXPECT_EQ(missing.lastError, ENOENT);

    bucket.stand_in().Put("made", "old bytes");
    GSFileHandle made(GSBucket::Path("made"));
    EXPECT_TRUE(made.Create(false));
    EXPECT_FALSE(made.IsOpen());
    ASSERT_TRUE(bucket.stand_in().Get("made"));
    EXPECT_EQ(bucket.stand_in().Get("made")->bytes, "");

    bucket.stand_in().Put("a b/src+1", "source bytes");
    bucket.Sent();
    GSFileHandle copy(GSBucket::Path("dst"));
    EXPECT_TRUE(copy.CopyFrom(GSBucket::Path("a b/src+1"), VavoHandleKind::kFile));
    ASSERT_TRUE(bucket.stand_in().Get("dst"));
    EXPECT_EQ(bucket.stand_in().Get("dst")->bytes, "source bytes");
    EXPECT_TRUE(bucket.stand_in().Get("a b/src+1"));
    EXPECT_EQ(bucket.SentLines(), std::vector<std::string>{"PUT /dst"});

    for (const std::string& elsewhere :
         {std::string("cloud://gs/p/other/a b/src+1"), std::string("cloud://s3/p/bkt/x")}) {
      SCOPED_TRACE(elsewhere);
      EXPECT_FALSE(copy.CopyFrom(elsewhere, VavoHandleKind::kFile));
      EXPECT_EQ(copy.lastError, EXDEV);
      EXPECT_TRUE(bucket.Sent().empty());
    }
    EXPECT_FALSE(copy.CopyFrom(GSBucket::Path("gone"), VavoHandleKind::kFile));
    EXPECT_EQ(copy.lastError, ENOENT);

    EXPECT_TRUE(copy.Delete(false, &err));
    EXPECT_FALSE(bucket.stand_in().Get("dst"));
  });
}

TEST(GSFileHandleTest, AReadOnlyHandleWritesNothing) {
  RunAsGoogle([](GSExchange& gs) {
    GSBucket bucket(gs);
    CaptureLog log;
    GSFileHandle handle(GSBucket::Path("ro"));
    ASSERT_TRUE(handle.Open(OpenMode::kRead, kOptions));
    const std::string bytes = Pattern(10);
    IoResult result;
    EXPECT_EQ(handle.WriteAt(Span(bytes), 0, &result), 0u);
    EXPECT_EQ(result.error, EACCES);
    EXPECT_EQ(handle.lastError, EACCES);
    EXPECT_TRUE(log.Contains("assert failed"));
    EXPECT_TRUE(bucket.Sent().empty());
  });
}

TEST(GSFileHandleTest, PartsAreObjectsOfTheUploadFolderAndTheObjectIsComposedOnceNoneIsMissing) {
  RunAsGoogle([](GSExchange& gs) {
    GSBucket bucket(gs);
    const uint64_t size = 17825792;
    const uint64_t part = 8388608;
    const std::string bytes = Pattern(size);
    const std::string path = GSBucket::Path("d/big file+.bin");
    GSFileHandle handle(path);
    ASSERT_TRUE(handle.Open(OpenMode::kReadWrite, kOptions));
    int32_t err = 0;
    ASSERT_TRUE(handle.BeginUpload(size, part, false, GSBucket::Path("d/.zuza/big file+.bin.!zz"), &err));
    EXPECT_TRUE(bucket.Sent().empty());
    const std::string id = "d/.zuza/big file+.bin.!zz";
    EXPECT_EQ(GetPendingUploadId(path), id);
    EXPECT_TRUE(handle.HasPendingUpload());
    EXPECT_EQ(handle.PartName(3), id + "/part-3");
    EXPECT_EQ(handle.GetSize(nullptr), 0);

    IoResult result;
    EXPECT_EQ(handle.WriteAt(Span(bytes, 16777216), 16777216, &result), 1048576u);
    EXPECT_EQ(result.bytes, 1048576u);
    EXPECT_EQ(handle.WriteAt(Span(bytes, 0, part), 0, &result), part);
    EXPECT_EQ(bucket.SentLines(), (std::vector<std::string>{"PUT /d/.zuza/big%20file%2B.bin.%21zz/part-3",
                                                            "PUT /d/.zuza/big%20file%2B.bin.%21zz/part-1"}));
    ASSERT_TRUE(bucket.stand_in().Get(id + "/part-3"));
    EXPECT_EQ(bucket.stand_in().Get(id + "/part-3")->bytes, bytes.substr(16777216));
    // Parts 1 and 3: the size goes on from part 1, and nothing is composed.
    EXPECT_EQ(handle.GetSize(nullptr), static_cast<int64_t>(part));
    EXPECT_TRUE(handle.Flush(&err));
    EXPECT_TRUE(bucket.Sent().empty());
    EXPECT_TRUE(handle.HasPendingUpload());

    EXPECT_EQ(handle.WriteAt(Span(bytes, part, part), part, &result), part);
    EXPECT_EQ(handle.GetSize(nullptr), static_cast<int64_t>(size));
    bucket.Sent();
    EXPECT_TRUE(handle.Flush(&err));
    const std::vector<StandInRequest> sent = bucket.Sent();
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(sent[0].path, "/d/big%20file%2B.bin");
    EXPECT_TRUE(sent[0].Query("compose"));
    EXPECT_EQ(Components(sent[0]),
              (std::vector<std::string>{id + "/part-1", id + "/part-2", id + "/part-3"}));
    std::set<std::string> deleted;
    for (size_t i = 1; i < sent.size(); ++i) {
      EXPECT_EQ(sent[i].method, "DELETE");
      deleted.insert(Key(sent[i]));
    }
    EXPECT_EQ(deleted.size(), 3u);
    EXPECT_FALSE(handle.HasPendingUpload());
    EXPECT_EQ(GetPendingUploadId(path), "");
    ASSERT_TRUE(bucket.stand_in().Get("d/big file+.bin"));
    EXPECT_EQ(Sha256Hex(bucket.stand_in().Get("d/big file+.bin")->bytes), Sha256Hex(bytes));
    for (int n = 1; n <= 3; ++n) EXPECT_FALSE(bucket.stand_in().Get(id + "/part-" + std::to_string(n)));
  });
}

TEST(GSFileHandleTest, PartsBeyondThirtyTwoAreComposedLevelByLevelThroughIntermediates) {
  struct Case {
    uint64_t parts;
    // The sources of each intermediate, as part numbers (0: an
    // intermediate of the level before, by its place there).
    std::vector<size_t> intermediates;
    size_t final_sources;
  };
  const Case cases[] = {
      {32, {}, 32},
      {33, {32}, 2},
      {100, {32, 32, 32, 4}, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.parts);
    RunAsGoogle([&](GSExchange& gs) {
      GSBucket bucket(gs);
      const uint64_t part = 16;
      const uint64_t size = c.parts * part - 5;
      const std::string bytes = Pattern(size, 3);
      const std::string path = GSBucket::Path("o");
      const std::string id = "tmp/o";
      GSFileHandle handle(path);
      ASSERT_TRUE(handle.Open(OpenMode::kNewFile, kOptions));
      ASSERT_TRUE(handle.AdvisoryTruncate(size, nullptr));
      ASSERT_TRUE(handle.BeginUpload(size, part, false, GSBucket::Path(id), nullptr));
      for (uint64_t offset = 0; offset < size; offset += part) {
        ASSERT_EQ(handle.WriteAt(Span(bytes, offset, part), offset, nullptr), std::min(part, size - offset));
      }
      bucket.Sent();
      int32_t err = 0;
      ASSERT_TRUE(handle.Flush(&err));

      std::vector<std::string> parts;
      for (uint64_t n = 1; n <= c.parts; ++n) parts.push_back(id + "/part-" + std::to_string(n));
      std::map<std::string, std::vector<std::string>> expected_intermediates;
      std::vector<std::string> final_sources;
      size_t from = 0;
      for (size_t count : c.intermediates) {
        const std::vector<std::string> batch(parts.begin() + from, parts.begin() + from + count);
        const std::string name = IntermediateName(id, batch);
        expected_intermediates[name] = batch;
        final_sources.push_back(name);
        from += count;
      }
      // What no batch took goes up as it is.
      final_sources.insert(final_sources.end(), parts.begin() + from, parts.end());
      ASSERT_EQ(final_sources.size(), c.final_sources);

      std::map<std::string, std::vector<std::string>> intermediates;
      std::vector<std::string> finals;
      std::set<std::string> deleted;
      for (const StandInRequest& request : bucket.Sent()) {
        if (request.Query("compose") && Key(request).starts_with(id + "/compose-tmp/")) {
          EXPECT_TRUE(finals.empty()) << "an intermediate after the final compose";
          intermediates[Key(request)] = Components(request);
        } else if (request.Query("compose")) {
          EXPECT_EQ(Key(request), "o");
          EXPECT_TRUE(deleted.empty()) << "deleted before the object was whole";
          finals = Components(request);
        } else {
          EXPECT_EQ(request.method, "DELETE");
          deleted.insert(Key(request));
        }
      }
      EXPECT_EQ(intermediates, expected_intermediates);
      EXPECT_EQ(finals, final_sources);
      std::set<std::string> made(parts.begin(), parts.end());
      for (const auto& [name, sources] : expected_intermediates) made.insert(name);
      EXPECT_EQ(deleted, made);
      EXPECT_EQ(deleted.size(), c.parts + c.intermediates.size());
      for (const std::string& name : made) EXPECT_FALSE(bucket.stand_in().Get(name)) << name;
      ASSERT_TRUE(bucket.stand_in().Get("o"));
      EXPECT_EQ(Sha256Hex(bucket.stand_in().Get("o")->bytes), Sha256Hex(bytes));
      EXPECT_FALSE(handle.HasPendingUpload());
      EXPECT_EQ(GetPendingUploadId(path), "");
    });
  }
}

TEST(GSFileHandleTest, AFailedComposeDeletesNothingAndTheNextFlushComposesTheSameObjectsAgain) {
  RunAsGoogle([](GSExchange& gs) {
    GSBucket bucket(gs);
    const uint64_t part = 10;
    const uint64_t size = 33 * part;
    const std::string bytes = Pattern(size);
    const std::string id = "tmp/f";
    GSFileHandle handle(GSBucket::Path("f"));
    ASSERT_TRUE(handle.Open(OpenMode::kReadWrite, kOptions));
    ASSERT_TRUE(handle.BeginUpload(size, part, false, GSBucket::Path(id), nullptr));
    for (uint64_t offset = 0; offset < size; offset += part) {
      ASSERT_EQ(handle.WriteAt(Span(bytes, offset, part), offset, nullptr), part);
    }
    std::vector<std::string> first_batch;
    for (int n = 1; n <= 32; ++n) first_batch.push_back(id + "/part-" + std::to_string(n));
    const std::string intermediate = IntermediateName(id, first_batch);

    const auto refuse = [&](std::function<bool(const StandInRequest&)> matches) {
      gs.stand_in_.frame().AddFault({StandInFault::Kind::kStatus, 403, "", std::move(matches)});
    };
    refuse([](const StandInRequest& request) { return request.Query("compose").has_value(); });
    bucket.Sent();
    int32_t err = 0;
    EXPECT_FALSE(handle.Flush(&err));
    EXPECT_EQ(err, 403);
    // The level failed: no final compose, no delete.
    EXPECT_EQ(bucket.SentLines(),
              std::vector<std::string>{"PUT /tmp/f/compose-tmp/" +
                                       intermediate.substr(intermediate.rfind('/') + 1) + "?compose"});
    EXPECT_TRUE(handle.HasPendingUpload());

    refuse([](const StandInRequest& request) { return request.path == "/f" && request.Query("compose"); });
    err = 0;
    EXPECT_FALSE(handle.Flush(&err));
    EXPECT_EQ(err, 403);
    std::vector<std::string> lines = bucket.SentLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1], "PUT /f?compose");
    EXPECT_TRUE(handle.HasPendingUpload());
    EXPECT_EQ(GetPendingUploadId(GSBucket::Path("f")), id);
    EXPECT_TRUE(bucket.stand_in().Get(intermediate));
    for (int n = 1; n <= 33; ++n) EXPECT_TRUE(bucket.stand_in().Get(id + "/part-" + std::to_string(n))) << n;
    EXPECT_FALSE(bucket.stand_in().Get("f"));

    EXPECT_TRUE(handle.Flush(&err));
    lines = bucket.SentLines();
    EXPECT_EQ(lines.size(), 2u + 34u);
    EXPECT_FALSE(bucket.stand_in().Get(intermediate));
    ASSERT_TRUE(bucket.stand_in().Get("f"));
    EXPECT_EQ(bucket.stand_in().Get("f")->bytes, bytes);
    EXPECT_FALSE(handle.HasPendingUpload());
  });
}

TEST(GSFileHandleTest, AFailedTempDeleteIsOnlyLogged) {
  RunAsGoogle([](GSExchange& gs) {
    GSBucket bucket(gs);
    CaptureLog log;
    const std::string bytes = Pattern(20);
    GSFileHandle handle(GSBucket::Path("t"));
    ASSERT_TRUE(handle.Open(OpenMode::kReadWrite, kOptions));
    ASSERT_TRUE(handle.BeginUpload(20, 10, false, GSBucket::Path("tmp/t"), nullptr));
    ASSERT_EQ(handle.WriteAt(Span(bytes, 0, 10), 0, nullptr), 10u);
    ASSERT_EQ(handle.WriteAt(Span(bytes, 10, 10), 10, nullptr), 10u);
    gs.stand_in_.frame().AddFault({StandInFault::Kind::kStatus, 403, "", [](const StandInRequest& request) {
                                     return request.method == "DELETE" && request.path == "/tmp/t/part-1";
                                   }});
    int32_t err = 0;
    EXPECT_TRUE(handle.Flush(&err));
    EXPECT_EQ(err, 0);
    EXPECT_EQ(handle.lastError, 0);
    EXPECT_TRUE(log.Contains("GS_HANDLE[") &&
                log.Contains("]: Unable to delete temp object \"tmp/t/part-1\", error: 0:403"));
    EXPECT_TRUE(log.Contains("]: completing upload tmp/t, have all parts"));
    EXPECT_FALSE(handle.HasPendingUpload());
    EXPECT_EQ(bucket.stand_in().Get("t")->bytes, bytes);
    EXPECT_TRUE(bucket.stand_in().Get("tmp/t/part-1"));
    EXPECT_FALSE(bucket.stand_in().Get("tmp/t/part-2"));
  });
}

TEST(GSFileHandleTest, AResumeTakesOverTheListedPartsOfThePendingUpload) {
  RunAsGoogle([](GSExchange& gs) {
    GSBucket bucket(gs);
    CaptureLog log;
    const uint64_t part = 1000;
    const uint64_t size = 4500;
    const std::string bytes = Pattern(size);
    const std::string path = GSBucket::Path("res.bin");
    const std::string id = "tmp/res.bin";
    {
      GSFileHandle first(path);
      ASSERT_TRUE(first.Open(OpenMode::kReadWrite, kOptions));
      ASSERT_TRUE(first.BeginUpload(size, part, false, GSBucket::Path(id), nullptr));
      for (uint64_t offset = 0; offset < 3 * part; offset += part) {
        ASSERT_EQ(first.WriteAt(Span(bytes, offset, part), offset, nullptr), part);
      }
    }
    EXPECT_TRUE(
        log.Contains("]: closing incomplete upload, have_parts = 3, part_size = 1000, desired_size = 4500"));
    EXPECT_EQ(GetPendingUploadId(path), id);
    bucket.stand_in().SetPageSize(2);
    bucket.Sent();

    GSFileHandle second(path);
    ASSERT_TRUE(second.Open(OpenMode::kReadWrite, kOptions));
    int32_t err = 0;
    // The path given names another folder: a resume goes on in the table's.
    ASSERT_TRUE(second.BeginUpload(size, part, true, GSBucket::Path("tmp/elsewhere"), &err));
    const std::vector<StandInRequest> listing = bucket.Sent();
    ASSERT_EQ(listing.size(), 2u);
    for (const StandInRequest& page : listing) {
      EXPECT_EQ(page.path, "/");
      EXPECT_EQ(page.Query("prefix"), id + "/part-");
      EXPECT_EQ(page.Query("delimiter"), std::nullopt);
    }
    EXPECT_EQ(second.GetSize(nullptr), 3000);
    for (uint64_t offset = 3 * part; offset < size; offset += part) {
      ASSERT_EQ(second.WriteAt(Span(bytes, offset, part), offset, nullptr), std::min(part, size - offset));
    }
    EXPECT_TRUE(second.Flush(&err));
    EXPECT_EQ(bucket.stand_in().Get("res.bin")->bytes, bytes);
    EXPECT_EQ(GetPendingUploadId(path), "");
  });
}

TEST(GSFileHandleTest, AResumeIsRefusedWithoutAnEntryOrWithAPartOfAnotherSize) {
  RunAsGoogle([](GSExchange& gs) {
    GSBucket bucket(gs);
    CaptureLog log;
    const std::string path = GSBucket::Path("r");
    GSFileHandle handle(path);
    ASSERT_TRUE(handle.Open(OpenMode::kReadWrite, kOptions));
    int32_t err = 0;
    EXPECT_FALSE(handle.BeginUpload(3000, 1000, true, GSBucket::Path("tmp/r"), &err));
    EXPECT_EQ(err, ENOENT);
    EXPECT_EQ(handle.lastError, ENOENT);
    EXPECT_TRUE(log.Contains("]: expected existing multipart upload was not found in storage"));
    EXPECT_TRUE(bucket.Sent().empty());
    EXPECT_EQ(GetPendingUploadId(path), "");
    handle.Close();

    SetPendingUploadId(path, "tmp/r");
    bucket.stand_in().Put("tmp/r/part-1", std::string(1000, 'a'));
    bucket.stand_in().Put("tmp/r/part-2", std::string(999, 'b'));
    ASSERT_TRUE(handle.Open(OpenMode::kReadWrite, kOptions));
    err = 0;
    EXPECT_FALSE(handle.BeginUpload(3000, 1000, true, GSBucket::Path("tmp/r"), &err));
    EXPECT_EQ(err, ENOENT);
    EXPECT_TRUE(log.Contains("]: unexpected part size 999 != 1000 (part 2)"));
    // Refused, the upload stays for a fresh start to judge.
    EXPECT_EQ(GetPendingUploadId(path), "tmp/r");
    EXPECT_TRUE(bucket.stand_in().Get("tmp/r/part-2"));
  });
}

TEST(GSFileHandleTest, AnEntryWithoutPartsOrWithANameThatIsNoPartStartsANewUpload) {
  struct Case {
    const char* listed;  // besides part 1; empty: no part at all
    bool continue_upload;
  };
  const Case cases[] = {
      {"", true},       {"", false},      {"part-7x", true}, {"part-0", true},
      {"part-4", true}, {"part-", false}, {"part--1", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.listed) + (c.continue_upload ? " resumed" : " afresh"));
    RunAsGoogle([&](GSExchange& gs) {
      GSBucket bucket(gs);
      CaptureLog log;
      const std::string path = GSBucket::Path("n");
      SetPendingUploadId(path, "tmp/old");
      const bool any = *c.listed != '\0';
      if (any) {
        bucket.stand_in().Put("tmp/old/part-1", std::string(1000, 'a'));
        bucket.stand_in().Put(std::string("tmp/old/") + c.listed, std::string(1000, 'b'));
      }
      GSFileHandle handle(path);
      ASSERT_TRUE(handle.Open(OpenMode::kReadWrite, kOptions));
      int32_t err = 0;
      ASSERT_TRUE(handle.BeginUpload(3000, 1000, c.continue_upload, GSBucket::Path("tmp/new"), &err));
      if (any) {
        EXPECT_TRUE(log.Contains(std::string("]: can't parse part name for tmp/old/") + c.listed +
                                 ", remove upload from storage"));
      } else {
        EXPECT_TRUE(log.Contains(
            "]: expected existing multipart upload was not found on gs, remove it from storage"));
      }
      EXPECT_TRUE(log.Contains("]: initiated upload tmp/new, desred_size = 3000, part_size = 1000"));
      EXPECT_EQ(GetPendingUploadId(path), "tmp/new");
      EXPECT_EQ(handle.GetSize(nullptr), 0);
      // A folder that holds what is no part goes whole.
      const std::vector<std::string> sent = bucket.SentLines();
      EXPECT_EQ(sent.size(), any ? 4u : 1u);
      EXPECT_EQ(sent.at(0), "GET /?prefix");
      if (any) {
        EXPECT_FALSE(bucket.stand_in().Get("tmp/old/part-1"));
        EXPECT_FALSE(bucket.stand_in().Get(std::string("tmp/old/") + c.listed));
      }
    });
  }
}

// An upload given the folder of the one it replaces, which held a name that
// is no part: once the new one is complete, nothing is left in the folder.
TEST(GSFileHandleTest, AReplacedUploadLeavesNothingInTheFolderItReuses) {
  RunAsGoogle([](GSExchange& gs) {
    GSBucket bucket(gs);
    const std::string path = GSBucket::Path("reused");
    SetPendingUploadId(path, "tmp/same");
    bucket.stand_in().Put("tmp/same/part-1", std::string(1000, 'a'));
    bucket.stand_in().Put("tmp/same/part-x", std::string(1000, 'b'));
    const std::string bytes = Pattern(2500);
    GSFileHandle handle(path);
    ASSERT_TRUE(handle.Open(OpenMode::kReadWrite, kOptions));
    ASSERT_TRUE(handle.BeginUpload(2500, 1000, false, GSBucket::Path("tmp/same"), nullptr));
    EXPECT_EQ(GetPendingUploadId(path), "tmp/same");
    for (uint64_t offset = 0; offset < 2500; offset += 1000) {
      ASSERT_EQ(handle.WriteAt(Span(bytes, offset, 1000), offset, nullptr),
                std::min<uint64_t>(1000, 2500 - offset));
    }
    ASSERT_TRUE(handle.Flush(nullptr));
    ASSERT_TRUE(bucket.stand_in().Get("reused"));
    EXPECT_EQ(bucket.stand_in().Get("reused")->bytes, bytes);
    for (const std::string& key : bucket.stand_in().Keys()) EXPECT_FALSE(key.starts_with("tmp/")) << key;
    EXPECT_EQ(GetPendingUploadId(path), "");
  });
}

// A file of no bytes: no source to compose, so the object is put empty and
// the upload's folder deleted, nothing left in it.
TEST(GSFileHandleTest, AnEmptyFileCompletesAsAnEmptyObject) {
  RunAsGoogle([](GSExchange& gs) {
    GSBucket bucket(gs);
    const std::string path = GSBucket::Path("empty");
    bucket.stand_in().Put("empty", "older bytes");
    GSFileHandle handle(path);
    ASSERT_TRUE(handle.Open(OpenMode::kReadWrite, kOptions));
    ASSERT_TRUE(handle.BeginUpload(0, 1000, false, GSBucket::Path("tmp/e"), nullptr));
    EXPECT_TRUE(handle.HasPendingUpload());
    bucket.Sent();
    int32_t err = 0;
    EXPECT_TRUE(handle.Flush(&err));
    EXPECT_EQ(err, 0);
    const std::vector<std::string> sent = bucket.SentLines();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent[0], "PUT /empty");
    for (const std::string& line : sent) EXPECT_FALSE(line.ends_with("?compose")) << line;
    EXPECT_FALSE(handle.HasPendingUpload());
    EXPECT_EQ(GetPendingUploadId(path), "");
    ASSERT_TRUE(bucket.stand_in().Get("empty"));
    EXPECT_EQ(bucket.stand_in().Get("empty")->bytes, "");
    for (const std::string& key : bucket.stand_in().Keys()) EXPECT_FALSE(key.starts_with("tmp/")) << key;
  });
}

TEST(GSFileHandleTest, PartsMustBeAlignedAndWhole) {
  RunAsGoogle([](GSExchange& gs) {
    GSBucket bucket(gs);
    const std::string bytes = Pattern(2500);
    GSFileHandle handle(GSBucket::Path("w"));
    ASSERT_TRUE(handle.Open(OpenMode::kReadWrite, kOptions));
    int32_t err = 0;
    EXPECT_FALSE(handle.BeginUpload(2500, 0, false, GSBucket::Path("tmp/w"), &err));
    EXPECT_EQ(err, EINVAL);
    // A part-storage path without a key would make the bucket's root the
    // upload folder.
    EXPECT_FALSE(handle.BeginUpload(2500, 1000, false, "cloud://gs/p/bkt", &err));
    EXPECT_EQ(err, EINVAL);
    EXPECT_FALSE(handle.HasPendingUpload());
    ASSERT_TRUE(handle.BeginUpload(2500, 1000, false, GSBucket::Path("tmp/w"), &err));
    struct Write {
      uint64_t offset;
      uint64_t length;
    };
    for (const Write& write : {Write{500, 1000}, Write{1000, 999}, Write{2000, 1000}, Write{2000, 400},
                               Write{3000, 1000}, Write{0, 800}}) {
      SCOPED_TRACE(write.offset);
      IoResult result;
      EXPECT_EQ(handle.WriteAt(Span(bytes, 0, write.length), write.offset, &result), 0u);
      EXPECT_EQ(result.error, EINVAL);
    }
    EXPECT_TRUE(bucket.Sent().empty());
    IoResult result;
    EXPECT_EQ(handle.WriteAt(Span(bytes, 2000, 500), 2000, &result), 500u);
    EXPECT_EQ(bucket.SentLines(), std::vector<std::string>{"PUT /tmp/w/part-3"});
  });
}

TEST(GSFileHandleTest, DiscardingOnAFreshHandleDeletesTheUploadFolderAndTheEntry) {
  RunAsGoogle([](GSExchange& gs) {
    GSBucket bucket(gs);
    const std::string path = GSBucket::Path("x");
    SetPendingUploadId(path, "tmp/x");
    for (const char* key : {"tmp/x/part-1", "tmp/x/part-2", "tmp/x/compose-tmp/AB", "tmp/xy/part-1", "x"}) {
      bucket.stand_in().Put(key, key);
    }
    GSFileHandle handle(path);
    EXPECT_TRUE(handle.DiscardPendingUpload(GSBucket::Path("tmp/x")));
    EXPECT_FALSE(handle.IsOpen());
    EXPECT_FALSE(handle.HasPendingUpload());
    EXPECT_EQ(GetPendingUploadId(path), "");
    for (const char* gone : {"tmp/x/part-1", "tmp/x/part-2", "tmp/x/compose-tmp/AB"}) {
      EXPECT_FALSE(bucket.stand_in().Get(gone)) << gone;
    }
    EXPECT_TRUE(bucket.stand_in().Get("tmp/xy/part-1"));
    EXPECT_TRUE(bucket.stand_in().Get("x"));

    // Nothing staged: the folder is empty, and that is done too.
    EXPECT_TRUE(handle.DiscardPendingUpload(GSBucket::Path("tmp/x")));
    // A path without a key names no folder, least of all the bucket's root.
    bucket.Sent();
    EXPECT_FALSE(handle.DiscardPendingUpload("cloud://gs/p/bkt"));
    EXPECT_EQ(handle.lastError, ENOENT);
    EXPECT_TRUE(bucket.Sent().empty());
    EXPECT_TRUE(bucket.stand_in().Get("x"));

    // A refused listing keeps the entry and reports the folder handle's error.
    SetPendingUploadId(path, "tmp/x");
    gs.stand_in_.frame().AddFault({StandInFault::Kind::kStatus, 403, "", nullptr});
    EXPECT_FALSE(handle.DiscardPendingUpload(GSBucket::Path("tmp/x")));
    EXPECT_EQ(handle.lastError, 403);
    EXPECT_EQ(GetPendingUploadId(path), "tmp/x");
  });
}

TEST(GSFileHandleTest, AFreshStartDeletesAnUploadWithPartsAndBeginsWithNone) {
  RunAsGoogle([](GSExchange& gs) {
    GSBucket bucket(gs);
    CaptureLog log;
    const uint64_t part = 100;
    const uint64_t size = 300;
    const std::string bytes = Pattern(size, 9);
    const std::string path = GSBucket::Path("again");
    SetPendingUploadId(path, "tmp/again");
    for (int n = 1; n <= 3; ++n)
      bucket.stand_in().Put("tmp/again/part-" + std::to_string(n), std::string(part, 'o'));

    GSFileHandle handle(path);
    ASSERT_TRUE(handle.Open(OpenMode::kReadWrite, kOptions));
    gs.stand_in_.frame().AddFault({StandInFault::Kind::kStatus, 403, "",
                                   [](const StandInRequest& request) { return request.method == "DELETE"; }});
    int32_t err = 0;
    EXPECT_FALSE(handle.BeginUpload(size, part, false, GSBucket::Path("tmp/again"), &err));
    EXPECT_EQ(err, 403);
    EXPECT_EQ(GetPendingUploadId(path), "tmp/again");
    handle.Close();

    log.Clear();
    ASSERT_TRUE(handle.Open(OpenMode::kReadWrite, kOptions));
    ASSERT_TRUE(handle.BeginUpload(size, part, false, GSBucket::Path("tmp/again"), &err));
    EXPECT_TRUE(log.ContainsInOrder({"]: unexpected part count 3 for contunue_upload = 0",
                                     "]: aborting inconsistent upload tmp/again",
                                     "]: delete folder request, recursive = 1",
                                     "]: initiated upload tmp/again, desred_size = 300, part_size = 100"}));
    for (int n = 1; n <= 3; ++n) EXPECT_FALSE(bucket.stand_in().Get("tmp/again/part-" + std::to_string(n)));
    EXPECT_EQ(GetPendingUploadId(path), "tmp/again");
    // The old parts are no parts of the new upload.
    EXPECT_EQ(handle.GetSize(nullptr), 0);
    ASSERT_EQ(handle.WriteAt(Span(bytes, 0, part), 0, nullptr), part);
    EXPECT_TRUE(handle.Flush(&err));
    EXPECT_TRUE(handle.HasPendingUpload());
    EXPECT_FALSE(bucket.stand_in().Get("again"));
    ASSERT_EQ(handle.WriteAt(Span(bytes, part, part), part, nullptr), part);
    ASSERT_EQ(handle.WriteAt(Span(bytes, 2 * part, part), 2 * part, nullptr), part);
    EXPECT_TRUE(handle.Flush(&err));
    EXPECT_EQ(bucket.stand_in().Get("again")->bytes, bytes);
  });
}

TEST(GSFileHandleTest, AWholeObjectWriteOrADeleteDropsTheUploadFirst) {
  RunAsGoogle([](GSExchange& gs) {
    GSBucket bucket(gs);
    const std::string bytes = Pattern(100);
    const std::string path = GSBucket::Path("w");
    GSFileHandle handle(path);
    ASSERT_TRUE(handle.Open(OpenMode::kReadWrite, kOptions));
    ASSERT_TRUE(handle.BeginUpload(100, 64, false, GSBucket::Path("tmp/w"), nullptr));
    ASSERT_EQ(handle.WriteAt(Span(bytes, 64), 64, nullptr), 36u);
    bucket.Sent();
    IoResult result;
    EXPECT_EQ(handle.WriteAt(Span(bytes), 0, &result), 100u);
    EXPECT_EQ(result.bytes, 100u);
    EXPECT_EQ(bucket.SentLines(),
              (std::vector<std::string>{"GET /?prefix", "DELETE /tmp/w/part-2", "PUT /w"}));
    EXPECT_FALSE(handle.HasPendingUpload());
    EXPECT_EQ(GetPendingUploadId(path), "");
    EXPECT_EQ(bucket.stand_in().Get("w")->bytes, bytes);
    handle.Close();

    ASSERT_TRUE(handle.Open(OpenMode::kReadWrite, kOptions));
    ASSERT_TRUE(handle.BeginUpload(100, 64, false, GSBucket::Path("tmp/w"), nullptr));
    ASSERT_EQ(handle.WriteAt(Span(bytes, 0, 64), 0, nullptr), 64u);
    bucket.Sent();
    gs.stand_in_.frame().AddFault({StandInFault::Kind::kStatus, 403, "", nullptr});
    int32_t err = 0;
    EXPECT_FALSE(handle.Delete(false, &err));
    EXPECT_EQ(err, 403);
    EXPECT_EQ(bucket.SentLines(), std::vector<std::string>{"GET /?prefix"});
    EXPECT_TRUE(bucket.stand_in().Get("w"));
    EXPECT_TRUE(handle.Delete(false, &err));
    EXPECT_EQ(bucket.SentLines(),
              (std::vector<std::string>{"GET /?prefix", "DELETE /tmp/w/part-1", "DELETE /w"}));
    EXPECT_FALSE(bucket.stand_in().Get("w"));
    EXPECT_FALSE(bucket.stand_in().Get("tmp/w/part-1"));
    EXPECT_FALSE(handle.HasPendingUpload());
    EXPECT_EQ(GetPendingUploadId(path), "");
  });
}

TEST(GSFileHandleTest, TheFixedAnswersAndTheStorageTable) {
  GSFileHandle handle("cloud://gs/p/bkt/f");
  EXPECT_EQ(handle.GetKind(), VavoHandleKind::kFile);
  EXPECT_TRUE(handle.OffersMultipartUpload());
  EXPECT_FALSE(handle.HasPendingUpload());
  EXPECT_FALSE(handle.ShouldClose());
  EXPECT_FALSE(handle.IsOpen());
  int32_t err = 0;
  EXPECT_FALSE(handle.SetAttributes(0, &err));
  EXPECT_EQ(err, ENOSYS);
  EXPECT_TRUE(handle.AdvisoryTruncate(5000, nullptr));
  EXPECT_TRUE(handle.Flush(&err));

  SetGSCloudStorageProvider();
  for (VavoHandleKind kind : {VavoHandleKind::kFile, VavoHandleKind::kEmptyFile}) {
    EXPECT_TRUE(std::dynamic_pointer_cast<GSFileHandle>(OpenVavoHandle("cloud://gs/p/bkt/f", kind)));
  }
  SetCloudStorageProvider("gs", {});
}

}  // namespace
}  // namespace zuza::s3_test::gs_file_handle
