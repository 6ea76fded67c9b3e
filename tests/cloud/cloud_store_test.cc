// The registry of cloud stores: the core reaches a store's credentials, its
// saved table and its makers through its entry alone, so a store that only
// registers is served by the policy, the saved state and the file-system
// layer as the four built-in ones are.

#include "cloud/cloud_store.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cloud/cloud_config.h"
#include "cloud/cloud_credentials.h"
#include "codec/benc_dict.h"
#include "codec/benc_entity.h"
#include "codec/benc_list.h"
#include "codec/json_reader.h"
#include "files/cloud_storage_providers.h"

namespace zuza {

namespace {

// What a store's functions were handed.
struct Seen {
  std::vector<std::string> configured;
  std::optional<CloudCredentialKeys> kept;
  std::optional<std::string> loaded;
};

// A store whose records are the "id" of an element, saved as one entry.
CloudStore FifthStore(Seen& seen) {
  CloudStore store;
  store.name = "fifth";
  store.stateKey = "fifth_creds";
  store.configure = [&seen](const BencodedDict& element) -> std::optional<std::string> {
    std::string id = element.GetString("id");
    if (id.empty()) return std::nullopt;
    seen.configured.push_back(id);
    return id;
  };
  store.forgetUnconfigured = [&seen](const CloudCredentialKeys& keys) { seen.kept = keys; };
  store.save = [](BencodedDict& saved) { saved.SetTextCStr("only", "record"); };
  store.load = [&seen](const BencodedDict& saved) { seen.loaded = saved.GetString("only"); };
  store.files.customEndpoint = [](const std::string&) -> std::optional<std::string> { return "fifth.test"; };
  return store;
}

// Leaves an entry that does nothing, and no makers, behind.
void Unregister() {
  CloudStore inert;
  inert.name = "fifth";
  RegisterCloudStore(inert);
}

void Configure(const std::string& json) {
  const std::unique_ptr<BencJson> parsed = BencJson::FromText(json.c_str());
  const BencodedList* list = parsed->Root().GetListConst(0);
  ASSERT_NE(list, nullptr) << json;
  LoadCloudConfigJson(*list);
}

TEST(CloudStore, AStoreThatOnlyRegistersIsServedByThePolicyTheStateAndTheFileLayer) {
  Seen seen;
  RegisterCloudStore(FifthStore(seen));
  ASSERT_TRUE(FindCloudStore("fifth").has_value());
  EXPECT_FALSE(FindCloudStore("sixth").has_value());

  // Its elements reach it by type; an incomplete one, and one of a type no
  // store has, are skipped; the keys of every type stored go to the
  // forgetting, which runs once the whole list is read.
  Configure(R"([{"type":"fifth","id":"one"},{"type":"fifth"},{"type":"sixth","id":"x"},)"
            R"({"type":"fifth","id":"two"}])");
  EXPECT_EQ(seen.configured, (std::vector<std::string>{"one", "two"}));
  ASSERT_TRUE(seen.kept.has_value());
  EXPECT_EQ(*seen.kept, (CloudCredentialKeys{"one", "two"}));

  // Its table goes into the saved state under its key beside the uploads,
  // and comes back from there.
  BencodedDict state;
  SerializeCloudCredentials(state);
  EXPECT_EQ(state.GetDictConst("fifth_creds") != nullptr
                ? state.GetDictConst("fifth_creds")->GetString("only")
                : std::string("(none)"),
            "record");
  EXPECT_NE(state.GetDictConst("uploads"), nullptr);
  LoadCloudCredentials(state);
  EXPECT_EQ(seen.loaded, std::optional<std::string>("record"));

  // Its makers are the file-system layer's rows for its paths.
  const CloudStorageProvider row = FindCloudStorageProvider("cloud://fifth/acct/box/key");
  ASSERT_TRUE(row.customEndpoint);
  EXPECT_EQ(row.customEndpoint("cloud://fifth/acct/box/key"), std::optional<std::string>("fifth.test"));

  Unregister();
  EXPECT_FALSE(FindCloudStorageProvider("cloud://fifth/acct/box/key").customEndpoint);
  BencodedDict after;
  SerializeCloudCredentials(after);
  EXPECT_EQ(after.GetDictConst("fifth_creds"), nullptr);
}

// An absent entry leaves the store's table alone: its load is not called.
TEST(CloudStore, AStateWithoutTheStoresEntryDoesNotTouchItsTable) {
  Seen seen;
  RegisterCloudStore(FifthStore(seen));
  BencodedDict state;
  state.AddDict("uploads");
  LoadCloudCredentials(state);
  EXPECT_FALSE(seen.loaded.has_value());
  Unregister();
}

}  // namespace

}  // namespace zuza
