#pragma once
// CloudStoresPairTest: daemon a keeps a folder in each of four cloud stores
// (or in those a test's Stores() names), and daemon b as many folders on disk
// of the same secrets, each daemon the other's known host (ApiPairTest:
// driven through their HTTP APIs, no LAN search, tracker, relay or port
// mapping). The stores, all on loopback in the test's own network and mount
// namespace:
//   kAzureFiles  the Azure Files share stand-in (support/azure_files_stand_in.h)
//   kAzureBlob   azurite, a third party's blob service (support/azurite_blobs.h)
//   kGoogle      the S3 stand-in in Google's form, reached as bkt.gcs.test,
//                which the namespace's own hosts file names 127.0.0.1
//   kS3          the S3 stand-in in Amazon's form
// each with a store of its own. a gets each store's credentials through
// "set_cloud_credentials" before its folder is added (ShareFolder); another
// call with WrongSecret makes the store refuse a. The test reads and changes
// what a store holds behind the daemons' backs (FilesInStore, PutInStore,
// RemoveFromStore), asks what unfinished uploads left there (LeftOver) and in
// a's saved pending-upload table (PendingUploadsOfA), has a stand-in answer
// 503 (FailNext; azurite answers for itself), and waits until a store and
// b's folder hold the same (WaitUntilSame).
//
// A bucket is not watched: a's changes there are found by its rescans,
// every 2 s here. TearDown stops the daemons, then the stores; a failed run
// lists what each store held and keeps the test's folder (logs, storage,
// b's folders), naming it.
//
// Threads: the test's thread alone calls the fixture.

#include <stdio.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "base/url.h"
#include "codec/benc_dict.h"
#include "codec/benc_entity.h"
#include "codec/benc_list.h"
#include "daemon/api_pair_fixture.h"
#include "daemon/daemon_node.h"
#include "daemon/folder_files.h"
#include "daemon/state_file.h"
#include "support/azure_files_stand_in.h"
#include "support/azurite_blobs.h"
#include "support/file_checks.h"
#include "support/http_stand_in.h"
#include "support/s3_stand_in.h"
#include "support/shared_key.h"

namespace zuza::cloud_stores {

using api_pair::ApiPairTest;
using api_pair::kSync;
using api_pair::Reply;
using s3_test::S3StandIn;

enum class Store { kAzureFiles, kAzureBlob, kGoogle, kS3 };
inline constexpr Store kAllStores[] = {Store::kAzureFiles, Store::kAzureBlob, Store::kGoogle, Store::kS3};

inline std::string NameOf(Store store) {
  switch (store) {
    case Store::kAzureFiles: return "azure-files";
    case Store::kAzureBlob: return "azure-blob";
    case Store::kGoogle: return "google";
    case Store::kS3: return "s3";
  }
  return "unknown";
}

// Files by relative path, with the SHA-256 of their bytes.
using Files = std::map<std::string, std::string>;

// "  path sha256-start" lines, for failure messages.
inline std::string Describe(const Files& files) {
  std::string text;
  for (const auto& [path, sha256] : files) text += "  " + path + " " + sha256.substr(0, 12) + "\n";
  return text;
}

inline Files FilesOnDisk(const std::string& folder) {
  Files files;
  for (const auto& [path, state] : FolderSnapshot::Of(folder).files) files[path] = state.sha256;
  return files;
}

class CloudStoresPairTest : public ApiPairTest {
 protected:
  // The Azure Files stand-in's account, its key (Base64 text) and share.
  static constexpr char kFilesAccount[] = "filesaccount";
  static constexpr char kFilesKey[] = "ZmlsZXMgc3RhbmQtaW4ga2V5IG9mIHRoZSBjbG91ZCBzdG9yZXMgdGVzdA==";
  static constexpr char kShare[] = "share";
  // azurite's container.
  static constexpr char kContainer[] = "cont";
  // Google's host names the bucket before the endpoint's host.
  static constexpr char kGoogleEndpointHost[] = "gcs.test";
  static constexpr char kGoogleHost[] = "bkt.gcs.test";
  // The key of each folder's root in its store: its objects are "f/...".
  static constexpr char kFolderKey[] = "f";

  CloudStoresPairTest() : ApiPairTest({kGoogleHost, kGoogleEndpointHost}) {}

  // The stores' tests are about what reaches a store and back, not about
  // the pace of the peers' state exchange: every second instead of every ten.
  std::string Settings() const override {
    return std::string(kSettings) + "  \"folder_rescan_interval\": 2,\n  \"state_notify_interval\": 1,\n";
  }

  // The stores the test uses: SetUp starts these alone, and the helpers
  // that go over every store go over these.
  virtual std::vector<Store> Stores() const { return {std::begin(kAllStores), std::end(kAllStores)}; }
  bool Uses(Store store) const {
    const std::vector<Store> used = Stores();
    return std::find(used.begin(), used.end(), store) != used.end();
  }

  void SetUp() override {
    ApiPairTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    if (Uses(Store::kAzureFiles))
      azure_files_ = std::make_unique<AzureFilesStandIn>(kFilesAccount, kFilesKey, kShare, 5);
    if (Uses(Store::kAzureBlob)) {
      azurite_ = std::make_unique<AzuriteBlobs>();
      ASSERT_NE(azurite_->port(), 0);
      ASSERT_TRUE(azurite_->CreateContainer(kContainer)) << azurite_->Output();
    }
    if (Uses(Store::kGoogle)) google_ = std::make_unique<S3StandIn>(S3StandIn::Service::kGoogle);
    if (Uses(Store::kS3)) s3_ = std::make_unique<S3StandIn>();
    for (Store store : Stores()) dir_.MakeDirs("b/" + NameOf(store));
    stores_started_ = true;
  }

  void TearDown() override {
    if (a_) a_->node.Stop();
    if (b_) b_->node.Stop();
    if (HasFailure() && stores_started_) {
      for (Store store : Stores()) {
        std::cerr << NameOf(store) << " held:\n" << Describe(FilesInStore(store));
        for (const std::string& left : LeftOver(store)) std::cerr << "  left over: " << left << "\n";
      }
    }
    s3_.reset();
    google_.reset();
    azurite_.reset();
    azure_files_.reset();
    ApiPairTest::TearDown();
  }

  // The folder's path on a.
  static std::string CloudPath(Store store) {
    switch (store) {
      case Store::kAzureFiles:
        return std::string("cloud://af/") + kFilesAccount + "/" + kShare + "/" + kFolderKey;
      case Store::kAzureBlob:
        return std::string("cloud://azure/") + AzuriteBlobs::kAccount + "/" + kContainer + "/" + kFolderKey;
      case Store::kGoogle: return std::string("cloud://gs/p/") + S3StandIn::kBucket + "/" + kFolderKey;
      case Store::kS3: return std::string("cloud://s3/a/") + S3StandIn::kBucket + "/" + kFolderKey;
    }
    return {};
  }
  // The folder of the same secret on b.
  std::string LocalFolder(Store store) const { return dir_.Path("b/" + NameOf(store)); }

  // The key or secret the store takes, and one it refuses.
  static std::string RightSecret(Store store) {
    switch (store) {
      case Store::kAzureFiles: return kFilesKey;
      case Store::kAzureBlob: return AzuriteBlobs::kKey;
      case Store::kGoogle:
      case Store::kS3: return S3StandIn::kSecret;
    }
    return {};
  }
  static std::string WrongSecret(Store store) {
    // The Azure services' keys are Base64 text.
    return store == Store::kAzureFiles || store == Store::kAzureBlob
               ? "bm90IHRoZSBzdGFuZC1pbidzIGtleSBidXQgb2YgaXRzIGxlbmd0aA=="
               : "not the stand-in's secret";
  }

  // "set_cloud_credentials" on a for the store with that key or secret:
  // the reply's body, kept for the look for secrets.
  std::string StoreCredentials(Store store, const std::string& secret) {
    std::vector<std::string> fields;
    switch (store) {
      case Store::kAzureFiles:
        fields = {"provider=af", std::string("account=") + kFilesAccount, "key=" + secret,
                  std::string("container=") + kShare, "endpoint=" + azure_files_->endpoint()};
        break;
      case Store::kAzureBlob:
        fields = {"provider=azure", std::string("account=") + AzuriteBlobs::kAccount, "key=" + secret,
                  std::string("container=") + kContainer, "endpoint=" + azurite_->endpoint()};
        break;
      case Store::kGoogle:
        fields = {"provider=gs", std::string("key=") + S3StandIn::kAccessId, "secret=" + secret,
                  std::string("bucket=") + S3StandIn::kBucket, std::string("project=") + S3StandIn::kProject,
                  "endpoint=" + GoogleEndpoint()};
        break;
      case Store::kS3:
        fields = {"provider=s3", std::string("key=") + S3StandIn::kAccessId, "secret=" + secret,
                  std::string("bucket=") + S3StandIn::kBucket, std::string("region=") + S3StandIn::kRegion,
                  "endpoint=" + s3_->endpoint()};
        break;
    }
    fields.push_back("proto=http");
    return Kept(AskV1(*a_, "set_cloud_credentials", fields));
  }

  // "gcs.test:<port>": with the bucket before it, the Google stand-in's host.
  std::string GoogleEndpoint() const {
    const std::string endpoint = google_->endpoint();
    return kGoogleEndpointHost + endpoint.substr(endpoint.find(':'));
  }

  // Starts both daemons, and for each store its credentials on a, a's
  // folder there with a new secret and b's folder on disk with that one;
  // check HasFatalFailure after.
  void StartAndShareAll() {
    Start(*a_);
    Start(*b_);
    if (HasFatalFailure()) return;
    for (Store store : Stores()) {
      ShareFolder(store);
      if (HasFatalFailure()) return;
    }
  }
  void ShareFolder(Store store) {
    const std::string stored = StoreCredentials(store, RightSecret(store));
    ASSERT_NE(stored.find(R"("error":0)"), std::string::npos) << NameOf(store) << ": " << stored;
    AddFolder(*a_, *b_, "", CloudPath(store));
    ASSERT_FALSE(HasFatalFailure()) << NameOf(store);
    fid_of_a_[store] = a_->fid;
    const std::string secret = SecretOf(*a_);
    ASSERT_FALSE(secret.empty()) << NameOf(store);
    AddFolder(*b_, *a_, secret, LocalFolder(store));
    ASSERT_FALSE(HasFatalFailure()) << NameOf(store);
    fid_of_b_[store] = b_->fid;
  }

  // A file of random bytes made whole beside b's folders, then moved to the
  // relative path in the store's folder on b (its parent must exist), as a
  // finished file appears; false when either step failed.
  bool MakeOnB(Store store, const std::string& relative, uint64_t size, uint32_t seed) {
    const std::string staged = dir_.MakeDirs("b/staging") + "/" + std::to_string(seed);
    return WriteRandomFile(staged, size, seed) &&
           rename(staged.c_str(), (LocalFolder(store) + "/" + relative).c_str()) == 0;
  }

  // The objects (files) of the store below the folder that stand for files:
  // no folder markers or directories, nothing of the daemon's own ".vavo"
  // folder; by relative path.
  Files FilesInStore(Store store) {
    Files files;
    const std::string prefix = std::string(kFolderKey) + "/";
    const auto keep = [&](const std::string& key) {
      return key.starts_with(prefix) && !key.ends_with("/") && !key.substr(prefix.size()).starts_with(".vavo/");
    };
    switch (store) {
      case Store::kAzureFiles:
        for (const std::string& path : azure_files_->Paths()) {
          if (!keep(path)) continue;
          const std::optional<AzureFilesStandIn::Node> node = azure_files_->Find(path);
          if (node && !node->directory) files[path.substr(prefix.size())] = Sha256Of(node->data);
        }
        break;
      case Store::kAzureBlob:
        for (const std::string& name : azurite_->List(kContainer, prefix).value_or(std::vector<std::string>())) {
          if (!keep(name)) continue;
          if (const std::optional<std::string> bytes = azurite_->Get(kContainer, name))
            files[name.substr(prefix.size())] = Sha256Of(*bytes);
        }
        break;
      case Store::kGoogle:
      case Store::kS3: {
        const S3StandIn& bucket = BucketOf(store);
        for (const std::string& key : bucket.Keys()) {
          if (!keep(key)) continue;
          if (const std::optional<s3_test::StoredObject> object = bucket.Get(key))
            files[key.substr(prefix.size())] = Sha256Of(object->bytes);
        }
        break;
      }
    }
    return files;
  }

  // Puts a file below the folder in the store, as another client would:
  // an Azure Files directory along the way is made, a file there dated now.
  void PutInStore(Store store, const std::string& relative, const std::string& bytes) {
    const std::string key = std::string(kFolderKey) + "/" + relative;
    switch (store) {
      case Store::kAzureFiles:
        for (size_t slash = key.find('/'); slash != std::string::npos; slash = key.find('/', slash + 1)) {
          if (!azure_files_->Find(key.substr(0, slash))) azure_files_->PutDirectory(key.substr(0, slash));
        }
        azure_files_->PutFileNow(key, bytes);
        break;
      case Store::kAzureBlob: EXPECT_TRUE(azurite_->Put(kContainer, key, bytes)) << key; break;
      case Store::kGoogle:
      case Store::kS3: BucketOf(store).Put(key, bytes); break;
    }
  }
  // False when the store held no such file.
  bool RemoveFromStore(Store store, const std::string& relative) {
    const std::string key = std::string(kFolderKey) + "/" + relative;
    switch (store) {
      case Store::kAzureFiles: return azure_files_->Remove(key);
      case Store::kAzureBlob: return azurite_->Remove(kContainer, key);
      case Store::kGoogle:
      case Store::kS3: return BucketOf(store).Remove(key);
    }
    return false;
  }

  // What unfinished uploads left in the store, one line each: open
  // multipart uploads, part objects and compose intermediates, blocks staged
  // and not committed. Empty when nothing is left.
  std::vector<std::string> LeftOver(Store store) {
    std::vector<std::string> left;
    switch (store) {
      case Store::kAzureFiles: break;  // writes go to the file itself
      case Store::kAzureBlob:
        for (const std::string& name :
             azurite_->List(kContainer, std::string(kFolderKey) + "/", true).value_or(std::vector<std::string>())) {
          const std::optional<size_t> blocks = azurite_->Blocks(kContainer, name, "uncommitted");
          if (!blocks || *blocks != 0) left.push_back("staged blocks of " + name);
        }
        break;
      case Store::kGoogle:
      case Store::kS3: {
        const S3StandIn& bucket = BucketOf(store);
        for (size_t i = bucket.OpenUploads(); i > 0; --i) left.push_back("an open multipart upload");
        static const std::regex kIntermediate("(^|/)(part-[0-9]+|compose-tmp/.*)$");
        for (const std::string& key : bucket.Keys()) {
          if (std::regex_search(key, kIntermediate)) left.push_back("object " + key);
        }
        break;
      }
    }
    return left;
  }

  // The objects of the store's folder with an entry in a's pending-upload
  // table, as a's vavo.dat holds it. A running daemon saves the table with
  // the rest of its state, every 10 minutes: look after a's Stop.
  std::vector<std::string> PendingUploadsOfA(Store store) const {
    std::vector<std::string> paths;
    for (const std::string& path : PendingUploadsOfA()) {
      if (path.starts_with(CloudPath(store) + "/")) paths.push_back(path);
    }
    return paths;
  }

  // Every object path of a's pending-upload table as its vavo.dat holds
  // it; none before it saved one.
  std::vector<std::string> PendingUploadsOfA() const {
    std::vector<std::string> paths;
    BencEntity state;
    if (!PeekBencodedFile(a_->node.storage() + "/vavo.dat", &state)) return paths;
    const BencodedDict* cloud = state.AsDict()->GetDictConst("cloud");
    const BencodedDict* uploads = cloud ? cloud->GetDictConst("uploads") : nullptr;
    if (!uploads) return paths;
    for (const auto& [path, id] : *uploads) paths.push_back(path);
    return paths;
  }

  // The HTTP frame of the store's stand-in, for its requests and scripted
  // faults; null for azurite, a program of its own.
  HttpStandIn* FrameOf(Store store) {
    switch (store) {
      case Store::kAzureFiles: return &azure_files_->server();
      case Store::kAzureBlob: return nullptr;
      case Store::kGoogle:
      case Store::kS3: return &BucketOf(store).frame();
    }
    return nullptr;
  }

  // The next count requests for the folder's objects that the store's
  // stand-in reads are answered with status (503: the service is busy)
  // instead of the handler's answer. azurite cannot be scripted: a failure.
  void FailNext(Store store, size_t count, int status = 503) {
    HttpStandIn* frame = FrameOf(store);
    if (!frame) {
      ADD_FAILURE() << NameOf(store) << " answers for itself";
      return;
    }
    const std::string below = FolderPathOnTheWire(store);
    for (size_t i = 0; i < count; ++i) {
      StandInFault fault;
      fault.status = status;
      fault.body = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Error><Code>ServerBusy</Code>"
                   "<Message>The server is busy.</Message></Error>";
      fault.matches = [below](const StandInRequest& request) {
        return request.path.starts_with(below) || (request.Query("prefix").value_or("").starts_with(kFolderKey));
      };
      frame->AddFault(std::move(fault));
    }
  }

  // Waits until each of the stores and its folder on b hold the same files,
  // `expected` among them on b, and nothing is left over in the store;
  // false, with what differs added to *why, when the bound ran out first.
  bool WaitUntilSame(const std::vector<Store>& stores, const std::vector<std::string>& expected,
                     std::string* why = nullptr, std::chrono::seconds bound = kSync) {
    std::string differences;
    const bool same = WaitUntil(daemon_pair::Seldom(
                                    [&] {
                                      differences.clear();
                                      for (Store store : stores) {
                                        const Files in_store = FilesInStore(store);
                                        const Files on_b = FilesOnDisk(LocalFolder(store));
                                        const std::vector<std::string> left = LeftOver(store);
                                        bool here = in_store == on_b && left.empty();
                                        for (const std::string& path : expected) here = here && on_b.count(path);
                                        if (here) continue;
                                        differences += NameOf(store) + ":\n" + Describe(in_store) + "b:\n" +
                                                       Describe(on_b);
                                        for (const std::string& line : left) differences += "  left over: " + line + "\n";
                                      }
                                      return differences.empty();
                                    },
                                    std::chrono::milliseconds(1000)),
                                bound);
    if (!same && why) *why += differences;
    return same;
  }
  void ExpectSame(const std::vector<Store>& stores, const std::vector<std::string>& expected,
                  std::chrono::seconds bound = kSync) {
    std::string why;
    EXPECT_TRUE(WaitUntilSame(stores, expected, &why, bound)) << why;
  }

  // a's record of the store's folder from GET /api/v2/folders/{fid}, kept.
  std::string FolderOfA(Store store) {
    return Kept(Body(Ask(*a_, "GET", "/api/v2/folders/" + fid_of_a_[store])));
  }
  // The message of the first error a's record of the folder shows; empty
  // while it shows none.
  std::string FolderErrorOfA(Store store) {
    const Reply reply(FolderOfA(store));
    const BencodedList* errors = reply.data ? reply.data->GetListConst("errors") : nullptr;
    if (!errors || errors->Size() == 0) return {};
    const BencodedDict* error = errors->At(0)->AsDict();
    return error && error->GetInt64("error", 0) != 0 ? error->GetString("message") : std::string();
  }

  // An answer of a's, kept for the look for secrets.
  std::string Kept(std::string reply) {
    replies_of_a_ += reply + "\n";
    return reply;
  }

  // Every run's log of a, the current one included.
  std::string LogsOfA() const {
    std::string logs;
    for (int run = 1; access(dir_.Path("a/run" + std::to_string(run) + ".err").c_str(), F_OK) == 0; ++run)
      logs += ContentsOf(dir_.Path("a/run" + std::to_string(run) + ".err"));
    return logs;
  }

  // What must never show in a's logs or API replies: every key and secret
  // given (as given, and URL-encoded), the beginnings of an Authorization
  // value, and the signatures the stand-ins received last. A log that held
  // a signature would hold one of every request: the last of each stand-in
  // stand for all of them, and a's logs are not read once for each of
  // thousands.
  std::vector<std::string> SecretTexts() {
    std::vector<std::string> texts = {"Signature=", "SharedKey ", "AWS4-HMAC-SHA256 Credential"};
    for (Store store : Stores()) {
      for (const std::string& secret : {RightSecret(store), WrongSecret(store)}) {
        texts.push_back(secret);
        texts.push_back(UrlEncode(secret));
      }
      HttpStandIn* frame = FrameOf(store);
      if (!frame) continue;
      static const std::regex kSignature("(Signature=|SharedKey [^:]*:)([^ ,]+)");
      constexpr size_t kSignaturesPerStore = 16;
      const std::vector<StandInRequest> requests = frame->requests();
      for (size_t i = requests.size() > kSignaturesPerStore ? requests.size() - kSignaturesPerStore : 0;
           i < requests.size(); ++i) {
        const StandInRequest& request = requests[i];
        const std::string authorization = request.Header("Authorization").value_or("");
        std::smatch match;
        if (std::regex_search(authorization, match, kSignature)) texts.push_back(match[2]);
      }
    }
    return texts;
  }

  // The requests the store's stand-in read for the object of the file at
  // the relative path (parts of an upload of it included), of the method and
  // with the query name when one is given ("" for none at all).
  size_t RequestsFor(Store store, const std::string& relative, const std::string& method,
                     const std::string& query) {
    size_t count = 0;
    // The Azure services' requests encode the key's slashes too.
    const std::string path = FolderPathOnTheWire(store) + "/" + relative;
    for (const StandInRequest& request : FrameOf(store)->requests()) {
      if (request.method != method || UrlDecode(request.path) != path) continue;
      count += (query.empty() ? request.query.empty() : request.Query(query).has_value()) ? 1 : 0;
    }
    return count;
  }

  // None of SecretTexts in a's logs of every run or in its replies kept.
  void ExpectNoSecretFromA() {
    const std::string logs = LogsOfA();
    for (const std::string& secret : SecretTexts()) {
      EXPECT_EQ(logs.find(secret), std::string::npos) << secret;
      EXPECT_EQ(replies_of_a_.find(secret), std::string::npos) << secret;
    }
  }

  // The request path prefix of the folder's objects at the store's stand-in.
  std::string FolderPathOnTheWire(Store store) const {
    switch (store) {
      case Store::kAzureFiles: return std::string("/") + kFilesAccount + "/" + kShare + "/" + kFolderKey;
      case Store::kAzureBlob: return std::string("/") + AzuriteBlobs::kAccount + "/" + kContainer + "/" + kFolderKey;
      case Store::kGoogle: return std::string("/") + kFolderKey;
      case Store::kS3: return std::string("/") + S3StandIn::kBucket + "/" + kFolderKey;
    }
    return {};
  }

  S3StandIn& BucketOf(Store store) { return store == Store::kGoogle ? *google_ : *s3_; }
  const S3StandIn& BucketOf(Store store) const { return store == Store::kGoogle ? *google_ : *s3_; }

  // Made in SetUp, inside the test's namespaces.
  std::unique_ptr<AzureFilesStandIn> azure_files_;
  std::unique_ptr<AzuriteBlobs> azurite_;
  std::unique_ptr<S3StandIn> google_;
  std::unique_ptr<S3StandIn> s3_;
  // The folders' ids on each side.
  std::map<Store, std::string> fid_of_a_;
  std::map<Store, std::string> fid_of_b_;
  std::string replies_of_a_;
  bool stores_started_ = false;

};

}  // namespace zuza::cloud_stores
