#include "folder_config/folder_config_cache.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "codec/benc_list.h"
#include "folder_config/folder_config_fixture.h"
#include "identity/unmanaged_folder_key.h"

namespace zuza {
namespace {

// Bencoded pieces for hand-made state files.
std::string Str(const std::string& bytes) {
  return std::to_string(bytes.size()) + ":" + bytes;
}
std::string Entry(const std::string& host, const std::string& config) {
  return "d" + Str("host") + Str(host) + Str("config") + config + "e";
}
std::string State(const std::string& entries) {
  return "d" + Str("folder_configs") + "l" + entries + "ee";
}
// An IPv4 server 192.0.2.<last> port 4000, with its IPv6 half unspecified.
std::string Server(uint8_t last) {
  return "d" + Str("addr") + Str(std::string("\xc0\x00\x02", 3) + char(last) + "\x0f\xa0") + "e";
}

BencodedDict Parse(const std::string& text) {
  ByteVector bytes(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  BencEntity entity;
  EXPECT_NE(ParseBencodedRange(bytes, &entity), nullptr) << text;
  BencodedDict* dict = entity.AsDict();
  return dict ? std::move(*dict) : BencodedDict();
}

std::vector<std::string> SavedHosts(const BencodedDict& state) {
  std::vector<std::string> hosts;
  const BencodedList* list = state.GetListConst("folder_configs");
  EXPECT_NE(list, nullptr);
  for (size_t i = 0; list && i < list->Size(); ++i) hosts.push_back(list->GetDictConst(i)->GetString("host"));
  return hosts;
}

TEST_F(FolderConfigTest, CacheRestoresWhatItSaved) {
  std::shared_ptr<FolderConfig> fetched = FolderConfig::GetOrCreate("cfg.example.org", view_);
  fetched->Parse(R"({"trackers": [{"addr": "192.0.2.1:4000", "addr6": "[2001:db8::1]:4000"}],
                     "relays": [{"addr": "192.0.2.2:3001"}],
                     "mobile_push_proxies": [{"addr6": "[2001:db8::3]:443"}], "refresh": 900})");
  const auto console = MakeDefault(FolderConfig::Kind::kDefaultSet, "192.0.2.7");
  ASSERT_TRUE(FolderConfig::SetDefault(console));
  const BencodedDict state = SavedState();
  EXPECT_EQ(SavedHosts(state), (std::vector<std::string>{"cfg.example.org", "default"}));

  FolderConfig::ClearRegistry();
  FolderConfigCache::Load(state, view_);
  EXPECT_TRUE(log_.Contains("FolderConfigCache: Initializing domain cfg.example.org:"));
  EXPECT_TRUE(log_.Contains("Refresh interval from cache: 900"));
  EXPECT_TRUE(log_.Contains("addr 0: 192.0.2.1:4000"));

  const std::shared_ptr<FolderConfig> restored_default = FolderConfig::GetDefault();
  ASSERT_NE(restored_default, nullptr);
  EXPECT_EQ(restored_default->kind(), FolderConfig::Kind::kDefaultSet);
  EXPECT_FALSE(restored_default->Differs(*console));
  EXPECT_EQ(restored_default->refresh(), 0);

  // The default stands in front of the host's configuration: take it away
  // to reach the restored one.
  ASSERT_TRUE(FolderConfig::SetDefault(nullptr));
  const std::shared_ptr<FolderConfig> restored = FolderConfig::GetOrCreate("cfg.example.org", view_);
  EXPECT_FALSE(restored->Differs(*fetched));
  EXPECT_EQ(restored->kind(), FolderConfig::Kind::kHost);
  EXPECT_TRUE(restored->loaded());
  EXPECT_EQ(restored->refresh(), 900);
  EXPECT_EQ(restored->last_request(), 0) << "asked again right after start";
}

TEST_F(FolderConfigTest, CacheKeepsConfigurationsAliveUntilAFolderClaimsThem) {
  FolderConfigCache::Load(
      Parse(State(Entry("cfg.example.org", "d" + Str("trackers") + "l" + Server(1) + "ee"))), view_);
  // Nobody holds it, yet it is saved.
  EXPECT_EQ(SavedHosts(SavedState()), (std::vector<std::string>{"cfg.example.org", "cfg.example.org"}));

  std::shared_ptr<FolderKey> key = UnmanagedFolderKey::Create(std::string(kSecretV2) + "@cfg.example.org");
  ASSERT_NE(key, nullptr);
  std::shared_ptr<FolderConfig> claimed = FolderConfig::ClaimForFolderKey(*key, view_);
  ASSERT_EQ(claimed->GetTrackers().size(), 1u);
  EXPECT_EQ(SavedHosts(SavedState()), std::vector<std::string>{"cfg.example.org"})
      << "the folder holds it now";
  claimed.reset();
  EXPECT_TRUE(SavedHosts(SavedState()).empty()) << "released by its last folder";
  EXPECT_TRUE(SavedHosts(SavedState()).empty()) << "the expired entry left the registry";

  // Pinned when transfers stop: saved although its folders let go.
  claimed = FolderConfig::ClaimForFolderKey(*key, view_);
  FolderConfig::PinAll();
  claimed.reset();
  EXPECT_EQ(SavedHosts(SavedState()), (std::vector<std::string>{"cfg.example.org", "cfg.example.org"}));
}

TEST_F(FolderConfigTest, CacheLoadSkipsDuplicatesAndDropsBadLists) {
  const std::string good =
      "d" + Str("trackers") + "l" + Server(1) + Server(2) + "e" + Str("refresh") + "i120ee";
  const std::string bad_addr = "d" + Str("trackers") + "l" + Server(1) + "d" + Str("addr") + Str("12345") +
                               "ee" + Str("relays") + "l" + Server(3) + "ee";
  const std::string bad_addr6 = "d" + Str("relays") + "ld" + Str("addr6") + Str("123456") + "eee";
  const std::string not_dict = "d" + Str("mobile_push_proxies") + "l" + Server(4) + "i1eee";
  FolderConfigCache::Load(
      Parse(State(Entry("a.example", good) + Entry("a.example", bad_addr) + Entry("b.example", bad_addr) +
                  Entry("c.example", bad_addr6) + Entry("d.example", not_dict) + "d" + Str("host") +
                  Str("e.example") + "e")),
      view_);
  EXPECT_TRUE(log_.Contains("Skipping duplicate cache entry for \"a.example\""));
  EXPECT_TRUE(log_.Contains("FolderConfig: Failed to read addr from trackers:1"));
  EXPECT_TRUE(log_.Contains("FolderConfig: Failed to read addr6 from relays:0"));
  EXPECT_TRUE(log_.Contains("FolderConfig: Failed to read dict from mobile_push_proxies:1"));

  const std::shared_ptr<FolderConfig> a = FolderConfig::GetOrCreate("a.example", view_);
  EXPECT_EQ(a->GetTrackers().size(), 2u) << "the first entry stays";
  EXPECT_EQ(a->refresh(), 120);
  const std::shared_ptr<FolderConfig> b = FolderConfig::GetOrCreate("b.example", view_);
  EXPECT_TRUE(b->GetTrackers().empty()) << "one bad element drops its whole list";
  EXPECT_EQ(b->relays().size(), 1u) << "the other lists are read";
  EXPECT_EQ(b->refresh(), 3600);
  EXPECT_TRUE(FolderConfig::GetOrCreate("c.example", view_)->relays().empty());
  EXPECT_TRUE(FolderConfig::GetOrCreate("d.example", view_)->mobile_push_proxies().empty());
  EXPECT_EQ(SavedHosts(SavedState()),
            (std::vector<std::string>{"a.example", "b.example", "c.example", "d.example", "a.example",
                                      "b.example", "c.example", "d.example"}))
      << "an entry without a configuration is skipped";
}

TEST_F(FolderConfigTest, CacheLoadLeavesAnswersAndTheFileDefaultAlone) {
  std::shared_ptr<FolderConfig> answered = FolderConfig::GetOrCreate("a.example", view_);
  answered->Parse(R"({"trackers": [{"addr": "192.0.2.50"}]})");
  std::shared_ptr<FolderConfig> waiting = FolderConfig::GetOrCreate("b.example", view_);
  const auto file = MakeDefault(FolderConfig::Kind::kDefaultFile, "192.0.2.9");
  ASSERT_TRUE(FolderConfig::SetDefault(file));
  EXPECT_EQ(SavedHosts(SavedState()), (std::vector<std::string>{"a.example", "b.example"}))
      << "the file's default is not cached";

  const std::string config = "d" + Str("trackers") + "l" + Server(1) + "ee";
  FolderConfigCache::Load(
      Parse(State(Entry("a.example", config) + Entry("b.example", config) + Entry("default", config))),
      view_);
  EXPECT_TRUE(log_.Contains("Already resolved a.example. Skipping cached version."));
  EXPECT_TRUE(answered->GetTrackers().entries()[0].ipv4.Equals(SockAddr::Parse("192.0.2.50:3000")));
  EXPECT_TRUE(log_.Contains("FolderConfigCache: Initializing domain b.example:"));
  EXPECT_EQ(waiting->GetTrackers().size(), 1u);
  EXPECT_TRUE(waiting->loaded());
  EXPECT_TRUE(log_.Contains("FolderConfig: Skip setting new default folder config"));
  EXPECT_EQ(FolderConfig::GetDefault(), file);
}

}  // namespace
}  // namespace zuza
