// The cloud credential tables: what an unknown key answers and logs, the
// separate tables of the two Azure services, whole-record replacement, and
// setters and lookups on several threads at once. The tables live for the
// process, so each test uses keys of its own.

#include "cloud/cloud_credentials.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "base/log.h"
#include "support/capture_log.h"
#include "support/scoped_log_mask.h"

namespace zuza {

namespace {

TEST(CloudCredentials, AnUnknownKeyIsLoggedAndAnswersTheServicesPublicEndpointOverHttps) {
  const ScopedLogMask mask(kLogCore);
  CaptureLog log;

  const S3Credentials s3 = FindS3Credentials("unknown-bucket");
  EXPECT_EQ(s3.access_id, "");
  EXPECT_EQ(s3.access_secret, "");
  EXPECT_EQ(s3.bucket, "");
  EXPECT_EQ(s3.region, "");
  EXPECT_EQ(s3.endpoint, "s3.amazonaws.com");
  EXPECT_EQ(s3.proto, "https");
  const GSCredentials gs = FindGSCredentials("unknown-bucket");
  EXPECT_EQ(gs.access_id + gs.access_secret + gs.bucket + gs.project, "");
  EXPECT_EQ(gs.endpoint, "storage.googleapis.com");
  EXPECT_EQ(gs.proto, "https");
  const AzCredentials blob = FindAzureBlobCredentials("unknown-account", "c");
  EXPECT_EQ(blob.account + blob.key + blob.container, "");
  EXPECT_EQ(blob.endpoint, "blob.core.windows.net");
  EXPECT_EQ(blob.proto, "https");
  const AfCredentials files = FindAzureFilesCredentials("unknown-account", "share");
  EXPECT_EQ(files.account + files.key + files.container, "");
  EXPECT_EQ(files.endpoint, "file.core.windows.net");
  EXPECT_EQ(files.proto, "https");

  EXPECT_EQ(log.Lines(),
            (std::vector<std::string>{
                "No credentials for S3 bucket \"unknown-bucket\"",
                "No credentials for GS bucket \"unknown-bucket\"",
                "No credentials for Azure blob storage account \"unknown-account\", container \"c\"",
                "No credentials for Azure files storage account \"unknown-account\", container \"share\"",
            }));
}

TEST(CloudCredentials, EachServiceKeepsItsOwnTableAndAKeyHoldsOnlyTheLastRecord) {
  AzCredentials blob;
  blob.account = "acct";
  blob.key = "a2V5";
  blob.container = "c";
  SetAzureBlobCredentials(blob);
  const AzCredentials found = FindAzureBlobCredentials("acct", "c");
  EXPECT_EQ(found.key, "a2V5");
  EXPECT_EQ(found.container, "c");
  EXPECT_EQ(found.endpoint, "blob.core.windows.net");
  // The same account and container under Azure Files is another record.
  EXPECT_EQ(FindAzureFilesCredentials("acct", "c").key, "");
  // The key joins account and container with "/": the account "acct/c" and
  // the container "" are not the same key as "acct" and "c/".
  EXPECT_EQ(FindAzureBlobCredentials("acct/c", "").key, "");

  S3Credentials first;
  first.access_id = "AKIA1";
  first.access_secret = "first-secret";
  first.bucket = "replaced";
  first.region = "eu-west-1";
  SetS3Credentials(first);
  S3Credentials second;
  second.access_id = "AKIA2";
  second.access_secret = "second-secret";
  second.bucket = "replaced";
  second.endpoint = "minio.local:9000";
  second.proto = "http";
  SetS3Credentials(second);
  const S3Credentials stored = FindS3Credentials("replaced");
  EXPECT_EQ(stored.access_id, "AKIA2");
  EXPECT_EQ(stored.access_secret, "second-secret");
  // The whole record is replaced: the first one's region does not survive.
  EXPECT_EQ(stored.region, "");
  EXPECT_EQ(stored.endpoint, "minio.local:9000");
  EXPECT_EQ(stored.proto, "http");
  EXPECT_EQ(FindGSCredentials("replaced").access_id, "");
}

TEST(CloudCredentials, SettersAndLookupsOnManyThreadsEachSeeWholeRecords) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 200;
  std::vector<std::thread> threads;
  std::vector<int> torn(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &torn] {
      for (int round = 0; round < kRounds; ++round) {
        // Every thread writes the shared bucket; a record read back always
        // carries matching fields.
        GSCredentials record;
        record.access_id = "id-" + std::to_string(t);
        record.access_secret = "secret-" + std::to_string(t);
        record.bucket = "shared-bucket";
        record.project = "project-" + std::to_string(t);
        SetGSCredentials(record);
        const GSCredentials read = FindGSCredentials("shared-bucket");
        const std::string writer = read.access_id.substr(3);
        if (read.access_secret != "secret-" + writer || read.project != "project-" + writer) ++torn[t];

        AfCredentials own;
        own.account = "thread" + std::to_string(t);
        own.key = std::to_string(round);
        own.container = "share";
        SetAzureFilesCredentials(own);
        if (FindAzureFilesCredentials(own.account, "share").key != own.key) ++torn[t];
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(torn, std::vector<int>(kThreads, 0));
}

}  // namespace

}  // namespace zuza
