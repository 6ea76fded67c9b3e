#include "folder_config/folder_config.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "folder_config/folder_config_fixture.h"
#include "http/http_client_response.h"
#include "identity/folder_key.h"
#include "identity/unmanaged_folder_key.h"
#include "net/connection_pool.h"
#include "netconfig/service_addresses.h"
#include "platform/vavo_error.h"
#include "settings/settings_values.h"

namespace zuza {
namespace {

HttpClientResponse Response(int32_t status, int32_t error, std::string_view body) {
  HttpClientResponse response(error);
  response.status = status;
  response.body.Append(reinterpret_cast<const uint8_t*>(body.data()), body.size());
  return response;
}

std::shared_ptr<FolderKey> Key(const std::string& text) {
  std::shared_ptr<FolderKey> key = UnmanagedFolderKey::Create(text);
  EXPECT_NE(key, nullptr) << text;
  return key;
}

TEST_F(FolderConfigTest, SetDefaultRefusesSameLowerKindAndClearingTheFileDefault) {
  const auto console_a = MakeDefault(FolderConfig::Kind::kDefaultSet, "192.0.2.1");
  const auto console_b = MakeDefault(FolderConfig::Kind::kDefaultSet, "192.0.2.2");
  const auto file_a = MakeDefault(FolderConfig::Kind::kDefaultFile, "192.0.2.3");
  const auto file_b = MakeDefault(FolderConfig::Kind::kDefaultFile, "192.0.2.4");
  const std::shared_ptr<FolderConfig> none;
  struct Step {
    const std::shared_ptr<FolderConfig>* config;
    bool changed;
    const char* log;
    const std::shared_ptr<FolderConfig>* default_after;
  };
  const char* kSet = "FolderConfig: Setting new default folder config";
  const char* kSame = "FolderConfig: don't set the same config";
  const char* kLower = "FolderConfig: Skip setting new default folder config";
  const char* kReset = "FolderConfig: don't allow to reset FolderConfig from the configuration file";
  const Step steps[] = {
      {&none, false, kSame, &none},  // nothing to clear
      {&console_a, true, kSet, &console_a},
      {&console_a, false, kSame, &console_a},
      {&console_b, true, kSet, &console_b},  // console replaces console
      {&none, true, kSet, &none},            // and may be cleared
      {&console_a, true, kSet, &console_a},
      {&file_a, true, kSet, &file_a},        // the file's replaces the console's
      {&console_b, false, kLower, &file_a},  // never the other way
      {&none, false, kReset, &file_a},       // nor is it cleared
      {&file_a, false, kSame, &file_a},
      {&file_b, true, kSet, &file_b},  // another from the file (a reload) replaces it
  };
  int index = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE("step " + std::to_string(index++));
    log_.Clear();
    EXPECT_EQ(FolderConfig::SetDefault(*step.config), step.changed);
    EXPECT_EQ(log_.Lines(), std::vector<std::string>{step.log});
    EXPECT_EQ(FolderConfig::GetDefault(), *step.default_after);
  }
  // A default stands for every host.
  EXPECT_EQ(FolderConfig::GetOrCreate("cfg.example.org", view_), file_b);
  EXPECT_EQ(FolderConfig::ForFolderKey(*Key(kSecretV2), view_), file_b);
}

TEST_F(FolderConfigTest, HostsGetTheirOwnConfigurationTheDefaultHostTheBuiltInOne) {
  main_settings_.config_refresh_interval.store(1200);
  const std::shared_ptr<FolderConfig> builtin = FolderConfig::GetOrCreate(kDefaultConfigHost, view_);
  EXPECT_EQ(builtin->kind(), FolderConfig::Kind::kHost);
  EXPECT_TRUE(builtin->loaded());
  EXPECT_EQ(builtin->refresh(), 1200) << "the built-in text names no refresh";
  EXPECT_EQ(builtin->last_request(), 0);
  ASSERT_EQ(builtin->GetTrackers().size(), 2u);
  for (const ServerEntry& entry : builtin->GetTrackers().entries()) EXPECT_EQ(int{entry.ipv4.port}, 4000);
  EXPECT_EQ(builtin->relays().size(), 4u);
  EXPECT_TRUE(builtin->mobile_push_proxies().empty());

  std::shared_ptr<FolderConfig> other = FolderConfig::GetOrCreate("cfg.example.org", view_);
  EXPECT_NE(other, builtin);
  EXPECT_FALSE(other->loaded());
  EXPECT_TRUE(other->GetTrackers().empty());
  EXPECT_EQ(other->refresh(), 1200);
  EXPECT_EQ(FolderConfig::GetOrCreate("cfg.example.org", view_), other)
      << "one configuration per host while it lives";

  // Once its last holder lets go, the host gets a fresh one.
  other->Parse(R"({"trackers": [{"addr": "192.0.2.1"}]})");
  other.reset();
  other = FolderConfig::GetOrCreate("cfg.example.org", view_);
  EXPECT_FALSE(other->loaded());
  EXPECT_TRUE(other->GetTrackers().empty());

  FolderConfig::RemoveHost(kDefaultConfigHost);
  EXPECT_NE(FolderConfig::GetOrCreate(kDefaultConfigHost, view_), builtin) << "a removed host starts over";
}

TEST_F(FolderConfigTest, TheSecretNamesTheConfigurationHost) {
  struct Case {
    std::string secret;
    std::string host;
  };
  const Case cases[] = {
      {kSecretV2, kDefaultConfigHost},
      {std::string(kSecretV2) + "@cfg.example.org", "cfg.example.org"},
      {std::string(kSecretV2) + "@cfg.example.org:8443", "cfg.example.org:8443"},
      // A version-1 suffix names no host.
      {std::string(kSecretV1) + "@cfg.example.org", kDefaultConfigHost},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.secret);
    EXPECT_EQ(FolderConfig::ConfigHost(*Key(c.secret)), c.host);
  }
  const auto key = Key(std::string(kSecretV2) + "@cfg.example.org");
  EXPECT_EQ(FolderConfig::ForFolderKey(*key, view_), FolderConfig::GetOrCreate("cfg.example.org", view_));
}

TEST_F(FolderConfigTest, OnlyAPlainHostWithPortBuildsTheRequestUrl) {
  struct Case {
    std::string host;
    std::optional<std::string> url;
  };
  const Case cases[] = {
      {"cfg.example.org", "https://cfg.example.org/vavo.conf"},
      {"cfg.example.org:8443", "https://cfg.example.org:8443/vavo.conf"},
      {"192.0.2.1", "https://192.0.2.1/vavo.conf"},
      {"[2001:db8::1]:443", "https://[2001:db8::1]:443/vavo.conf"},
      {"[2001:db8::1]", "https://[2001:db8::1]/vavo.conf"},
      {"my_host-1.example", "https://my_host-1.example/vavo.conf"},
      {"", std::nullopt},
      {"evil.example/path", std::nullopt},
      {"user@evil.example", std::nullopt},
      {"cfg.example.org evil", std::nullopt},
      {"cfg.example.org\r\nHost: evil", std::nullopt},
      {std::string("cfg\0x", 5), std::nullopt},
      {"cfg\x7f", std::nullopt},
      {"cfg\t", std::nullopt},
      {"cfg.example.org?x", std::nullopt},
      {"cfg.example.org#x", std::nullopt},
      {"cfg%2f", std::nullopt},
      {"cfg\\x", std::nullopt},
      {"h\xc3\xa9.example", std::nullopt},
      {":443", std::nullopt},
      {"cfg:", std::nullopt},
      {"cfg:0", std::nullopt},
      {"cfg:65536", std::nullopt},
      {"cfg:443:1", std::nullopt},
      {"cfg:44a", std::nullopt},
      {"[]", std::nullopt},
      {"[2001:db8::1", std::nullopt},
      {"[2001:db8::1]x", std::nullopt},
      {"[2001:db8::1/x]", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    EXPECT_EQ(FolderConfig::RequestUrl(c.host), c.url);
  }
}

TEST_F(FolderConfigTest, RequestIfDueLogsTheUrlOnlyForAPlainHost) {
  // A pool that takes no connections, as at shutdown: nothing goes out.
  ConnectionPool::Instance().SetEnabled(false);
  const auto good = Key(std::string(kSecretV2) + "@cfg.example.org");
  std::shared_ptr<FolderConfig> config = FolderConfig::ForFolderKey(*good, view_);
  config->RequestIfDue(*good, nullptr);
  EXPECT_TRUE(log_.Contains("Requesting folder config https://cfg.example.org/vavo.conf"));
  EXPECT_FALSE(config->loaded()) << "no request could start and there are no servers";
  EXPECT_FALSE(config->requesting());
  EXPECT_EQ(config->last_request(), 0) << "a request that never started is asked again at the next tick";

  log_.Clear();
  const auto bad = Key(std::string(kSecretV2) + "@evil.example/x?");
  FolderConfig::ForFolderKey(*bad, view_)->RequestIfDue(*bad, nullptr);
  EXPECT_TRUE(log_.Lines().empty());

  // A default from the file is never requested.
  FolderConfig::SetDefault(MakeDefault(FolderConfig::Kind::kDefaultFile, "192.0.2.1"));
  log_.Clear();
  FolderConfig::ForFolderKey(*good, view_)->RequestIfDue(*good, nullptr);
  EXPECT_TRUE(log_.Lines().empty());
  ConnectionPool::Instance().SetEnabled(true);
}

TEST_F(FolderConfigTest, ParseReplacesTheListsTheTextHolds) {
  FolderConfig config(view_);
  config.Parse(R"({"trackers": [{"addr": "192.0.2.1", "addr6": "[2001:db8::1]:4000"}],
                   "relays": [{"addr": "192.0.2.2:3001"}, 5],
                   "mobile_push_proxies": [{"addr": "192.0.2.3:443"}],
                   "refresh": 600})");
  EXPECT_TRUE(config.loaded());
  EXPECT_EQ(config.refresh(), 600);
  ASSERT_EQ(config.GetTrackers().size(), 1u);
  EXPECT_TRUE(config.GetTrackers().entries()[0].ipv4.Equals(Address("192.0.2.1:3000")));
  EXPECT_TRUE(config.GetTrackers().entries()[0].ipv6.Equals(Address("[2001:db8::1]:4000")));
  ASSERT_EQ(config.relays().size(), 2u) << "an element that is no object is an entry without addresses";
  EXPECT_TRUE(config.relays().entries()[0].ipv4.Equals(Address("0.0.0.0:3000")));
  EXPECT_TRUE(config.relays().entries()[1].ipv4.Equals(Address("192.0.2.2:3001")));
  EXPECT_TRUE(config.IsMobilePushProxy(Address("192.0.2.3:443")));
  EXPECT_FALSE(config.IsMobilePushProxy(Address("192.0.2.3:444")));
  EXPECT_TRUE(log_.Lines().empty());

  // A list the answer lacks keeps what it was; the refresh falls back.
  config.Parse(R"({"trackers": [{"addr": "192.0.2.9:4000"}], "refresh": "soon"})");
  EXPECT_EQ(config.GetTrackers().size(), 1u);
  EXPECT_TRUE(config.GetTrackers().entries()[0].ipv4.Equals(Address("192.0.2.9:4000")));
  EXPECT_EQ(config.relays().size(), 2u);
  EXPECT_TRUE(config.IsMobilePushProxy(Address("192.0.2.3:443")));
  EXPECT_EQ(config.refresh(), 3600);
  EXPECT_TRUE(log_.Contains("Configuration doesn't contain relays list"));
  EXPECT_TRUE(log_.Contains("Configuration doesn't contain push proxies list"));
  EXPECT_FALSE(log_.Contains("Failed to get trackers from folder config"));

  // A refresh beyond the 32-bit range stays a long interval: cut to a
  // negative number it would stop the requests for good.
  config.Parse(R"({"refresh": 8589934592})");
  EXPECT_EQ(config.refresh(), 2147483647);
  config.Parse(R"({"refresh": -5})");
  EXPECT_EQ(config.refresh(), -5) << "a negative refresh as given: never requested";
}

TEST_F(FolderConfigTest, AFailedAnswerKeepsTheServers) {
  FolderConfig config(view_);
  config.Parse(R"({"trackers": [{"addr": "192.0.2.1:4000"}], "relays": []})");
  ASSERT_TRUE(config.loaded());

  struct Case {
    int status;
    int32_t error;
    const char* body;
    const char* log;
  };
  const int32_t cut = static_cast<int32_t>(VAVO_ERROR::SE_HTTP_CLIENT_INCOMPLETE_BODY);
  const Case cases[] = {
      {200, 0, "{\"trackers\": [", "Failed to parse folder config. Error: "},
      {200, 0, "not json", "Failed to parse folder config. Error: "},
      {404, 0, "{\"trackers\": []}", nullptr},
      // A reply cut short is no answer, even where its part parses.
      {200, cut, "{\"trackers\": []}", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    log_.Clear();
    config.CompleteRequest(Response(c.status, c.error, c.body));
    EXPECT_EQ(config.GetTrackers().size(), 1u);
    EXPECT_TRUE(config.loaded()) << "it still has a tracker";
    if (c.log) {
      EXPECT_TRUE(log_.Contains(c.log));
    }
  }

  // With neither trackers nor relays a failure counts as not loaded.
  FolderConfig empty(view_);
  empty.Parse("{}");
  ASSERT_TRUE(empty.loaded());
  empty.CompleteRequest(Response(500, 0, ""));
  EXPECT_FALSE(empty.loaded());
  empty.Parse("{}");
  empty.Parse("[");
  EXPECT_FALSE(empty.loaded());

  // A document that is no object holds no lists.
  FolderConfig array(view_);
  array.Parse("[1]");
  EXPECT_TRUE(array.loaded());
  EXPECT_TRUE(log_.Contains("Failed to get trackers from folder config"));
}

TEST_F(FolderConfigTest, DiffersComparesAllThreeLists) {
  const auto a = MakeDefault(FolderConfig::Kind::kDefaultSet, "192.0.2.1");
  const auto b = MakeDefault(FolderConfig::Kind::kDefaultFile, "192.0.2.1");
  EXPECT_FALSE(a->Differs(*b)) << "the kind is no server";
  FolderConfig proxies(view_);
  ServerList one;
  one.SetFromTexts(std::vector<std::pair<std::string, std::string>>{{"192.0.2.1", ""}}, 3000);
  ServerList proxy;
  proxy.SetFromTexts(std::vector<std::pair<std::string, std::string>>{{"192.0.2.5", ""}}, 3000);
  proxies.SetLists(one, ServerList(), proxy);
  EXPECT_TRUE(a->Differs(proxies));
  EXPECT_TRUE(proxies.Differs(*a));
}

TEST_F(FolderConfigTest, AllReadyWaitsForTrackers) {
  EXPECT_TRUE(FolderConfig::AllReady());
  std::shared_ptr<FolderConfig> builtin = FolderConfig::GetOrCreate(kDefaultConfigHost, view_);
  EXPECT_TRUE(FolderConfig::AllReady());
  std::shared_ptr<FolderConfig> other = FolderConfig::GetOrCreate("cfg.example.org", view_);
  EXPECT_FALSE(FolderConfig::AllReady()) << "a host without trackers";
  other.reset();
  EXPECT_TRUE(FolderConfig::AllReady()) << "an expired configuration does not count";
  other = FolderConfig::GetOrCreate("cfg.example.org", view_);
  FolderConfig::SetDefault(MakeDefault(FolderConfig::Kind::kDefaultSet, "192.0.2.1"));
  EXPECT_TRUE(FolderConfig::AllReady());
}

ServerList ListOf(std::vector<std::pair<std::string, std::string>> texts) {
  ServerList list;
  list.SetFromTexts(texts, 3000);
  return list;
}

bool SameServer(const AddressPair& a, const AddressPair& b) {
  return a.ipv4.Equals(b.ipv4) && a.ipv6.Equals(b.ipv6);
}

TEST_F(FolderConfigTest, TheChoiceModeFollowsTheSecret) {
  EXPECT_TRUE(FolderConfig::UsesClosestHash(*Key(kSecretV2)));
  EXPECT_FALSE(FolderConfig::UsesClosestHash(*Key(std::string(kSecretV2) + "@cfg.example.org")));
  EXPECT_FALSE(FolderConfig::UsesClosestHash(*Key(kSecretV1)));
}

TEST_F(FolderConfigTest, TrackerAndRelayChoicesUseTheKeyAndBothDeviceIds) {
  const ServerList servers = ListOf({{"192.0.2.1", "[2001:db8::1]"},
                                     {"192.0.2.2", "[2001:db8::2]"},
                                     {"198.51.100.3", "[2001:db8::3]"},
                                     {"203.0.113.4", "[2001:db8::4]"}});
  FolderConfig config(view_);
  config.SetLists(servers, servers, ServerList());
  for (const std::string& text : {std::string(kSecretV2), std::string(kSecretV2) + "@cfg.example.org"}) {
    SCOPED_TRACE(text);
    const std::shared_ptr<FolderKey> key = Key(text);
    const bool closest = FolderConfig::UsesClosestHash(*key);
    EXPECT_TRUE(SameServer(config.PickTracker(*key), servers.Select(key->GetKeyId(), closest)));
  }
  EXPECT_TRUE(SameServer(FolderConfig(view_).PickTracker(*Key(kSecretV2)), AddressPair()));

  // Each device holds the folder under its own id and names the other as
  // the peer: both arrive at the same relay.
  const PeerID first = PeerID::FromString("0f11111111111111111111111111111111111111");
  const PeerID second = PeerID::FromString("0a22222222222222222222222222222222222222");
  const std::shared_ptr<FolderKey> on_first = Key(kSecretV2);
  on_first->SetPeerId(first);
  const std::shared_ptr<FolderKey> on_second = Key(kSecretV2);
  on_second->SetPeerId(second);
  const AddressPair relay = config.PickRelay(*on_first, second);
  EXPECT_TRUE(SameServer(relay, config.PickRelay(*on_second, first)));
  EXPECT_TRUE(SameServer(relay, servers.SelectWithXorKey(first.bytes(), second.bytes(), true)));

  // A peer id of format version 1 or later, or none, meets by rendezvous.
  const PeerID versioned = PeerID::FromString("2022222222222222222222222222222222222222");
  EXPECT_TRUE(SameServer(config.PickRelay(*on_first, versioned),
                         servers.SelectWithXorKey(first.bytes(), versioned.bytes(), false)));
  EXPECT_TRUE(SameServer(config.PickRelay(*on_first, PeerID()),
                         servers.SelectWithXorKey(first.bytes(), PeerID().bytes(), false)));
}

}  // namespace
}  // namespace zuza
