// A folder kept in a bucket of s3rver, a third party's S3 server, syncs
// with a local one. s3rver serves multipart uploads but neither their
// listing nor their abort: both are answered 405. Daemon a keeps
// cloud://s3/a/bkt/f there, daemon b a folder on disk of the same secret
// (cloud_stores_pair_fixture.h, with s3rver in place of the fixture's
// stores). Files of b of 2 MB (one PUT, after the upload begun for it is
// given up), 6 MB and 40 MB (multipart) become objects that read back from
// s3rver with the bytes of b's files, and no upload id a gave up is sent
// again. Everything runs in the test's own network namespace.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "daemon/cloud_stores_pair_fixture.h"
#include "daemon/daemon_node.h"
#include "daemon/folder_files.h"
#include "support/file_checks.h"
#include "support/node_stand_in.h"
#include "support/run_program.h"
#include "support/s3_stand_in.h"

namespace zuza {

namespace {

using api_pair::kSync;
using cloud_stores::CloudStoresPairTest;
using cloud_stores::Store;
using s3_test::Sha1Hex;

constexpr char kBucket[] = "bkt";

class S3rverPairTest : public CloudStoresPairTest {
 protected:
  // None of the fixture's own stores: s3rver stands in for them.
  std::vector<Store> Stores() const override { return {}; }

  void SetUp() override {
    CloudStoresPairTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    s3rver_ = StartS3rver(store_.path(), kBucket);
    ASSERT_NE(s3rver_->port(), 0);
    dir_.MakeDirs("b/s3rver");
  }

  void TearDown() override {
    if (a_) a_->node.Stop();
    if (b_) b_->node.Stop();
    if (HasFailure() && s3rver_) std::cerr << "s3rver:\n" << s3rver_->Output();
    s3rver_.reset();
    CloudStoresPairTest::TearDown();
  }

  std::string OnB() const { return dir_.Path("b/s3rver"); }

  // The SHA-1 of the object of the folder's file at the relative path as
  // s3rver serves it to a GET; empty when it serves none.
  std::string ReadBack(const std::string& relative) {
    const std::string copy = dir_.Path("read back");
    std::remove(copy.c_str());
    const ProgramRun run =
        RunProgram("/usr/bin/curl",
                   {"-s", "-f", "--max-time", "60", "-o", copy,
                    "http://" + s3rver_->endpoint() + "/" + kBucket + "/" + kFolderKey + "/" + relative},
                   dir_.path());
    return run.status == 0 ? Sha1Hex(ContentsOf(copy)) : std::string();
  }

  // The requests a sent that named an upload id, in order, as "<method>
  // <id>", from its logs (s3rver's own cuts the method off).
  std::vector<std::string> UploadRequestsOfA() const {
    std::vector<std::string> requests;
    static const std::regex kRequest(
        "sending (GET|PUT|POST|DELETE|HEAD) http://[^ ?]+\\?[^ ]*uploadId=([0-9a-zA-Z]+)");
    const std::string logs = LogsOfA();
    for (std::sregex_iterator it(logs.begin(), logs.end(), kRequest), end; it != end; ++it) {
      requests.push_back((*it)[1].str() + " " + (*it)[2].str());
    }
    return requests;
  }

  TempDir store_;
  std::unique_ptr<NodeStandIn> s3rver_;
};

TEST_F(S3rverPairTest, FilesOfTwoToFortyMegabytesArriveWhole) {
  Start(*a_);
  Start(*b_);
  ASSERT_FALSE(HasFatalFailure());
  const std::string stored =
      AskV1(*a_, "set_cloud_credentials",
            {"provider=s3", "key=S3RVER", "secret=S3RVER", std::string("bucket=") + kBucket,
             "region=us-east-1", "endpoint=" + s3rver_->endpoint(), "proto=http"});
  ASSERT_NE(stored.find(R"("error":0)"), std::string::npos) << stored;
  AddFolder(*a_, *b_, "", std::string("cloud://s3/a/") + kBucket + "/" + kFolderKey);
  ASSERT_FALSE(HasFatalFailure());
  const std::string secret = SecretOf(*a_);
  ASSERT_FALSE(secret.empty());
  AddFolder(*b_, *a_, secret, OnB());
  ASSERT_FALSE(HasFatalFailure());

  const std::map<std::string, uint64_t> sizes = {
      {"two.bin", 2'000'000}, {"six.bin", 6'000'000}, {"forty.bin", 40'000'000}};
  uint32_t seed = 1;
  for (const auto& [name, size] : sizes) {
    const std::string staged = dir_.MakeDirs("b/staging") + "/" + name;
    ASSERT_TRUE(WriteRandomFile(staged, size, seed++));
    ASSERT_EQ(rename(staged.c_str(), (OnB() + "/" + name).c_str()), 0);
  }
  for (const auto& [name, size] : sizes) {
    SCOPED_TRACE(name);
    const std::string expected = Sha1Hex(ContentsOf(OnB() + "/" + name));
    std::string got;
    EXPECT_TRUE(WaitUntil(daemon_pair::Seldom(
                              [&, key = name] {
                                got = ReadBack(key);
                                return got == expected;
                              },
                              std::chrono::milliseconds(1000)),
                          kSync))
        << got << "\n"
        << a_->node.Log();
  }

  // An id once given up (its abort sent, answered or not) is never named
  // again.
  const std::vector<std::string> requests = UploadRequestsOfA();
  EXPECT_FALSE(requests.empty());
  std::set<std::string> given_up;
  for (const std::string& request : requests) {
    const std::string id = request.substr(request.find(' ') + 1);
    EXPECT_EQ(given_up.count(id), 0u) << request;
    if (request.starts_with("DELETE ")) given_up.insert(id);
  }
}

}  // namespace

}  // namespace zuza
