// The S3 folder handle against the S3 stand-in: the marker objects it
// makes, and what a recursive delete removes, skips and stops at.

#include "cloud_s3/s3_folder_handle.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "base/url.h"
#include "cloud/cloud_credentials.h"
#include "s3_exchange_fixture.h"
#include "support/capture_log.h"
#include "support/scoped_log_mask.h"

namespace zuza::s3_test {
namespace {

class S3FolderHandleTest : public S3BucketTest {
 protected:
  static std::function<bool(const StandInRequest&)> Deleting(std::string key) {
    return [key](const StandInRequest& request) {
      return request.method == "DELETE" && UrlDecode(request.path) == "/bkt/" + key;
    };
  }
  // The keys of the DELETEs sent since request number from, in order.
  std::vector<std::string> DeletedKeys(size_t from = 0) {
    std::vector<std::string> keys;
    const std::vector<StandInRequest> requests = stand_in_.frame().requests();
    for (size_t i = from; i < requests.size(); ++i) {
      if (requests[i].method == "DELETE") keys.push_back(UrlDecode(requests[i].path).substr(5));
    }
    return keys;
  }
};

TEST_F(S3FolderHandleTest, CreateWritesAnEmptyMarkerObject) {
  S3FolderHandle folder("cloud://s3/acct/bkt/a/b");
  EXPECT_TRUE(folder.Create(false));
  EXPECT_TRUE(folder.Create(false));
  ASSERT_TRUE(stand_in_.Get("a/b/"));
  EXPECT_EQ(stand_in_.Get("a/b/")->bytes, "");
  EXPECT_FALSE(stand_in_.Get("a/b"));

  S3FolderHandle root("cloud://s3/acct/bkt");
  EXPECT_TRUE(root.Create(false));
  EXPECT_TRUE(stand_in_.Get("/"));

  stand_in_.frame().AddFault({StandInFault::Kind::kStatus, 403, "", nullptr});
  EXPECT_FALSE(folder.Create(false));
  EXPECT_EQ(folder.lastError, 403);
}

TEST_F(S3FolderHandleTest, AFolderHandleServesNothingElse) {
  S3FolderHandle folder("cloud://s3/acct/bkt/a");
  EXPECT_EQ(folder.GetKind(), VavoHandleKind::kFolder);
  EXPECT_FALSE(folder.Open(OpenMode::kRead, OpenOptions{}));
  EXPECT_FALSE(folder.IsOpen());
  EXPECT_EQ(folder.GetMTime(nullptr), -1);
  EXPECT_EQ(folder.GetSize(nullptr), 0);
  EXPECT_FALSE(folder.CopyFrom("cloud://s3/acct/bkt/b", VavoHandleKind::kFile));
  EXPECT_EQ(folder.lastError, 0);
  // Never the local path "cloud:/...".
  int32_t err = 0;
  EXPECT_FALSE(folder.SetTimes(1, 1, &err));
  EXPECT_EQ(err, ENOSYS);
  EXPECT_TRUE(stand_in_.frame().requests().empty());
}

TEST_F(S3FolderHandleTest, ANonRecursiveDeleteSendsNothing) {
  stand_in_.Put("a/", "");
  stand_in_.Put("a/x", "x");
  ScopedLogMask mask(kLogFiles);
  CaptureLog log;
  S3FolderHandle folder("cloud://s3/acct/bkt/a");
  EXPECT_TRUE(folder.Delete(false, nullptr));
  // The log writes a pointer in 16 hexadecimal digits.
  char expected[256];
  std::snprintf(expected, sizeof expected, "S3_HANDLE[0x%016" PRIxPTR "][%s]: delete folder request, recursive = 0",
                reinterpret_cast<uintptr_t>(&folder), folder.path.c_str());
  EXPECT_TRUE(log.Contains(expected));
  EXPECT_TRUE(stand_in_.frame().requests().empty());
  EXPECT_TRUE(stand_in_.Get("a/"));
  EXPECT_TRUE(stand_in_.Get("a/x"));
}

TEST_F(S3FolderHandleTest, ARecursiveDeleteRemovesEverythingBelowThenTheKey) {
  for (const char* key : {"a/", "a/x", "a/sub/", "a/sub/y", "a", "ab", "b/z"}) stand_in_.Put(key, "1");
  stand_in_.SetPageSize(2);
  // Another client removed a/x first: its 404 is no failure.
  stand_in_.frame().AddFault({StandInFault::Kind::kStatus, 404, "", Deleting("a/x")});
  S3FolderHandle folder("cloud://s3/acct/bkt/a");
  int32_t err = -1;
  EXPECT_TRUE(folder.Delete(true, &err));
  EXPECT_EQ(err, -1);
  EXPECT_EQ(folder.lastError, 0);
  EXPECT_EQ(DeletedKeys(), (std::vector<std::string>{"a/", "a/sub/", "a/sub/y", "a/x", "a"}));
  EXPECT_TRUE(stand_in_.Get("ab"));
  EXPECT_TRUE(stand_in_.Get("b/z"));

  // Only the marker: the final DELETE of the key finds nothing, and that is
  // success too.
  stand_in_.Put("m/", "");
  stand_in_.frame().AddFault({StandInFault::Kind::kStatus, 404, "", Deleting("m")});
  EXPECT_TRUE(S3FolderHandle("cloud://s3/acct/bkt/m").Delete(true, nullptr));
  EXPECT_FALSE(stand_in_.Get("m/"));
}

TEST_F(S3FolderHandleTest, ARefusedDeleteStopsWithWhatWasRemovedRemoved) {
  for (const char* key : {"a/1", "a/2", "a/3"}) stand_in_.Put(key, "1");
  stand_in_.frame().AddFault({StandInFault::Kind::kStatus, 403, "", Deleting("a/2")});
  S3FolderHandle folder("cloud://s3/acct/bkt/a");
  int32_t err = 0;
  EXPECT_FALSE(folder.Delete(true, &err));
  EXPECT_EQ(err, 403);
  EXPECT_EQ(folder.lastError, 403);
  EXPECT_FALSE(stand_in_.Get("a/1"));
  EXPECT_TRUE(stand_in_.Get("a/2"));
  EXPECT_TRUE(stand_in_.Get("a/3"));
  EXPECT_EQ(DeletedKeys(), (std::vector<std::string>{"a/1", "a/2"}));

  // A refused listing deletes nothing.
  const size_t before = stand_in_.frame().requests().size();
  stand_in_.frame().AddFault({StandInFault::Kind::kStatus, 403, "", nullptr});
  err = 0;
  EXPECT_FALSE(folder.Delete(true, &err));
  EXPECT_EQ(err, 403);
  EXPECT_TRUE(DeletedKeys(before).empty());
  EXPECT_TRUE(stand_in_.Get("a/3"));
}

TEST_F(S3FolderHandleTest, KeysThatNameNoPathInTheFolderStay) {
  for (const char* key : {"a/ok", "a/../x", "a//y", "a/./z", "a/s/../w"}) stand_in_.Put(key, "1");
  CaptureLog log;
  EXPECT_TRUE(S3FolderHandle("cloud://s3/acct/bkt/a").Delete(true, nullptr));
  EXPECT_EQ(DeletedKeys(), (std::vector<std::string>{"a/ok", "a"}));
  for (const char* key : {"a/../x", "a//y", "a/./z", "a/s/../w"}) {
    EXPECT_TRUE(stand_in_.Get(key)) << key;
    EXPECT_TRUE(log.Contains("delete folder leaves key \"" + std::string(key) + "\"")) << key;
  }

  // A service that answers keys outside the prefix is not followed there.
  const size_t before = stand_in_.frame().requests().size();
  stand_in_.frame().AddFault(
      {StandInFault::Kind::kStatus, 200,
       "<ListBucketResult xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\"><IsTruncated>false</IsTruncated>"
       "<Contents><Key>b/outside</Key><ETag>\"e\"</ETag><Size>1</Size></Contents>"
       "<Contents><Key>a/in</Key><ETag>\"e\"</ETag><Size>1</Size></Contents></ListBucketResult>",
       nullptr});
  EXPECT_TRUE(S3FolderHandle("cloud://s3/acct/bkt/a").Delete(true, nullptr));
  EXPECT_EQ(DeletedKeys(before), (std::vector<std::string>{"a/in", "a"}));
  EXPECT_TRUE(log.Contains("delete folder leaves key \"b/outside\""));
}

TEST_F(S3FolderHandleTest, DeletingTheBucketRootSendsNoDeleteForTheBucket) {
  for (const char* key : {"/", "x", "d/y"}) stand_in_.Put(key, "1");
  EXPECT_TRUE(S3FolderHandle("cloud://s3/acct/bkt").Delete(true, nullptr));
  EXPECT_EQ(DeletedKeys(), (std::vector<std::string>{"/", "d/y", "x"}));
}

}  // namespace
}  // namespace zuza::s3_test
