// A folder kept in an S3 bucket syncs with a local one. Daemon a keeps
// cloud://s3/a/bkt/f on the S3 stand-in, daemon b a folder on disk, both of
// one secret, driven from outside through their HTTP APIs
// (daemon/api_pair_fixture.h), each finding the other only as its known
// host. a gets the bucket's credentials through "set_cloud_credentials"
// before its folder is added. Files of 1 KiB, 3 MiB (one PUT) and 20 MiB (a
// multipart upload) made on b, a nested folder and a name with blanks and
// "+" become objects of the same bytes with no upload left open; an object
// put below f reaches b; a change and a deletion go both ways; a restarted a
// keeps its credentials and syncs on; credentials the stand-in refuses show
// as the folder's error on a while b's files stay; neither a's logs nor its
// API replies hold the secret or a signature. Everything runs in the test's
// own network namespace, the stand-in included (cloud_stores_pair_fixture.h,
// with the S3 store alone). A failed run keeps its folder (logs, storage,
// b's folder) and names it.

#include <unistd.h>

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "daemon/cloud_stores_pair_fixture.h"
#include "daemon/daemon_node.h"
#include "daemon/folder_files.h"
#include "support/file_checks.h"
#include "support/s3_stand_in.h"

namespace zuza {

namespace {

using api_pair::kSync;
using cloud_stores::CloudStoresPairTest;
using cloud_stores::Files;
using cloud_stores::FilesOnDisk;
using cloud_stores::Store;

class S3MilestonePairTest : public CloudStoresPairTest {
 protected:
  std::vector<Store> Stores() const override { return {Store::kS3}; }
};

TEST_F(S3MilestonePairTest, AFolderInABucketSyncsWithALocalOne) {
  Side& a = *a_;
  Side& b = *b_;
  Start(a);
  Start(b);
  ASSERT_FALSE(HasFatalFailure());
  ShareFolder(Store::kS3);
  ASSERT_FALSE(HasFatalFailure());

  // b's files become objects: the 3 MiB one in one PUT, the 20 MiB one in
  // parts.
  const std::string on_b = LocalFolder(Store::kS3);
  dir_.MakeDirs("b/s3/nested/deeper");
  const std::vector<std::string> names = {"small.txt", "mid.bin", "big.bin", "nested/deeper/leaf.txt",
                                          "with blanks + plus.txt"};
  ASSERT_TRUE(MakeOnB(Store::kS3, "small.txt", 1024, 1));
  ASSERT_TRUE(MakeOnB(Store::kS3, "mid.bin", 3 << 20, 2));
  ASSERT_TRUE(MakeOnB(Store::kS3, "big.bin", 20 << 20, 3));
  ASSERT_TRUE(MakeOnB(Store::kS3, "nested/deeper/leaf.txt", 300, 4));
  ASSERT_TRUE(MakeOnB(Store::kS3, "with blanks + plus.txt", 5000, 5));
  ExpectSame({Store::kS3}, names);
  EXPECT_GE(RequestsFor(Store::kS3, "big.bin", "PUT", "partNumber"), 3u);
  EXPECT_EQ(RequestsFor(Store::kS3, "big.bin", "PUT", ""), 0u);

  // An object put below f reaches b.
  const std::string from_bucket = RandomBytes(2000, 6);
  PutInStore(Store::kS3, "from the bucket.txt", from_bucket);
  EXPECT_TRUE(WaitUntil([&] { return ContentsOf(on_b + "/from the bucket.txt") == from_bucket; }, kSync))
      << a.node.Log();

  // A change and a deletion on b reach the bucket.
  ASSERT_TRUE(MakeOnB(Store::kS3, "small.txt", 1024, 7));
  ASSERT_EQ(unlink((on_b + "/mid.bin").c_str()), 0);
  EXPECT_TRUE(WaitUntil([&] { return !s3_->Get("f/mid.bin"); }, kSync));
  ExpectSame({Store::kS3}, {"small.txt"});

  // A change and a deletion in the bucket reach b.
  const std::string changed = RandomBytes(700, 8);
  PutInStore(Store::kS3, "nested/deeper/leaf.txt", changed);
  ASSERT_TRUE(RemoveFromStore(Store::kS3, "with blanks + plus.txt"));
  EXPECT_TRUE(WaitUntil([&] { return ContentsOf(on_b + "/nested/deeper/leaf.txt") == changed; }, kSync));
  EXPECT_TRUE(
      WaitUntil([&] { return access((on_b + "/with blanks + plus.txt").c_str(), F_OK) != 0; }, kSync));
  ExpectSame({Store::kS3}, {"nested/deeper/leaf.txt"});

  // A restarted a keeps its credentials and syncs on.
  ASSERT_TRUE(a.node.Stop()) << a.node.Log();
  Start(a);
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_TRUE(MakeOnB(Store::kS3, "after the restart.bin", 6 << 20, 9));
  ExpectSame({Store::kS3}, {"after the restart.bin"});

  // Credentials the stand-in refuses: the folder's error on a, b's files
  // stay.
  const Files before_refusal = FilesOnDisk(on_b);
  const std::string refused = StoreCredentials(Store::kS3, WrongSecret(Store::kS3));
  ASSERT_NE(refused.find(R"("error":0)"), std::string::npos) << refused;
  const size_t failed_checks = daemon_pair::LinesWithAll(a.node.Log(), 0, {"CHECK_MUTEX_JOB: check failed"});
  std::string error;
  EXPECT_TRUE(WaitUntil(daemon_pair::Seldom(
                            [&] {
                              error = FolderErrorOfA(Store::kS3);
                              return error.find("error 403") != std::string::npos;
                            },
                            std::chrono::milliseconds(500)),
                        kSync))
      << error << a.node.Log();
  // a goes on finding its folder refused while b is looked at.
  EXPECT_TRUE(WaitUntil(daemon_pair::Seldom(
                            [&] {
                              return daemon_pair::LinesWithAll(a.node.Log(), 0,
                                                               {"CHECK_MUTEX_JOB: check failed"}) >=
                                     failed_checks + 2;
                            },
                            std::chrono::milliseconds(500)),
                        kSync));
  EXPECT_EQ(FilesOnDisk(on_b), before_refusal);

  // Neither a's logs nor its API replies hold the secret or a signature.
  ASSERT_TRUE(a.node.Stop()) << a.node.Log();
  ASSERT_TRUE(b.node.Stop()) << b.node.Log();
  ExpectNoSecretFromA();
}

}  // namespace

}  // namespace zuza
