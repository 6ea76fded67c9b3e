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
// own network namespace, the stand-in included. A failed run keeps its
// folder (logs, storage, b's folder) and names it.

#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "codec/benc_dict.h"
#include "codec/benc_list.h"
#include "daemon/api_pair_fixture.h"
#include "daemon/daemon_node.h"
#include "daemon/folder_files.h"
#include "support/file_checks.h"
#include "support/s3_stand_in.h"

namespace zuza {

namespace {

using api_pair::ApiPairTest;
using api_pair::HttpStatusOf;
using api_pair::kSync;
using api_pair::Reply;
using s3_test::S3StandIn;

constexpr char kCloudFolder[] = "cloud://s3/a/bkt/f";
// The folder's key prefix in the bucket.
constexpr char kPrefix[] = "f/";

class S3MilestonePairTest : public ApiPairTest {
 protected:
  // A bucket is not watched: a's changes there are found by its rescans.
  std::string Settings() const override {
    return std::string(kSettings) + "  \"folder_rescan_interval\": 2,\n";
  }

  void TearDown() override {
    if (HasFailure()) {
      std::cerr << "the stand-in's objects:\n";
      for (const std::string& key : s3_.Keys()) std::cerr << "  " << key << "\n";
    }
    ApiPairTest::TearDown();
  }

  // "set_cloud_credentials" on a for the stand-in's bucket with that secret:
  // the reply's body.
  std::string StoreCredentials(const std::string& secret) {
    return Kept(
        AskV1(*a_, "set_cloud_credentials",
              {"provider=s3", std::string("key=") + S3StandIn::kAccessId, "secret=" + secret,
               std::string("bucket=") + S3StandIn::kBucket, std::string("region=") + S3StandIn::kRegion,
               "endpoint=" + s3_.endpoint(), "proto=http"}));
  }

  // An answer of a's, kept for the look for secrets at the end.
  std::string Kept(std::string reply) {
    replies_of_a_ += reply + "\n";
    return reply;
  }

  // The objects below the folder's prefix that stand for files: no folder
  // markers, nothing of the daemon's own ".vavo" folder; by relative path,
  // with the SHA-256 of their bytes.
  std::map<std::string, std::string> FilesInBucket() const {
    std::map<std::string, std::string> files;
    for (const std::string& key : s3_.Keys()) {
      if (!key.starts_with(kPrefix) || key.ends_with("/")) continue;
      const std::string relative = key.substr(std::string(kPrefix).size());
      if (relative.starts_with(".vavo/")) continue;
      if (const std::optional<s3_test::StoredObject> object = s3_.Get(key))
        files[relative] = Sha256Of(object->bytes);
    }
    return files;
  }

  static std::map<std::string, std::string> FilesOnDisk(const std::string& folder) {
    std::map<std::string, std::string> files;
    for (const auto& [path, state] : FolderSnapshot::Of(folder).files) files[path] = state.sha256;
    return files;
  }

  static std::string Describe(const std::map<std::string, std::string>& files) {
    std::string text;
    for (const auto& [path, sha256] : files) text += "  " + path + " " + sha256.substr(0, 12) + "\n";
    return text;
  }

  // Waits until the bucket's files and b's are the same, `expected` among
  // them and no upload left open.
  void ExpectSameInBucket(const std::vector<std::string>& expected) {
    std::map<std::string, std::string> in_bucket;
    std::map<std::string, std::string> on_b;
    const bool same = WaitUntil(daemon_pair::Seldom(
                                    [&] {
                                      in_bucket = FilesInBucket();
                                      on_b = FilesOnDisk(b_->node.folder());
                                      for (const std::string& path : expected) {
                                        if (!on_b.count(path)) return false;
                                      }
                                      return in_bucket == on_b && s3_.OpenUploads() == 0;
                                    },
                                    std::chrono::milliseconds(200)),
                                kSync);
    EXPECT_TRUE(same) << "bucket:\n"
                      << Describe(in_bucket) << "b:\n"
                      << Describe(on_b) << "open uploads: " << s3_.OpenUploads();
  }

  // a's folder record from GET /api/v2/folders/{fid}, as text.
  std::string FolderOfA() { return Kept(Body(Ask(*a_, "GET", "/api/v2/folders/" + a_->fid))); }

  S3StandIn s3_;
  std::string replies_of_a_;
};

TEST_F(S3MilestonePairTest, AFolderInABucketSyncsWithALocalOne) {
  Side& a = *a_;
  Side& b = *b_;
  Start(a);
  Start(b);
  ASSERT_FALSE(HasFatalFailure());
  const std::string stored = StoreCredentials(S3StandIn::kSecret);
  ASSERT_NE(stored.find(R"("error":0)"), std::string::npos) << stored;
  AddFolder(a, b, "", kCloudFolder);
  ASSERT_FALSE(HasFatalFailure());
  const std::string secret = SecretOf(a);
  ASSERT_FALSE(secret.empty());
  AddFolder(b, a, secret);
  ASSERT_FALSE(HasFatalFailure());

  // b's files become objects: the 3 MiB one in one PUT, the 20 MiB one in
  // parts.
  const std::string& on_b = b.node.folder();
  dir_.MakeDirs("b/folder/nested/deeper");
  const std::vector<std::string> names = {"small.txt", "mid.bin", "big.bin", "nested/deeper/leaf.txt",
                                          "with blanks + plus.txt"};
  ASSERT_TRUE(WriteRandomFile(on_b + "/small.txt", 1024, 1));
  ASSERT_TRUE(WriteRandomFile(on_b + "/mid.bin", 3 << 20, 2));
  ASSERT_TRUE(WriteRandomFile(on_b + "/big.bin", 20 << 20, 3));
  ASSERT_TRUE(WriteRandomFile(on_b + "/nested/deeper/leaf.txt", 300, 4));
  ASSERT_TRUE(WriteRandomFile(on_b + "/with blanks + plus.txt", 5000, 5));
  ExpectSameInBucket(names);
  size_t part_uploads = 0;
  size_t puts_of_big = 0;
  for (const StandInRequest& request : s3_.frame().requests()) {
    if (request.path != "/bkt/f/big.bin") continue;
    part_uploads += request.method == "PUT" && request.Query("partNumber") ? 1 : 0;
    puts_of_big += request.method == "PUT" && !request.Query("partNumber") ? 1 : 0;
  }
  EXPECT_GE(part_uploads, 3u);
  EXPECT_EQ(puts_of_big, 0u);

  // An object put below f reaches b.
  const std::string from_bucket = RandomBytes(2000, 6);
  s3_.Put("f/from the bucket.txt", from_bucket);
  EXPECT_TRUE(WaitUntil([&] { return ContentsOf(on_b + "/from the bucket.txt") == from_bucket; }, kSync))
      << a.node.Log();

  // A change and a deletion on b reach the bucket.
  ASSERT_TRUE(WriteRandomFile(on_b + "/small.txt", 1024, 7));
  ASSERT_EQ(unlink((on_b + "/mid.bin").c_str()), 0);
  EXPECT_TRUE(WaitUntil([&] { return !s3_.Get("f/mid.bin"); }, kSync));
  ExpectSameInBucket({"small.txt"});

  // A change and a deletion in the bucket reach b.
  const std::string changed = RandomBytes(700, 8);
  s3_.Put("f/nested/deeper/leaf.txt", changed);
  ASSERT_TRUE(s3_.Remove("f/with blanks + plus.txt"));
  EXPECT_TRUE(WaitUntil([&] { return ContentsOf(on_b + "/nested/deeper/leaf.txt") == changed; }, kSync));
  EXPECT_TRUE(
      WaitUntil([&] { return access((on_b + "/with blanks + plus.txt").c_str(), F_OK) != 0; }, kSync));
  ExpectSameInBucket({"nested/deeper/leaf.txt"});

  // A restarted a keeps its credentials and syncs on.
  const std::string first_log = a.node.Log();
  ASSERT_TRUE(a.node.Stop()) << a.node.Log();
  Start(a);
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_TRUE(WriteRandomFile(on_b + "/after the restart.bin", 6 << 20, 9));
  ExpectSameInBucket({"after the restart.bin"});

  // Credentials the stand-in refuses: the folder's error on a, b's files
  // stay.
  const std::map<std::string, std::string> before_refusal = FilesOnDisk(on_b);
  const std::string refused = StoreCredentials("not the stand-in's secret");
  ASSERT_NE(refused.find(R"("error":0)"), std::string::npos) << refused;
  const size_t failed_checks = daemon_pair::LinesWithAll(a.node.Log(), 0, {"CHECK_MUTEX_JOB: check failed"});
  std::string record;
  EXPECT_TRUE(WaitUntil(daemon_pair::Seldom(
                            [&] {
                              record = FolderOfA();
                              const Reply reply(record);
                              const BencodedList* errors =
                                  reply.data ? reply.data->GetListConst("errors") : nullptr;
                              if (!errors || errors->Size() == 0) return false;
                              const BencodedDict* error = errors->At(0)->AsDict();
                              return error && error->GetInt64("error", 0) != 0 &&
                                     error->GetString("message").find("error 403") != std::string::npos;
                            },
                            std::chrono::milliseconds(500)),
                        kSync))
      << record << a.node.Log();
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
  const std::string second_log = a.node.Log();
  ASSERT_TRUE(a.node.Stop()) << a.node.Log();
  ASSERT_TRUE(b.node.Stop()) << b.node.Log();
  for (const std::string& text : {first_log, second_log, replies_of_a_}) {
    for (const char* secret_text :
         {S3StandIn::kSecret, "stand%2Fin%2Bsecret", "not the stand-in's secret", "Signature="}) {
      EXPECT_EQ(text.find(secret_text), std::string::npos) << secret_text;
    }
  }
}

}  // namespace

}  // namespace zuza
