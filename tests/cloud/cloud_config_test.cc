// The agent's storage configuration: which elements of a "storages" list
// become credentials and with which endpoint and protocol, and which records
// a new list forgets. The tables live for the process and every list prunes
// the S3 and Azure Blob tables whole, so each test sets what it looks at.

#include "cloud/cloud_config.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "cloud/cloud_credentials.h"
#include "cloud/registered_cloud_stores.h"
#include "cloud_azure/azure_credentials.h"
#include "cloud_s3/s3_credentials.h"
#include "codec/benc_list.h"
#include "codec/json_reader.h"

namespace zuza {

namespace {

constexpr char kEmulatorKey[] =
    "Eby8vdM02xNOcqFlqUwJPLlmEtlCDXJ1OUzFT50uSRZ6IFsuFq2UVErCz4I6tq/K1SZFPTOtr/KBHBeksoGMGw==";

void LoadJson(const std::string& json) {
  RegisterCloudCredentialStores();
  const std::unique_ptr<BencJson> parsed = BencJson::FromText(json.c_str());
  const BencodedList* list = parsed->Root().GetListConst(0);
  ASSERT_NE(list, nullptr) << json;
  LoadCloudConfigJson(*list);
}

enum class Table { kS3, kGS, kBlob, kFiles };

// Loads a list holding the element over the older record, then describes the
// record find answers: "old" when the older one stayed, "" when there is
// none, else its "proto endpoint". id is the field that tells them apart.
template <typename Record>
std::string LoadOverOlderRecord(const std::string& element, const Record& older, void (*set)(const Record&),
                                Record (*find)(), std::string Record::*id) {
  set(older);
  LoadJson("[" + element + "]");
  const Record record = find();
  if (record.*id == older.*id || (record.*id).empty()) return record.*id;
  return record.proto + " " + record.endpoint;
}

template <typename Record>
Record KeyPairRecord(const char* access_id, const char* bucket) {
  Record record;
  record.access_id = access_id;
  record.bucket = bucket;
  return record;
}

template <typename Record>
Record AzureRecord(const char* account, const char* key, const char* container) {
  Record record;
  record.account = account;
  record.key = key;
  record.container = container;
  return record;
}

// Each case loads a list of one element over an older record of the key it
// looks at (bucket "cfg-bucket"; account "cfgacct", container "cfg-box"):
// "proto endpoint" of the record the element stored, "old" when the older
// record stays, "" when the key holds nothing.
TEST(CloudConfig, AnElementIsStoredWhenEveryFieldIsSetWithItsEndpointAndProtocol) {
  struct Case {
    const char* name;
    Table table;
    std::string element;
    std::string expected;
  };
  const std::string s3 =
      R"("type":"s3","accessID":"AKIDCFG","accessSecret":"cfg secret","bucket":"cfg-bucket")";
  const std::string gs =
      R"("type":"gs","accessID":"GOOGCFG","accessSecret":"cfg secret","bucket":"cfg-bucket")";
  const std::string azure = R"("account":"cfgacct","key":"Y2Zn","container":"cfg-box")";
  const CloudEndpoints defaults;
  const Case cases[] = {
      {"S3 without useSSL", Table::kS3, "{" + s3 + R"(,"region":"eu-west-1"})", "https " + defaults.s3},
      {"S3, useSSL false", Table::kS3, "{" + s3 + R"(,"region":"eu-west-1","useSSL":false})",
       "http " + defaults.s3},
      {"S3, useSSL true", Table::kS3, "{" + s3 + R"(,"region":"eu-west-1","useSSL":true})",
       "https " + defaults.s3},
      {"S3, a useSSL that is no boolean keeps https", Table::kS3,
       "{" + s3 + R"(,"region":"eu-west-1","useSSL":"false"})", "https " + defaults.s3},
      {"S3 at an endpoint of its own", Table::kS3, "{" + s3 + R"(,"region":"r","endpoint":"127.0.0.1:9000"})",
       "https 127.0.0.1:9000"},
      {"S3 with an empty endpoint: pruned", Table::kS3, "{" + s3 + R"(,"region":"r","endpoint":""})", ""},
      {"S3 with an endpoint that is no text", Table::kS3, "{" + s3 + R"(,"region":"r","endpoint":7})", ""},
      {"S3 without a region", Table::kS3, "{" + s3 + "}", ""},
      {"S3 with an empty secret", Table::kS3,
       R"({"type":"s3","accessID":"AKIDCFG","accessSecret":"","bucket":"cfg-bucket","region":"r"})", ""},
      {"type is matched exactly", Table::kS3, R"({"type":"S3",)" + s3.substr(12) + R"(,"region":"r"})", ""},
      {"GS", Table::kGS, "{" + gs + R"(,"project":"p"})", "https " + defaults.gs},
      {"GS, useSSL false", Table::kGS, "{" + gs + R"(,"project":"p","useSSL":false})", "http " + defaults.gs},
      {"GS without a project: the older record stays", Table::kGS, "{" + gs + "}", "old"},
      {"Azure Blob", Table::kBlob, R"({"type":"azure",)" + azure + "}", "https " + defaults.azure_blob},
      {"Azure Blob without a container", Table::kBlob, R"({"type":"azure","account":"cfgacct","key":"Y2Zn"})",
       ""},
      {"Azure Blob has no useSSL", Table::kBlob, R"({"type":"azure","useSSL":false,)" + azure + "}",
       "https " + defaults.azure_blob},
      {"Azure Files", Table::kFiles, R"({"type":"af",)" + azure + R"(,"endpoint":"files.example"})",
       "https files.example"},
      {"Azure Files without a key: the older record stays", Table::kFiles,
       R"({"type":"af","account":"cfgacct","container":"cfg-box"})", "old"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string found;
    switch (c.table) {
      case Table::kS3:
        found = LoadOverOlderRecord(
            c.element, KeyPairRecord<S3Credentials>("old", "cfg-bucket"), &SetS3Credentials,
            +[] { return FindS3Credentials("cfg-bucket"); }, &S3Credentials::access_id);
        break;
      case Table::kGS:
        found = LoadOverOlderRecord(
            c.element, KeyPairRecord<GSCredentials>("old", "cfg-bucket"), &SetGSCredentials,
            +[] { return FindGSCredentials("cfg-bucket"); }, &GSCredentials::access_id);
        break;
      case Table::kBlob:
        found = LoadOverOlderRecord(
            c.element, AzureRecord<AzCredentials>("cfgacct", "old", "cfg-box"), &SetAzureBlobCredentials,
            +[] { return FindAzureBlobCredentials("cfgacct", "cfg-box"); }, &AzCredentials::key);
        break;
      case Table::kFiles:
        found = LoadOverOlderRecord(
            c.element, AzureRecord<AfCredentials>("cfgacct", "old", "cfg-box"), &SetAzureFilesCredentials,
            +[] { return FindAzureFilesCredentials("cfgacct", "cfg-box"); }, &AfCredentials::key);
        break;
    }
    EXPECT_EQ(found, c.expected);
  }

  // The storage emulator is reached over plain HTTP on this machine only,
  // and only with its own account and key.
  struct EmulatorCase {
    std::string account;
    std::string key;
    std::string endpoint;
    const char* proto;
  };
  const EmulatorCase emulator_cases[] = {
      {"devstoreaccount1", kEmulatorKey, "127.0.0.1:10000", "http"},
      {"devstoreaccount1", kEmulatorKey, "127.0.0.1", "http"},
      {"devstoreaccount1", kEmulatorKey, "localhost:10000", "https"},
      {"devstoreaccount2", kEmulatorKey, "127.0.0.1:10000", "https"},
      {"devstoreaccount1", "b3RoZXI=", "127.0.0.1:10000", "https"},
  };
  for (const EmulatorCase& c : emulator_cases) {
    SCOPED_TRACE(c.account + " " + c.key + " " + c.endpoint);
    const std::string fields = R"("container":"emu","account":")" + c.account + R"(","key":")" + c.key +
                               R"(","endpoint":")" + c.endpoint + "\"";
    LoadJson(R"([{"type":"azure",)" + fields + R"(},{"type":"af",)" + fields + "}]");
    const AzCredentials blob = FindAzureBlobCredentials(c.account, "emu");
    const AfCredentials files = FindAzureFilesCredentials(c.account, "emu");
    EXPECT_EQ(blob.key, c.key);
    EXPECT_EQ(blob.proto, c.proto);
    EXPECT_EQ(files.key, c.key);
    EXPECT_EQ(files.proto, c.proto);
  }
}

// A list is the whole set of S3 and Azure Blob storages: what it does not
// name goes, whichever kind of element named a key. GS and Azure Files
// records stay until replaced.
TEST(CloudConfig, AListForgetsTheS3AndAzureBlobStoragesItNoLongerNames) {
  SetS3Credentials(KeyPairRecord<S3Credentials>("AKIDDROP", "prune-drop"));
  SetS3Credentials(KeyPairRecord<S3Credentials>("AKIDSAME", "prune-gs-name"));
  SetAzureBlobCredentials(AzureRecord<AzCredentials>("pruneacct", "ZHJvcA==", "drop"));
  SetAzureBlobCredentials(AzureRecord<AzCredentials>("pruneacct", "c2FtZQ==", "af-name"));
  SetGSCredentials(KeyPairRecord<GSCredentials>("GOOGEARLIER", "prune-gs-earlier"));
  SetAzureFilesCredentials(AzureRecord<AfCredentials>("pruneacct", "ZWFybGllcg==", "earlier"));

  LoadJson(R"([
    {"type":"s3","accessID":"AKIDFIRST","accessSecret":"s1","bucket":"prune-keep","region":"r"},
    3,
    "text",
    {"type":"ftp","bucket":"prune-drop"},
    {"accessID":"AKIDNOTYPE","accessSecret":"s","bucket":"prune-drop","region":"r"},
    {"type":"s3","accessID":"AKIDSECOND","accessSecret":"s2","bucket":"prune-keep","region":"r"},
    {"type":"gs","accessID":"GOOGNEW","accessSecret":"g","bucket":"prune-gs-name","project":"p"},
    {"type":"af","account":"pruneacct","key":"bmV3","container":"af-name"},
    {"type":"azure","account":"pruneacct","key":"a2VlcA==","container":"keep"}
  ])");
  // The second element of a bucket wins.
  const S3Credentials kept = FindS3Credentials("prune-keep");
  EXPECT_EQ(kept.access_id + "|" + kept.access_secret + "|" + kept.bucket + "|" + kept.region,
            "AKIDSECOND|s2|prune-keep|r");
  const GSCredentials named = FindGSCredentials("prune-gs-name");
  EXPECT_EQ(named.access_id + "|" + named.access_secret + "|" + named.project, "GOOGNEW|g|p");
  EXPECT_EQ(FindS3Credentials("prune-drop").access_id, "");
  EXPECT_EQ(FindS3Credentials("prune-gs-name").access_id, "AKIDSAME");
  EXPECT_EQ(FindAzureBlobCredentials("pruneacct", "keep").key, "a2VlcA==");
  EXPECT_EQ(FindAzureBlobCredentials("pruneacct", "drop").key, "");
  EXPECT_EQ(FindAzureBlobCredentials("pruneacct", "af-name").key, "c2FtZQ==");
  EXPECT_EQ(FindGSCredentials("prune-gs-earlier").access_id, "GOOGEARLIER");
  EXPECT_EQ(FindAzureFilesCredentials("pruneacct", "earlier").key, "ZWFybGllcg==");
  EXPECT_EQ(FindAzureFilesCredentials("pruneacct", "af-name").key, "bmV3");

  LoadJson("[]");
  EXPECT_EQ(FindS3Credentials("prune-keep").access_id, "");
  EXPECT_EQ(FindS3Credentials("prune-gs-name").access_id, "");
  EXPECT_EQ(FindAzureBlobCredentials("pruneacct", "keep").key, "");
  EXPECT_EQ(FindAzureBlobCredentials("pruneacct", "af-name").key, "");
  EXPECT_EQ(FindGSCredentials("prune-gs-name").access_id, "GOOGNEW");
  EXPECT_EQ(FindGSCredentials("prune-gs-earlier").access_id, "GOOGEARLIER");
  EXPECT_EQ(FindAzureFilesCredentials("pruneacct", "af-name").key, "bmV3");
  EXPECT_EQ(FindAzureFilesCredentials("pruneacct", "earlier").key, "ZWFybGllcg==");
}

}  // namespace

}  // namespace zuza
