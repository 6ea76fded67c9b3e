// The product's service addresses: their shape, and placeholders only.
#include "netconfig/service_addresses.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/sockaddr.h"
#include "codec/benc_dict.h"
#include "codec/json_reader.h"

namespace zuza {

namespace {

// Every entry of a list: an IPv4 "addr" and a bracketed IPv6 "addr6" that
// parse numerically, with the expected port.
void CheckServerList(const BencodedDict& config, const char* key, const std::vector<uint16_t>& ports) {
  const BencodedList* list = config.GetListConst(key);
  ASSERT_NE(list, nullptr) << key;
  ASSERT_EQ(list->Size(), ports.size()) << key;
  for (size_t i = 0; i < ports.size(); ++i) {
    const BencodedDict* entry = list->GetDictConst(i);
    ASSERT_NE(entry, nullptr);
    bool ok4 = false, ok6 = false;
    std::string addr = entry->GetString("addr");
    std::string addr6 = entry->GetString("addr6");
    SockAddr v4 = SockAddr::Parse(addr.c_str(), &ok4);
    SockAddr v6 = SockAddr::Parse(addr6.c_str(), &ok6);
    EXPECT_TRUE(ok4 && v4.family == SockAddr::kFamilyIPv4) << addr;
    EXPECT_TRUE(ok6 && v6.family == SockAddr::kFamilyIPv6 && addr6[0] == '[') << addr6;
    EXPECT_EQ(uint16_t{v4.port}, ports[i]) << addr;
    EXPECT_EQ(uint16_t{v6.port}, ports[i]) << addr6;
    // Documentation ranges only: 192.0.2.0/24 and 2001:db8::/32.
    EXPECT_EQ(v4.GetIPv4() >> 8, 0xC00002u) << addr;
    EXPECT_TRUE(v6.address[0] == 0x20 && v6.address[1] == 0x01 && v6.address[2] == 0x0d &&
                v6.address[3] == 0xb8)
        << addr6;
  }
}

TEST(ServiceAddresses, DefaultFolderConfigHasTheProductShape) {
  std::unique_ptr<BencJson> json = BencJson::FromText(kDefaultFolderConfigJson);
  const BencodedDict* config = json->Root().GetDictConst(0);
  ASSERT_NE(config, nullptr);
  EXPECT_EQ(config->Size(), 2u);
  CheckServerList(*config, "trackers", {4000, 4000});
  CheckServerList(*config, "relays", {3000, 3001, 3000, 3001});
  // Two relay servers, each listed once per port, on both families.
  const BencodedList* relays = config->GetListConst("relays");
  for (const char* key : {"addr", "addr6"}) {
    SockAddr host[4];
    for (size_t i = 0; i < 4; ++i) {
      host[i] = SockAddr::Parse(relays->GetDictConst(i)->GetString(key).c_str());
      host[i].port = 0;
    }
    EXPECT_TRUE(host[0].Equals(host[1])) << key;
    EXPECT_TRUE(host[2].Equals(host[3])) << key;
    EXPECT_FALSE(host[0].Equals(host[2])) << key;
  }
}

TEST(ServiceAddresses, PlaceholderHosts) {
  EXPECT_EQ(std::string(kHelpCenterUrl).find("https://"), 0u);
  EXPECT_NE(std::string(kHelpCenterUrl).find(".example.net"), std::string::npos);
  EXPECT_NE(std::string(kDefaultS3Host).find(".example.net"), std::string::npos);
}

}  // namespace

}  // namespace zuza
