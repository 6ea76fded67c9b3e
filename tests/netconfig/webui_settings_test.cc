#include "netconfig/webui_settings.h"

#include <gtest/gtest.h>

#include <string>

#include "codec/base64.h"
#include "crypto/hash.h"

namespace zuza {

namespace {

TEST(WebuiSettings, ValidateIpRestriction) {
  const struct {
    const char* text;
    int expected;
  } cases[] = {
      {"", 0},
      {nullptr, 0},
      {"10.0.0.0/8,192.168.1.5", 0},
      {"10.0.0.0/1", 0},
      {"10.0.0.0/31", 0},
      {"10.0.0.0/08", 0},
      {"10.0.0.0/32", 1},  // prefix lengths stop at 31
      {"10.0.0.0/0", 1},
      {"10.0.0.0/", 1},
      {"10.0.0.0/x", 1},
      {"10.0.0.0/99999999999999999999", 1},
      {"10.0.0.0/255.255.0.0", 0},
      {"10.0.0.0/255.255.255.255", 0},
      {"10.0.0.0/192.0.0.0", 0},
      {"10.0.0.0/255.0.255.0", 2},
      {"10.0.0.0/128.0.0.0", 2},
      {"10.0.0.0/0.0.0.0", 2},
      {"0.0.0.0", 2},
      {"0.0.0.0/8", 2},
      {"::1", 0},
      {"fe80::1/64", 0},
      {"fe80::1/anything", 0},  // a part after an IPv6 address is not checked
      {"host.local", 1},
      {"10.0.0.1,host.local,0.0.0.0", 1},  // the first failing entry decides
      {"10.0.0.1,0.0.0.0,host.local", 2},
      {"10.0.0.1,", 1},
      {" 10.0.0.1", 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ValidateIpRestriction(c.text), c.expected) << (c.text ? c.text : "(null)");
  }
}

TEST(WebuiSettings, ValidateUsername) {
  EXPECT_EQ(ValidateUsername("admin"), 0);
  EXPECT_EQ(ValidateUsername(" "), 0);
  EXPECT_EQ(ValidateUsername(""), 2);
  EXPECT_EQ(ValidateUsername(nullptr), 2);
}

TEST(WebuiSettings, HashWebuiPasswordKeepsOnlySaltAndDigest) {
  g_webui_settings.password.Set(std::string("left over"));
  ASSERT_TRUE(HashWebuiPassword("s3cret"));
  EXPECT_EQ(g_webui_settings.password.Get(), std::optional<std::string>(""));
  std::string salt = g_webui_settings.salt.Get().value_or("");
  ASSERT_EQ(salt.size(), 44u);
  EXPECT_EQ(Base64Encode(Base64Decode(salt).value_or(ByteVector())), salt);  // standard alphabet, padded
  EXPECT_EQ(Base64Decode(salt).value_or(ByteVector()).size(), 32u);

  Sha1 expected;
  expected.Update(salt.data(), salt.size());
  expected.Update("s3cret", 6);
  EXPECT_EQ(g_webui_settings.hashword.Get(), expected.Final());

  ASSERT_TRUE(HashWebuiPassword("s3cret"));
  EXPECT_NE(g_webui_settings.salt.Get().value_or(""), salt);

  // An empty (or null) password still gets a salt and a digest.
  ASSERT_TRUE(HashWebuiPassword(nullptr));
  std::string empty_salt = g_webui_settings.salt.Get().value_or("");
  Sha1 of_empty;
  of_empty.Update(empty_salt.data(), empty_salt.size());
  EXPECT_EQ(g_webui_settings.hashword.Get(), of_empty.Final());
}

TEST(WebuiSettings, ListenSettersKeepTheOtherHalf) {
  struct Case {
    const char* before;
    const char* host;  // null: set the port instead
    uint32_t port;
    const char* after;
  };
  const Case cases[] = {
      {"127.0.0.1:8888", nullptr, 9000, "127.0.0.1:9000"},
      {"127.0.0.1:8888", "0.0.0.0", 0, "0.0.0.0:8888"},
      {"127.0.0.1", nullptr, 9000, "127.0.0.1:9000"},
      {"", "127.0.0.1", 0, "127.0.0.1:0"},
      {"[::1]:8888", nullptr, 9000, "[::1]:9000"},
      {"[::1]:8888", "127.0.0.1", 0, "127.0.0.1:8888"},
      {"127.0.0.1:8888", "::", 0, "[::]:8888"},
  };
  for (const Case& c : cases) {
    g_webui_settings.listen.Set(std::string(c.before));
    if (c.host) {
      SetWebuiListenHost(c.host);
    } else {
      SetWebuiListenPort(c.port);
    }
    EXPECT_EQ(g_webui_settings.listen.Get().value_or(""), c.after) << c.before;
  }
  g_webui_settings.listen.Set(std::string());
}

}  // namespace

}  // namespace zuza
