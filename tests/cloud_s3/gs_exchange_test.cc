// The Google Cloud Storage requests sent through a real HTTP client pool to
// the S3 stand-in in its Google form, reached by the host name
// "bkt.gcs.test" inside namespaces of the test's own: the stand-in checks
// every signature for nowhere-1 on its own. Objects, ranges, copies and
// composes end up with the right bytes; a listing pages by "marker" alone;
// refusals and unreadable pages reach the caller as failures, with no
// secret in the log; the machine's /etc/hosts is left as it was.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cloud/cloud_connection.h"
#include "cloud_s3/gs_compose_objects_request.h"
#include "cloud_s3/gs_requests.h"
#include "gs_exchange_fixture.h"
#include "net/dns_request.h"
#include "s3_exchange_fixture.h"
#include "support/address_text.h"
#include "support/capture_log.h"
#include "support/run_program.h"
#include "support/net_namespace.h"

namespace zuza::s3_test::gs_exchange {
namespace {

// The lines of the mount table that name /etc/hosts.
std::vector<std::string> HostsMounts() {
  std::vector<std::string> lines;
  std::istringstream table(FileText("/proc/self/mountinfo"));
  for (std::string line; std::getline(table, line);) {
    if (line.find("/etc/hosts") != std::string::npos) lines.push_back(line);
  }
  return lines;
}

TEST(GSNamespace, TheBucketHostResolvesInsideAndTheMachinesHostsFileStaysAsItWas) {
  const std::string hosts_before = FileText("/etc/hosts");
  const std::vector<std::string> mounts_before = HostsMounts();
  NamespaceOptions options;
  options.loopback_names = {kGoogleHost, "second.gcs.test"};
  const std::optional<std::string> findings = RunInNetworkNamespace(
      [] {
        return FailuresOf([] {
          // The daemon's own lookup, AI_ADDRCONFIG and all, with only
          // loopback up.
          for (const char* name : {kGoogleHost, "second.gcs.test", "localhost"}) {
            SCOPED_TRACE(name);
            SockAddrSet found;
            EXPECT_EQ(ResolveHost(name, 443, &found), 0);
            ASSERT_FALSE(found.empty());
            EXPECT_TRUE(found.begin()->Equals(Address("127.0.0.1:443")));
          }
          SockAddrSet none;
          EXPECT_NE(ResolveHost("elsewhere.gcs.test", 443, &none), 0);
          EXPECT_NE(FileText("/etc/hosts").find("127.0.0.1 bkt.gcs.test\n"), std::string::npos);
        });
      },
      options);
  if (!findings) GTEST_SKIP() << "no network and mount namespace can be made here";
  EXPECT_EQ(*findings, "");
  EXPECT_EQ(FileText("/etc/hosts"), hosts_before);
  EXPECT_EQ(HostsMounts(), mounts_before);
}

// The test's own thread in the namespaces, as a daemon pair test runs: a
// program it starts (a daemon) reads the same hosts file, and leaving puts
// the thread back in its working directory with the machine's file.
TEST(GSNamespace, AScopedNamespaceGivesTheThreadAndItsProgramsTheHostsFileAndLeavesNoTrace) {
  const std::string hosts_before = FileText("/etc/hosts");
  const std::vector<std::string> mounts_before = HostsMounts();
  const std::filesystem::path working_before = std::filesystem::current_path();
  {
    ScopedNetworkNamespace scoped({kGoogleHost});
    if (!scoped.entered()) GTEST_SKIP() << "no network and mount namespace can be made here";
    EXPECT_NE(FileText("/etc/hosts").find("127.0.0.1 bkt.gcs.test\n"), std::string::npos);
    const ProgramRun lookup = RunProgram("/usr/bin/getent", {"hosts", kGoogleHost}, "/");
    EXPECT_EQ(lookup.status, 0) << lookup.errors;
    EXPECT_EQ(lookup.output.rfind("127.0.0.1 ", 0), 0u) << lookup.output;
    EXPECT_EQ(std::filesystem::current_path(), working_before);
    // A thread started and ended there, as a stand-in's serving thread is,
    // does not keep the test's thread from leaving.
    std::thread([] {}).join();
  }
  EXPECT_EQ(FileText("/etc/hosts"), hosts_before);
  EXPECT_EQ(HostsMounts(), mounts_before);
  EXPECT_EQ(std::filesystem::current_path(), working_before);
}

TEST(GSExchangeTest, ObjectsAreHeadReadInRangesPutCopiedComposedAndDeleted) {
  RunAsGoogle([](GSExchange& gs) {
    auto bucket = gs.Send(std::make_shared<GSHeadBucketRequest>(""));
    EXPECT_FALSE(bucket->response.IsFailed()) << bucket->response.GetErrorCode();
    EXPECT_EQ(bucket->response.server, "S3StandIn");
    const StandInRequest head_bucket = gs.stand_in_.frame().requests().back();
    EXPECT_EQ(head_bucket.target, "/");
    EXPECT_EQ(head_bucket.Header("Host"), gs.Credentials().bucket + "." + gs.Endpoint());

    std::string bytes;
    for (int i = 0; i < 200; ++i) bytes += static_cast<char>('a' + i % 26);
    auto put = gs.Send(std::make_shared<GSPutObjectRequest>("a b/c+d.txt", Bytes(bytes)));
    ASSERT_FALSE(put->response.IsFailed()) << put->response.GetErrorCode();
    EXPECT_EQ(put->response.etag, Md5Hex(bytes));
    EXPECT_EQ(gs.stand_in_.frame().requests().back().path, "/a%20b/c%2Bd.txt");
    auto head = gs.Send(std::make_shared<GSHeadObjectRequest>("a b/c+d.txt"));
    EXPECT_FALSE(head->response.IsFailed());
    EXPECT_EQ(head->response.size, 200);
    EXPECT_EQ(head->response.etag, Md5Hex(bytes));
    EXPECT_EQ(head->response.mtime, S3StandIn::kMtime);
    auto range = gs.Send(std::make_shared<GSGetObjectRequest>("a b/c+d.txt", 100, 50));
    EXPECT_EQ(range->response.httpStatus, 206);
    EXPECT_EQ(gs.stand_in_.frame().requests().back().Header("Range"), "bytes=100-149");
    EXPECT_EQ(Text(range->response.data), bytes.substr(100, 50));

    gs.stand_in_.Put("dir/a b.txt", "copied bytes");
    auto copy = gs.Send(std::make_shared<GSCopyObjectRequest>("to/x.txt", "dir/a b.txt"));
    EXPECT_FALSE(copy->response.IsFailed()) << copy->response.GetErrorCode();
    EXPECT_EQ(gs.stand_in_.frame().requests().back().Header("x-amz-copy-source"), "/bkt/dir/a%20b.txt");
    EXPECT_EQ(copy->response.etag, Md5Hex("copied bytes"));
    ASSERT_TRUE(gs.stand_in_.Get("to/x.txt"));
    EXPECT_EQ(gs.stand_in_.Get("to/x.txt")->bytes, "copied bytes");

    gs.stand_in_.Put("a&b", "first,");
    gs.stand_in_.Put("c", "second");
    auto compose =
        gs.Send(std::make_shared<GSComposeObjectsRequest>("joined", std::vector<std::string>{"a&b", "c"}));
    EXPECT_FALSE(compose->response.IsFailed()) << compose->response.GetErrorCode();
    const StandInRequest sent = gs.stand_in_.frame().requests().back();
    EXPECT_EQ(sent.target, "/joined?compose=");
    EXPECT_EQ(sent.body,
              "<ComposeRequest>\n\t<Component>\n\t\t<Name>a&amp;b</Name>\n\t</"
              "Component>\n\t<Component>\n\t\t<Name>c</Name>\n"
              "\t</Component>\n</ComposeRequest>\n\n");
    EXPECT_EQ(compose->response.etag, "\"" + Md5Hex("first,second") + "\"");
    EXPECT_EQ(compose->response.component_count, 2);
    auto again =
        gs.Send(std::make_shared<GSComposeObjectsRequest>("joined", std::vector<std::string>{"joined", "c"}));
    EXPECT_EQ(again->response.component_count, 3);
    ASSERT_TRUE(gs.stand_in_.Get("joined"));
    EXPECT_EQ(gs.stand_in_.Get("joined")->bytes, "first,secondsecond");
    std::vector<std::string> too_many(kGSMaxComposeComponents + 1, "c");
    auto refused = gs.Send(std::make_shared<GSComposeObjectsRequest>("big", too_many));
    EXPECT_EQ(refused->response.GetErrorCode(), 400);
    EXPECT_EQ(refused->response.component_count, 0);
    EXPECT_EQ(refused->response.etag, "");
    // The connection's rule retries a 400.
    EXPECT_EQ(gs.sleeps().size(), static_cast<size_t>(kCloudMaxRetries));
    std::vector<std::string> full(kGSMaxComposeComponents, "c");
    EXPECT_FALSE(gs.Send(std::make_shared<GSComposeObjectsRequest>("big", full))->response.IsFailed());

    auto remove = gs.Send(std::make_shared<GSDeleteObjectRequest>("a b/c+d.txt"));
    EXPECT_EQ(remove->response.httpStatus, 204);
    auto gone = gs.Send(std::make_shared<GSHeadObjectRequest>("a b/c+d.txt"));
    EXPECT_EQ(gone->response.GetErrorCode(), 2);
  });
}

TEST(GSExchangeTest, AWrongSecretIsRefusedAndNoSecretReachesTheLog) {
  RunAsGoogle([](GSExchange& gs) {
    CaptureLog log;
    const GSCredentials wrong = gs.Credentials("not the secret");
    auto put = std::make_shared<GSPutObjectRequest>("k", Bytes("x"));
    GSConnection::Create(wrong, GetCloudHttpPool())->RequestVavo(put);
    EXPECT_EQ(put->response.GetErrorCode(), 403);
    EXPECT_FALSE(gs.stand_in_.Get("k"));
    const StandInRequest sent = gs.stand_in_.frame().requests().back();
    const std::string authorization = sent.Header("Authorization").value_or("");
    const std::string signature = authorization.substr(authorization.find("Signature=") + 10);
    ASSERT_EQ(signature.size(), 64u);
    // The refusal quotes both, as the services' do.
    EXPECT_TRUE(log.Contains("SignatureDoesNotMatch"));
    for (const std::string& secret :
         {wrong.access_secret, authorization, signature, std::string(S3StandIn::kSecret)}) {
      EXPECT_FALSE(log.Contains(secret)) << secret;
    }
  });
}

TEST(GSExchangeTest, AllPagesComeByMarkerAndAFailedPageStartsOver) {
  RunAsGoogle([](GSExchange& gs) {
    for (const char* key : {"d/1", "d/2", "d/3", "d/4", "d/5", "e"}) gs.stand_in_.Put(key, key);
    gs.stand_in_.SetPageSize(2);
    auto listing = gs.Send(std::make_shared<GSListObjectsRequest>("d/", -1, ""));
    ASSERT_FALSE(listing->response.IsFailed()) << listing->response.GetErrorCode();
    std::vector<std::string> names;
    for (const ListObjectsEntry& entry : listing->response.entries) names.push_back(entry.name);
    EXPECT_EQ(names, (std::vector<std::string>{"d/1", "d/2", "d/3", "d/4", "d/5"}));
    EXPECT_EQ(listing->response.entries[0], (ListObjectsEntry{"d/1", Md5Hex("d/1"), 1577934245, 3}));
    std::vector<StandInRequest> sent = gs.stand_in_.frame().requests();
    ASSERT_EQ(sent.size(), 3u);
    const std::optional<std::string> markers[] = {std::nullopt, "d/2", "d/4"};
    for (size_t i = 0; i < sent.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(sent[i].path, "/");
      EXPECT_EQ(sent[i].Query("marker"), markers[i]);
      EXPECT_EQ(sent[i].Query("prefix"), "d/");
      EXPECT_FALSE(sent[i].Query("list-type"));
      EXPECT_FALSE(sent[i].Query("continuation-token"));
      EXPECT_FALSE(sent[i].Query("max-keys"));
    }

    // A 503 on the second page: after the back-off, from the first page on.
    gs.stand_in_.frame().AddFault(
        {StandInFault::Kind::kStatus, 503, "<Error><Code>SlowDown</Code></Error>",
         [](const StandInRequest& request) { return request.Query("marker").has_value(); }});
    const size_t before = gs.stand_in_.frame().requests().size();
    auto retried = gs.Send(std::make_shared<GSListObjectsRequest>("d/", -1, ""));
    ASSERT_FALSE(retried->response.IsFailed()) << retried->response.GetErrorCode();
    EXPECT_EQ(retried->response.entries, listing->response.entries);
    sent = gs.stand_in_.frame().requests();
    ASSERT_EQ(sent.size(), before + 5);
    const std::optional<std::string> retry_markers[] = {std::nullopt, "d/2", std::nullopt, "d/2", "d/4"};
    for (size_t i = 0; i < 5; ++i) EXPECT_EQ(sent[before + i].Query("marker"), retry_markers[i]) << i;
    EXPECT_EQ(gs.sleeps().size(), 1u);

    // One page of at most 999 keys; its position is kept.
    auto one_page = gs.Send(std::make_shared<GSListObjectsRequest>("d/", 999, ""));
    EXPECT_EQ(gs.stand_in_.frame().requests().back().Query("max-keys"), "999");
    EXPECT_EQ(one_page->response.entries.size(), 2u);
    EXPECT_EQ(one_page->response.next_marker, "d/2");
  });
}

TEST(GSExchangeTest, ATruncatedPageWithoutItsNextMarkerFailsTheListing) {
  RunAsGoogle([](GSExchange& gs) {
    CaptureLog log;
    const char* const pages[] = {
        "<ListBucketResult><IsTruncated>true</IsTruncated><Contents><Key>d/1</Key></Contents></"
        "ListBucketResult>",
        "<ListBucketResult><IsTruncated>true</IsTruncated><NextMarker></NextMarker></ListBucketResult>",
    };
    for (const char* page : pages) {
      SCOPED_TRACE(page);
      for (int i = 0; i <= kCloudMaxRetries; ++i) {
        gs.stand_in_.frame().AddFault({StandInFault::Kind::kStatus, 200, page, nullptr});
      }
      auto listing = gs.Send(std::make_shared<GSListObjectsRequest>("d/", -1, ""));
      EXPECT_TRUE(listing->response.IsFailed());
      EXPECT_EQ(listing->response.transportError, kUnreadableReply);
      EXPECT_TRUE(listing->response.entries.empty());
      EXPECT_FALSE(gs.stand_in_.frame().requests().back().Query("list-type"));
    }
    EXPECT_FALSE(log.Contains("switch to v2"));
  });
}

}  // namespace
}  // namespace zuza::s3_test::gs_exchange
