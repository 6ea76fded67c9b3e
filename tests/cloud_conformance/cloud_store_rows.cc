#include "cloud_store_rows.h"

#include <gtest/gtest.h>

#include <mutex>
#include <regex>

#include "cloud_azure/af_storage.h"
#include "cloud_azure/az_storage.h"
#include "cloud_s3/s3_storage_provider.h"
#include "support/azure_files_stand_in.h"
#include "support/azurite_blobs.h"
#include "support/forwarding_stand_in.h"
#include "support/s3_stand_in.h"
#include "support/shared_key.h"

namespace zuza::cloud_conformance {

namespace {

using s3_test::S3StandIn;

// The key of the suite's folder in every store.
constexpr char kFolderKey[] = "f";
// A secret of the form each store takes that none of them holds.
constexpr char kRefusedSecret[] = "bm90IHRoZSBzdGFuZC1pbidzIGtleSBidXQgb2YgaXRzIGxlbmd0aA==";

std::string Below(const std::string& relative) {
  return std::string(kFolderKey) + "/" + relative;
}

// Amazon S3 and Google Cloud Storage: the S3 stand-in in either form.
class BucketStore final : public StoreUnderTest {
 public:
  BucketStore(const StoreTraits& traits, S3StandIn::Service service) : service_(service), bucket_(service) {
    bucket_.SetPageSize(traits.listing_page);
  }

  std::string Root() const override {
    return std::string(Google() ? "cloud://gs/p/" : "cloud://s3/a/") + S3StandIn::kBucket + "/" + kFolderKey;
  }
  StoredCredentials Credentials(bool refused) const override {
    const std::string endpoint = bucket_.endpoint();
    // Google's host names the bucket before the endpoint's own.
    const std::string host = Google() ? kGoogleEndpointHost + endpoint.substr(endpoint.find(':')) : endpoint;
    return {Google() ? "gs_creds" : "s3_creds",
            S3StandIn::kBucket,
            {{"access_id", S3StandIn::kAccessId},
             {"access_secret", refused ? kRefusedSecret : S3StandIn::kSecret},
             {Google() ? "project" : "region", Google() ? S3StandIn::kProject : S3StandIn::kRegion},
             {"endpoint", host},
             {"proto", "http"}}};
  }
  std::optional<std::string> Held(const std::string& relative) override {
    const std::optional<s3_test::StoredObject> object = bucket_.Get(Below(relative));
    if (!object) return std::nullopt;
    return object->bytes;
  }
  void Put(const std::string& relative, const std::string& bytes) override {
    bucket_.Put(Below(relative), bytes);
  }
  std::vector<std::string> Files() override {
    std::vector<std::string> files;
    for (const std::string& key : bucket_.Keys()) {
      if (key.starts_with(Below("")) && !key.ends_with("/")) files.push_back(key.substr(Below("").size()));
    }
    return files;
  }
  std::vector<std::string> LeftOver() override {
    std::vector<std::string> left;
    for (size_t i = bucket_.OpenUploads(); i > 0; --i) left.push_back("an open multipart upload");
    static const std::regex kIntermediate("(^|/)(part-[0-9]+|compose-tmp/.*)$");
    for (const std::string& key : bucket_.Keys()) {
      if (std::regex_search(key, kIntermediate)) left.push_back("object " + key);
    }
    return left;
  }

  HttpStandIn& Front() override { return bucket_.frame(); }

  static constexpr char kGoogleEndpointHost[] = "gcs.test";

 private:
  bool Google() const { return service_ == S3StandIn::Service::kGoogle; }

  const S3StandIn::Service service_;
  S3StandIn bucket_;
};

// Azure Blob storage: azurite, a third party's service that checks every
// signature, reached through a stand-in that asks it for short listing
// pages. azurite answers the whole listing a daemon's request asks for in
// one page of up to 5000 names, and cannot be set to fewer; the stand-in
// adds the page size to a listing request that names none and signs it
// anew, but only when the daemon's own signature holds, so that a refused
// key stays refused.
class AzuriteStore final : public StoreUnderTest {
 public:
  explicit AzuriteStore(const StoreTraits& traits)
      : front_(azurite_.port(),
               [page = traits.listing_page](StandInRequest& request) { AskForShortPages(request, page); }) {
    EXPECT_TRUE(azurite_.CreateContainer(kContainer)) << azurite_.Output();
  }

  std::string Root() const override {
    return std::string("cloud://azure/") + AzuriteBlobs::kAccount + "/" + kContainer + "/" + kFolderKey;
  }
  StoredCredentials Credentials(bool refused) const override {
    return {"az_creds",
            std::string(AzuriteBlobs::kAccount) + "/" + kContainer,
            {{"account", AzuriteBlobs::kAccount},
             {"container", kContainer},
             {"key", refused ? kRefusedSecret : AzuriteBlobs::kKey},
             {"endpoint", front_.endpoint()},
             {"proto", "http"}}};
  }
  std::optional<std::string> Held(const std::string& relative) override {
    return azurite_.Get(kContainer, Below(relative));
  }
  void Put(const std::string& relative, const std::string& bytes) override {
    EXPECT_TRUE(azurite_.Put(kContainer, Below(relative), bytes)) << relative;
  }
  std::vector<std::string> Files() override {
    std::vector<std::string> files;
    for (const std::string& name :
         azurite_.List(kContainer, Below("")).value_or(std::vector<std::string>())) {
      if (!name.ends_with("/")) files.push_back(name.substr(Below("").size()));
    }
    return files;
  }
  std::vector<std::string> LeftOver() override {
    std::vector<std::string> left;
    for (const std::string& name :
         azurite_.List(kContainer, Below(""), true).value_or(std::vector<std::string>())) {
      const std::optional<size_t> blocks = azurite_.Blocks(kContainer, name, "uncommitted");
      if (!blocks || *blocks != 0) left.push_back("staged blocks of " + name);
    }
    return left;
  }
  HttpStandIn& Front() override { return front_.frame(); }

 private:
  static constexpr char kContainer[] = "cont";

  static void AskForShortPages(StandInRequest& request, size_t names) {
    if (request.Query("comp") != std::string("list") || request.Query("maxresults")) return;
    const std::string authorization = request.Header("Authorization").value_or("");
    const std::string signed_by = std::string("SharedKey ") + AzuriteBlobs::kAccount + ":";
    if (authorization != signed_by + Signature(request)) return;
    const std::string page = std::to_string(names);
    request.query.emplace_back("maxresults", page);
    request.target +=
        (request.target.find('?') == std::string::npos ? "?" : "&") + std::string("maxresults=") + page;
    for (auto& [name, value] : request.headers) {
      if (name == "Authorization") value = signed_by + Signature(request);
    }
  }
  static std::string Signature(const StandInRequest& request) {
    return SharedKeySignature(SharedKeyStringToSign(request, AzuriteBlobs::kAccount), AzuriteBlobs::kKey);
  }

  AzuriteBlobs azurite_;
  ForwardingStandIn front_;
};

// Azure Files: the project's share stand-in, which checks every signature.
class AzureFilesStore final : public StoreUnderTest {
 public:
  explicit AzureFilesStore(const StoreTraits& traits) : share_(kAccount, kKey, kShare, traits.listing_page) {}

  std::string Root() const override {
    return std::string("cloud://af/") + kAccount + "/" + kShare + "/" + kFolderKey;
  }
  StoredCredentials Credentials(bool refused) const override {
    return {"af_creds",
            std::string(kAccount) + "/" + kShare,
            {{"account", kAccount},
             {"container", kShare},
             {"key", refused ? kRefusedSecret : kKey},
             {"endpoint", share_.endpoint()},
             {"proto", "http"}}};
  }
  std::optional<std::string> Held(const std::string& relative) override {
    const std::optional<AzureFilesStandIn::Node> node = share_.Find(Below(relative));
    if (!node || node->directory) return std::nullopt;
    return node->data;
  }
  void Put(const std::string& relative, const std::string& bytes) override {
    const std::string path = Below(relative);
    for (size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1)) {
      if (!share_.Find(path.substr(0, slash))) share_.PutDirectory(path.substr(0, slash));
    }
    share_.PutFileNow(path, bytes);
  }
  std::vector<std::string> Files() override {
    std::vector<std::string> files;
    for (const std::string& path : share_.Paths()) {
      const std::optional<AzureFilesStandIn::Node> node = share_.Find(path);
      if (path.starts_with(Below("")) && node && !node->directory)
        files.push_back(path.substr(Below("").size()));
    }
    return files;
  }
  // Writes go to the file itself: nothing is staged.
  std::vector<std::string> LeftOver() override { return {}; }
  HttpStandIn& Front() override { return share_.server(); }

 private:
  static constexpr char kAccount[] = "filesaccount";
  static constexpr char kKey[] = "Y29uZm9ybWFuY2Ugc3VpdGUncyBBenVyZSBGaWxlcyBrZXk=";
  static constexpr char kShare[] = "share";

  AzureFilesStandIn share_;
};

template <typename Store, auto... arguments>
std::unique_ptr<StoreUnderTest> Start(const StoreTraits& traits) {
  return std::make_unique<Store>(traits, arguments...);
}

}  // namespace

std::span<const StoreRow> StoreRows() {
  static const StoreRow kRows[] = {
      {"S3", {}, &Start<BucketStore, S3StandIn::Service::kAmazonS3>},
      {"GoogleCloudStorage",
       {.part_upload = true,
        .listing_page = 2,
        .loopback_names = {std::string(S3StandIn::kBucket) + "." + BucketStore::kGoogleEndpointHost}},
       &Start<BucketStore, S3StandIn::Service::kGoogle>},
      {"AzureBlob", {}, &Start<AzuriteStore>},
      {"AzureFiles",
       {.part_upload = false, .listing_page = 2, .loopback_names = {}},
       &Start<AzureFilesStore>},
  };
  return kRows;
}

void RegisterCloudStores() {
  static std::once_flag registered;
  std::call_once(registered, [] {
    SetS3CloudStorageProvider();
    SetGSCloudStorageProvider();
    RegisterAzureBlobStorage();
    RegisterAzureFilesStorage();
  });
}

}  // namespace zuza::cloud_conformance
