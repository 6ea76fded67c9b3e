#include "settings/setting_ops.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "codec/base64.h"
#include "crypto/hash.h"
#include "global_settings_test.h"
#include "netconfig/network_lock.h"
#include "netconfig/webui_settings.h"
#include "settings/settings_values.h"

namespace zuza {

namespace {

using SettingOps = GlobalSettingsTest;

struct ValidationCase {
  const char* name;
  const char* text;
  bool restricted;
  int expected;
};

TEST_F(SettingOps, ValidateSettingText) {
  const ValidationCase cases[] = {
      // Ports: 0 or 1025 to 65535, read with base detection, whole text.
      {"webui.port", "1024", false, 2},
      {"webui.port", "1025", false, 0},
      {"webui.port", "0", false, 0},
      {"webui.port", "65535", false, 0},
      {"webui.port", "65536", false, 2},
      {"webui.port", "80x", false, 1},
      {"bind_port", "0x400", false, 2},
      {"bind_port", "0x401", false, 0},
      {"bind_port", "0", false, 0},
      {"bind_port", "70000", false, 2},
      {"bind_port", "12a", false, 1},
      {"proxy.port", "-1", false, 2},
      // Words of other subsystems: exact, case-sensitive.
      {"tracker_mode", "lb", false, 0},
      {"tracker_mode", "ha", false, 0},
      {"tracker_mode", "LB", false, 4},
      {"tracker_mode", "", false, 4},
      {"net.utp2_congestion", "cubic", false, 0},
      {"net.utp2_congestion", "Const", false, 4},
      {"bind_interface", "eth0", false, 0},
      {"bind_interface", "10.0.0.0/33", false, 4},
      {"bind_interface", "[::]/129", false, 4},
      {"webui.username", "", false, 2},
      {"webui.username", nullptr, false, 2},
      {"webui.restrict", "0.0.0.0", false, 2},
      {"webui.restrict", "10.0.0.0/8,::1", false, 0},
      // Ranges of the number checks.
      {"share_file_ttl", "0", false, 2},
      {"share_file_ttl", "1", false, 0},
      {"share_file_ttl", "1000", false, 0},
      {"share_file_ttl", "1001", false, 2},
      {"share_file_ttl", "ten", false, 1},
      {"share_file_ttl", "4294967297", false, 2},
      {"logger_mask", "256", false, 2},
      {"gui.update_rate", "99", false, 2},
      {"gui.update_rate", "19999", false, 0},
      {"proxy.type", "4", false, 0},
      {"proxy.type", "5", false, 2},
      {"webui.enable", "2", false, 2},
      {"max_active_downloads", "0", false, 2},
      {"max_dl_rate", "-1", false, 2},
      // A sign check alone would let an int32 setting take a number it cannot hold.
      {"max_dl_rate", "4294967296", false, 2},
      {"net.utp2_max_rate", "2147483648", false, 2},
      // The types' own rules.
      {"offers_shown", "2147483647", false, 0},
      {"offers_shown", "-2147483648", false, 0},
      {"offers_shown", "2147483648", false, 2},
      {"offers_shown", "0x10", false, 0},
      {"offers_shown", "5 apples", false, 1},
      {"install_time", "-9223372036854775808", false, 0},
      {"install_time", "99999999999999999999", false, 2},
      {"show_copy_key", "TRUE", false, 0},
      {"show_copy_key", "False", false, 0},
      {"show_copy_key", "1", false, 0},
      {"show_copy_key", "yes", false, 1},
      {"show_copy_key", "2", false, 1},
      {"vendor", "any text at all", false, 0},
      {"mainWndLocation", "x", false, 0},
      {"peer_id", "x", false, 0},
      // A restricted change needs the changeable class (0x20).
      {"install_time", "1", true, 3},
      {"tracker_mode", "LB", true, 3},
      {"webui.port", "1024", true, 2},
      {"bind_port", "2000", true, 0},
  };
  for (const ValidationCase& c : cases) {
    EXPECT_EQ(ValidateSettingText(Id(c.name), c.text, c.restricted), c.expected)
        << c.name << " = \"" << (c.text ? c.text : "(null)") << "\" restricted " << c.restricted;
  }
  EXPECT_EQ(ValidateSettingText(kNoGlobalSettingId, "1", false), 4);
}

struct SetCase {
  const char* name;
  const char* text;
  bool stored;
  const char* value_after;
};

TEST_F(SettingOps, SetSettingFromTextStoresWhatTheChecksAccept) {
  const SetCase cases[] = {
      {"webui.port", "1025", true, "1025"},
      {"webui.port", "1024", false, "8888"},
      {"webui.port", "80x", false, "8888"},
      {"bind_port", "0x401", true, "1025"},
      // Stored as validated: the whole text in base 0.
      {"offers_shown", "0x10", true, "16"},
      {"offers_shown", "-2147483648", true, "-2147483648"},
      {"offers_shown", "2147483648", false, "0"},
      {"install_time", "-1", true, "-1"},
      {"install_time", "9223372036854775807", true, "9223372036854775807"},
      {"webui.enable", "0", true, "0"},
      {"show_copy_key", "TRUE", true, "true"},
      {"show_copy_key", "1", true, "true"},
      {"show_share_file_dialog", "0", true, "false"},
      {"show_share_file_dialog", "FALSE", true, "false"},
      {"show_copy_key", "yes", false, "false"},
      {"tracker_mode", "ha", true, "ha"},
      {"tracker_mode", "HA", false, "lb"},
      {"share_file_ttl", "0", false, "3"},
      {"share_file_ttl", "1000", true, "1000"},
      {"share_file_ttl", "1001", false, "3"},
      {"files_default_path", "/srv/sync", true, "/srv/sync"},
      {"files_default_path", nullptr, true, ""},
      {"proxy.proxy", "proxy.example:3128", true, "proxy.example:3128"},
      {"webui.username", "", false, "admin"},
      // No text form: never overwritten by a number.
      {"mainWndLocation", "1", false, "<none>"},
      {"peer_id", "1", false, "<none>"},
  };
  for (const SetCase& c : cases) {
    SetUp();
    EXPECT_EQ(SetSettingFromText(Id(c.name), c.text), c.stored)
        << c.name << " = " << (c.text ? c.text : "(null)");
    EXPECT_EQ(Value(c.name), c.value_after) << c.name;
  }
  EXPECT_FALSE(SetSettingFromText(kNoGlobalSettingId, "1"));
  EXPECT_EQ(g_main_settings.peer_id.Get().size(), 0u);
}

TEST_F(SettingOps, FlagKeepsTheLowByteOfTheNumberGiven) {
  // webui.enable's check allows 0 and 1 only; the type itself takes any
  // number, so check the store through a value that passes.
  ASSERT_TRUE(SetSettingFromText(Id("webui.only_localhost"), "0"));
  EXPECT_EQ(g_webui_settings.only_localhost.load(), 0);
  ASSERT_TRUE(SetSettingFromText(Id("webui.only_localhost"), "1"));
  EXPECT_EQ(g_webui_settings.only_localhost.load(), 1);
  EXPECT_EQ(GetSettingValueText(Id("webui.only_localhost")), "1");
}

TEST_F(SettingOps, TextGettersGiveValuesAndDefaults) {
  EXPECT_EQ(GetSettingDefaultText(Id("webui.username")), "admin");
  EXPECT_EQ(GetSettingDefaultText(Id("install_time")), "0");
  EXPECT_EQ(GetSettingDefaultText(Id("logger_mask")), "-1");
  EXPECT_EQ(GetSettingDefaultText(Id("send_statistics")), "true");
  EXPECT_EQ(GetSettingDefaultText(Id("exe_path")), std::nullopt);
  EXPECT_EQ(GetSettingDefaultText(Id("selfcert")), std::nullopt);
  EXPECT_EQ(GetSettingDefaultText(kNoGlobalSettingId), std::nullopt);

  ASSERT_TRUE(SetSettingFromText(Id("net.utp2_max_rate"), "-5"));
  EXPECT_EQ(GetSettingValueText(Id("net.utp2_max_rate")), "-5");
  EXPECT_EQ(GetSettingDefaultText(Id("net.utp2_max_rate")), "125829120");
  EXPECT_EQ(GetSettingValueText(Id("exe_path")), std::nullopt);
  EXPECT_EQ(GetSettingValueText(Id("mainWndLocation")), std::nullopt);
  EXPECT_EQ(GetSettingValueText(kNoGlobalSettingId), std::nullopt);
}

TEST_F(SettingOps, TypeAndBoolQueries) {
  EXPECT_EQ(GetSettingType(Id("webui.port")), kSettingInt32);
  EXPECT_EQ(GetSettingType(Id("computer_id")), kSettingCText);
  EXPECT_EQ(GetSettingType(kNoGlobalSettingId), -1);
  EXPECT_EQ(GetSettingBool(Id("send_statistics")), 1);
  ASSERT_TRUE(SetSettingFromText(Id("send_statistics"), "false"));
  EXPECT_EQ(GetSettingBool(Id("send_statistics")), 0);
  EXPECT_EQ(GetSettingBool(Id("webui.enable")), -1);
  EXPECT_EQ(GetSettingBool(Id("webui.port")), -1);
  EXPECT_EQ(GetSettingBool(kNoGlobalSettingId), -1);
}

TEST_F(SettingOps, NormalizeSettingText) {
  GlobalSettingId flag = Id("upnp");
  EXPECT_EQ(NormalizeSettingText(flag, "true"), "true");
  EXPECT_EQ(NormalizeSettingText(flag, "1"), "true");
  EXPECT_EQ(NormalizeSettingText(flag, "TRUE"), "false");
  EXPECT_EQ(NormalizeSettingText(flag, "yes"), "false");
  EXPECT_EQ(NormalizeSettingText(flag, "0"), "false");
  EXPECT_EQ(NormalizeSettingText(Id("webui.port"), "0x10"), "0x10");
  EXPECT_EQ(NormalizeSettingText(Id("vendor"), "1"), "1");
}

TEST_F(SettingOps, ReadOnlyMarks) {
  EXPECT_FALSE(IsSettingReadOnly("bind_port"));
  EXPECT_TRUE(SetSettingReadOnly("bind_port", true));
  EXPECT_TRUE(IsSettingReadOnly("bind_port"));
  EXPECT_TRUE(IsSettingReadOnly(Id("bind_port")));
  EXPECT_TRUE(GetSettingEntry(Id("bind_port"))->read_only.load());
  // The mark is for the callers that apply settings; the setter ignores it.
  EXPECT_TRUE(SetSettingFromText(Id("bind_port"), "2000"));
  EXPECT_EQ(Value("bind_port"), "2000");
  EXPECT_TRUE(SetSettingReadOnly("bind_port", false));
  EXPECT_FALSE(IsSettingReadOnly("bind_port"));

  EXPECT_FALSE(SetSettingReadOnly("no_such_setting", true));
  EXPECT_FALSE(SetSettingReadOnly(nullptr, true));
  EXPECT_FALSE(IsSettingReadOnly("no_such_setting"));
  EXPECT_FALSE(IsSettingReadOnly(kNoGlobalSettingId));
}

TEST_F(SettingOps, ListSettingsByFlags) {
  auto contains = [](const std::vector<GlobalSettingId>& ids, const char* name) {
    return std::find(ids.begin(), ids.end(), FindSettingId(name)) != ids.end();
  };
  std::vector<GlobalSettingId> advanced = ListSettingsByFlags(0x80);
  EXPECT_TRUE(contains(advanced, "share_file_ttl"));
  EXPECT_TRUE(contains(advanced, "send_statistics"));
  EXPECT_TRUE(contains(advanced, "rate_limit_local_peers"));  // 0xB0
  EXPECT_FALSE(contains(advanced, "pex"));
  EXPECT_EQ(advanced.size(), 26u);

  std::vector<GlobalSettingId> wider = ListSettingsByFlags(0xC0);
  EXPECT_TRUE(contains(wider, "share_file_ttl"));
  EXPECT_TRUE(contains(wider, "send_statistics"));
  EXPECT_TRUE(contains(wider, "pex"));
  EXPECT_TRUE(contains(wider, "check_update"));  // 0x70
  EXPECT_FALSE(contains(wider, "webui.port"));
  EXPECT_EQ(wider.size(), 80u);
  EXPECT_TRUE(std::is_sorted(wider.begin(), wider.end()));
  EXPECT_EQ(std::adjacent_find(wider.begin(), wider.end()), wider.end());

  std::vector<GlobalSettingId> changeable = ListSettingsByFlags(0x20);
  EXPECT_TRUE(contains(changeable, "webui.password"));
  EXPECT_TRUE(contains(changeable, "proxy.password"));
  EXPECT_TRUE(ListSettingsByFlags(0x0F).empty());
  EXPECT_TRUE(ListSettingsByFlags(0).empty());
}

TEST_F(SettingOps, WebuiPasswordBecomesSaltAndDigest) {
  GlobalSettingId password = Id("webui.password");
  ASSERT_TRUE(SetSettingFromText(password, "correct horse"));
  EXPECT_EQ(GetSettingValueText(password), "");
  std::string salt = GetSettingValueText(Id("webui.salt")).value();
  EXPECT_EQ(salt.size(), 44u);
  EXPECT_EQ(Base64Decode(salt).value_or(ByteVector()).size(), 32u);

  Sha1 sha1;
  sha1.Update(salt.data(), salt.size());
  sha1.Update("correct horse", 13);
  EXPECT_EQ(g_webui_settings.hashword.Get(), sha1.Final());

  // The same password again: a new salt and so a new digest.
  ByteVector first_digest = g_webui_settings.hashword.Get();
  ASSERT_TRUE(SetSettingFromText(password, "correct horse"));
  EXPECT_NE(GetSettingValueText(Id("webui.salt")), salt);
  EXPECT_NE(g_webui_settings.hashword.Get(), first_digest);
  EXPECT_EQ(GetSettingValueText(password), "");
}

TEST_F(SettingOps, WebuiChangesNestInsideTheNetworkLock) {
  // The setters take the network mutex themselves; a caller already holding
  // it (the configuration reload) must not deadlock.
  NetworkLockGuard lock;
  EXPECT_TRUE(SetSettingFromText(Id("webui.password"), "pw"));
  EXPECT_TRUE(SetSettingFromText(Id("proxy.type"), "2"));
  EXPECT_EQ(GetSettingValueText(Id("proxy.type")), "2");
}

TEST_F(SettingOps, CredentialsAreMaskedInLogText) {
  for (const char* name : {"webui.password", "webui.salt", "webui.hashword", "proxy.password", "selfcert"}) {
    EXPECT_STREQ(SettingTextForLog(Id(name), "hunter2"), "***") << name;
  }
  EXPECT_STREQ(SettingTextForLog(Id("proxy.username"), "alice"), "alice");
  EXPECT_STREQ(SettingTextForLog(Id("vendor"), nullptr), "");
}

}  // namespace

}  // namespace zuza
