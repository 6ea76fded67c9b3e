// The cloud credential tables: what an unknown key answers and logs, the
// default endpoints a test can move, the separate tables of the two Azure
// services, whole-record replacement, setters and lookups on several threads
// at once, the pending uploads, and their saved form. The tables live for
// the process, so each test uses keys of its own.

#include "cloud/cloud_credentials.h"
#include "cloud/registered_cloud_stores.h"
#include "cloud_azure/azure_credentials.h"
#include "cloud_s3/s3_credentials.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "base/log.h"
#include "codec/benc_dict.h"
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

// A record made after the table changed names the new hosts; a stored one
// keeps what it was stored with.
TEST(CloudCredentials, TheDefaultEndpointsAreOneTableThatRecordsMadeAfterwardsTake) {
  AfCredentials before;
  before.account = "defaultsacct";
  before.container = "share";
  SetAzureFilesCredentials(before);

  CloudEndpoints moved;
  moved.s3 = "127.0.0.1:1";
  moved.gs = "127.0.0.1:2";
  moved.azure_blob = "127.0.0.1:3";
  moved.azure_files = "127.0.0.1:4";
  SetDefaultCloudEndpoints(moved);
  const std::string answered = FindS3Credentials("defaults-unknown").endpoint + " " +
                               FindGSCredentials("defaults-unknown").endpoint + " " +
                               FindAzureBlobCredentials("defaultsacct", "none").endpoint + " " +
                               FindAzureFilesCredentials("defaultsacct", "none").endpoint;
  const std::string kept = FindAzureFilesCredentials("defaultsacct", "share").endpoint;
  SetDefaultCloudEndpoints(CloudEndpoints());

  EXPECT_EQ(answered, "127.0.0.1:1 127.0.0.1:2 127.0.0.1:3 127.0.0.1:4");
  EXPECT_EQ(kept, "file.core.windows.net");
  EXPECT_EQ(S3Credentials().endpoint, "s3.amazonaws.com");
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

TEST(CloudCredentials, APendingUploadIsFoundByPathAndForgottenByIdentifier) {
  const std::string a = "cloud://s3/acct/pending-bucket/a.bin";
  const std::string b = "cloud://s3/acct/pending-bucket/dir/b.bin";
  const std::string c = "cloud://azure/acct/pending/c.bin";
  EXPECT_EQ(GetPendingUploadId(a), "");
  SetPendingUploadId(a, "upload-1");
  SetPendingUploadId(b, "upload-1");
  SetPendingUploadId(c, "upload-2");
  EXPECT_EQ(GetPendingUploadId(a), "upload-1");
  EXPECT_EQ(GetPendingUploadId(c), "upload-2");
  // A path holds one upload: the newer one.
  SetPendingUploadId(c, "upload-3");
  EXPECT_EQ(GetPendingUploadId(c), "upload-3");

  // Every path of the identifier goes, and only those.
  RemovePendingUpload("upload-1");
  EXPECT_EQ(GetPendingUploadId(a), "");
  EXPECT_EQ(GetPendingUploadId(b), "");
  EXPECT_EQ(GetPendingUploadId(c), "upload-3");
  RemovePendingUpload("upload-2");
  EXPECT_EQ(GetPendingUploadId(c), "upload-3");
  RemovePendingUpload("upload-3");
  EXPECT_EQ(GetPendingUploadId(c), "");
}

// Every field of every kind comes back from the saved form; the bytes are
// kept as they are, NULs included.
TEST(CloudCredentials, TheSavedFormGivesEveryRecordBack) {
  RegisterCloudCredentialStores();
  S3Credentials s3;
  s3.access_id = "AKIDSAVED";
  s3.access_secret = std::string("with\0nul", 8);
  s3.bucket = "saved-s3";
  s3.region = "us-east-2";
  s3.endpoint = "s3.saved.example";
  s3.proto = "http";
  SetS3Credentials(s3);
  GSCredentials gs;
  gs.access_id = "GOOGSAVED";
  gs.access_secret = "gs secret";
  gs.bucket = "saved-gs";
  gs.project = "project-7";
  SetGSCredentials(gs);
  AzCredentials blob;
  blob.account = "savedacct";
  blob.key = "YmxvYg==";
  blob.container = "blobs";
  SetAzureBlobCredentials(blob);
  AfCredentials files;
  files.account = "savedacct";
  files.key = "ZmlsZXM=";
  files.container = "share";
  files.endpoint = "files.saved.example";
  SetAzureFilesCredentials(files);
  const std::string upload_path = "cloud://s3/acct/saved-s3/big file.bin";
  SetPendingUploadId(upload_path, "2~saved-upload");

  BencodedDict state;
  SerializeCloudCredentials(state);
  const BencodedDict* saved_s3 = state.GetDictConst("s3_creds");
  ASSERT_NE(saved_s3, nullptr);
  const BencodedDict* record = saved_s3->GetDictConst("saved-s3");
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->Find("bucket"), nullptr) << "the bucket is the entry's key only";
  for (const char* table : {"az_creds", "af_creds", "gs_creds", "uploads"})
    EXPECT_NE(state.GetDictConst(table), nullptr) << table;
  ASSERT_NE(state.GetDictConst("az_creds")->GetDictConst("savedacct/blobs"), nullptr);
  EXPECT_EQ(state.GetDictConst("uploads")->GetString(upload_path.c_str()), "2~saved-upload");

  // A second run: the same records come back from the saved form.
  S3Credentials s3_blank;
  s3_blank.bucket = s3.bucket;
  SetS3Credentials(s3_blank);
  GSCredentials gs_blank;
  gs_blank.bucket = gs.bucket;
  SetGSCredentials(gs_blank);
  AzCredentials blob_blank;
  blob_blank.account = blob.account;
  blob_blank.container = blob.container;
  SetAzureBlobCredentials(blob_blank);
  AfCredentials files_blank;
  files_blank.account = files.account;
  files_blank.container = files.container;
  SetAzureFilesCredentials(files_blank);
  RemovePendingUpload("2~saved-upload");
  ASSERT_EQ(FindS3Credentials("saved-s3").access_id, "");
  LoadCloudCredentials(state);
  EXPECT_EQ(GetPendingUploadId(upload_path), "2~saved-upload");
  const S3Credentials s3_back = FindS3Credentials("saved-s3");
  EXPECT_EQ(s3_back.access_id, s3.access_id);
  EXPECT_EQ(s3_back.access_secret, s3.access_secret);
  EXPECT_EQ(s3_back.bucket, s3.bucket);
  EXPECT_EQ(s3_back.region, s3.region);
  EXPECT_EQ(s3_back.endpoint, s3.endpoint);
  EXPECT_EQ(s3_back.proto, s3.proto);
  const GSCredentials gs_back = FindGSCredentials("saved-gs");
  EXPECT_EQ(gs_back.access_id + "|" + gs_back.access_secret + "|" + gs_back.project + "|" + gs_back.endpoint + "|" +
                gs_back.proto,
            "GOOGSAVED|gs secret|project-7|storage.googleapis.com|https");
  const AzCredentials blob_back = FindAzureBlobCredentials("savedacct", "blobs");
  EXPECT_EQ(blob_back.key, "YmxvYg==");
  EXPECT_EQ(blob_back.endpoint, "blob.core.windows.net");
  const AfCredentials files_back = FindAzureFilesCredentials("savedacct", "share");
  EXPECT_EQ(files_back.key, "ZmlsZXM=");
  EXPECT_EQ(files_back.endpoint, "files.saved.example");
}

// What an older or damaged file may hold: an Azure entry goes under the key
// of its own account and container, whatever its entry's key; a field that
// is missing loads empty (no default endpoint), a record that is not a
// dictionary loads as an empty one; a table that is absent keeps its records.
TEST(CloudCredentials, LoadingTakesTheFieldsAsStored) {
  RegisterCloudCredentialStores();
  GSCredentials kept;
  kept.bucket = "kept-gs";
  kept.project = "kept";
  SetGSCredentials(kept);

  BencodedDict state;
  BencodedDict* blob = state.AddDict("az_creds")->AddDict("wrong/key");
  blob->SetStringObj("account", "ownacct");
  blob->SetStringObj("container", "owncontainer");
  blob->SetStringObj("key", "b3du");
  BencodedDict* s3 = state.AddDict("s3_creds");
  s3->AddDict("bare-s3")->SetStringObj("access_id", "AKIDBARE");
  s3->SetStringObj("not-a-record", "text");
  BencodedDict* uploads = state.AddDict("uploads");
  uploads->SetStringObj("cloud://s3/acct/loaded/text", "loaded-upload");
  uploads->SetInt("cloud://s3/acct/loaded/number", 7);
  SetPendingUploadId("cloud://s3/acct/loaded/number", "before");
  LoadCloudCredentials(state);

  EXPECT_EQ(FindAzureBlobCredentials("ownacct", "owncontainer").key, "b3du");
  EXPECT_EQ(FindAzureBlobCredentials("wrong", "key").key, "");
  const S3Credentials bare = FindS3Credentials("bare-s3");
  EXPECT_EQ(bare.access_id, "AKIDBARE");
  EXPECT_EQ(bare.bucket, "bare-s3");
  EXPECT_EQ(bare.endpoint, "");
  EXPECT_EQ(bare.proto, "");
  const S3Credentials empty = FindS3Credentials("not-a-record");
  EXPECT_EQ(empty.bucket, "not-a-record");
  EXPECT_EQ(empty.access_id, "");
  EXPECT_EQ(empty.endpoint, "") << "stored, so no default";
  EXPECT_EQ(FindGSCredentials("kept-gs").project, "kept");
  EXPECT_EQ(GetPendingUploadId("cloud://s3/acct/loaded/text"), "loaded-upload");
  EXPECT_EQ(GetPendingUploadId("cloud://s3/acct/loaded/number"), "") << "a number reads as no identifier";
}

}  // namespace

}  // namespace zuza
