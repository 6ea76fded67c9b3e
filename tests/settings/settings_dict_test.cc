#include "settings/settings_dict.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <utility>
#include <vector>

#include "base/log.h"
#include "codec/benc_list.h"
#include "settings/setting_fields.h"
#include "settings_storage_test.h"
#include "support/benc_values.h"
#include "support/capture_log.h"

namespace zuza {

namespace {

// The settings lines are written only when the mask holds 0x8000.
class SettingsDict : public SettingsStorageTest {
 protected:
  void SetUp() override {
    SettingsStorageTest::SetUp();
    SetLogMaskSource(&mask_);
  }
  void TearDown() override {
    SetLogMaskSource(nullptr);
    SettingsStorageTest::TearDown();
  }

  bool Apply(const BencodedDict& dict) { return ApplySettingsDict(dict, &changed_); }

  std::atomic<uint32_t> mask_{0x8000};
  CaptureLog log_;
  bool changed_ = true;
};

BencodedDict With(const char* key, BencEntity value) {
  BencodedDict dict;
  dict.Insert(key, std::move(value));
  return dict;
}

TEST_F(SettingsDict, DumpHoldsTheSettingsOfTheClassesInTheFileForm) {
  ASSERT_TRUE(SetSettingFromText(Id("max_packet_size"), "64"));     // advanced
  ASSERT_TRUE(SetSettingFromText(Id("md_update_interval"), "60"));  // managed
  ASSERT_TRUE(SetSettingFromText(Id("max_dl_rate"), "5"));          // neither
  BencodedDict managed;
  DumpSettingsToDict(&managed, 0xC0);
  EXPECT_EQ(managed.GetInt("max_packet_size"), 64);
  EXPECT_EQ(managed.GetInt("md_update_interval"), 60);
  EXPECT_EQ(managed.Find("max_dl_rate"), nullptr);
  EXPECT_EQ(managed.Find("pex"), nullptr);                // at its default
  EXPECT_EQ(managed.GetInt64("log_size"), 100);           // int64: always
  EXPECT_EQ(managed.Find("check_update_beta"), nullptr);  // not of these classes
  ForEachGlobalSetting([&](GlobalSettingId, const SettingDescriptor& entry) {
    if (managed.Find(entry.name)) {
      EXPECT_NE(entry.classes & 0xC0, 0) << entry.name;
    }
  });

  BencodedDict all;
  DumpSettingsToDict(&all, 0);
  EXPECT_EQ(all.GetInt("max_dl_rate"), 5);
  EXPECT_TRUE(all.Find("check_update_beta"));
}

TEST_F(SettingsDict, TheNonDefaultSaveLeavesOutEverySettingAtItsDefault) {
  // Every setting at its default: not even the int64 settings the file form
  // always holds.
  BencodedDict none;
  SaveNonDefaultSettings(&none, 0xC0);
  EXPECT_EQ(none.Size(), 0u) << none.ToJson();

  ASSERT_TRUE(SetSettingFromText(Id("max_packet_size"), "64"));  // advanced
  ASSERT_TRUE(SetSettingFromText(Id("log_size"), "200"));        // advanced, int64
  ASSERT_TRUE(SetSettingFromText(Id("max_dl_rate"), "5"));       // neither class
  BencodedDict changed;
  SaveNonDefaultSettings(&changed, 0xC0);
  EXPECT_EQ(changed.GetInt("max_packet_size"), 64);
  EXPECT_EQ(changed.GetInt64("log_size"), 200);
  EXPECT_EQ(changed.Size(), 2u) << changed.ToJson();
  // A value already in the dictionary stays.
  BencodedDict kept = With("log_size", IntValue(7));
  SaveNonDefaultSettings(&kept, 0xC0);
  EXPECT_EQ(kept.GetInt("log_size"), 7);
}

TEST_F(SettingsDict, ValuesAreAppliedAsTheirTextForm) {
  struct Case {
    BencEntity value;
    const char* expected;
  };
  const Case cases[] = {
      {IntValue(1), "true"},
      {BencEntity::MakeText("1"), "true"},
      {BoolValue(true), "true"},
      {BencEntity::MakeText("yes"), "false"},
      {BencEntity::MakeText("TRUE"), "false"},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(SetSettingFromText(Id("profiler_enabled"), "false"));
    BencodedDict dict;
    dict.SetCopy("profiler_enabled", c.value);
    EXPECT_TRUE(Apply(dict));
    EXPECT_EQ(Value("profiler_enabled"), c.expected) << c.value.ToJson();
  }
  EXPECT_TRUE(Apply(With("max_packet_size", Int64Value(48))));
  EXPECT_EQ(Value("max_packet_size"), "48");
  // Texts are taken as they are, line breaks and backslashes included.
  EXPECT_TRUE(Apply(With("folders_storage_path", BencEntity::MakeText("C:\\a\nb"))));
  EXPECT_EQ(Value("folders_storage_path"), "C:\\a\nb");
}

TEST_F(SettingsDict, ChangesAreAnnouncedAndLogged) {
  BencodedDict dict;
  dict.SetInt("max_packet_size", 64);
  dict.SetInt("share_file_ttl", 3);  // already so
  EXPECT_TRUE(Apply(dict));
  EXPECT_TRUE(changed_);
  EXPECT_EQ(Events().changed, std::vector<std::string>{"max_packet_size"});
  EXPECT_TRUE(log_.Contains("Settings: changed \"max_packet_size\" from \"32\" to \"64\""));

  Events().changed.clear();
  EXPECT_TRUE(Apply(dict));
  EXPECT_FALSE(changed_);
  EXPECT_TRUE(Events().changed.empty());
}

TEST_F(SettingsDict, FailuresAreReportedAndTheOtherKeysStillApplied) {
  struct Case {
    const char* key;
    BencEntity value;
    const char* line;
  };
  const Case cases[] = {
      {"no.such.setting", IntValue(1), "Settings: invalid option key name: \"no.such.setting\""},
      {"webui.port", IntValue(80), "Settings: can't apply \"webui.port\"=\"80\""},
      {"tracker_mode", BencEntity::MakeText("xyz"), "Settings: can't apply \"tracker_mode\"=\"xyz\""},
      {"max_packet_size", BencodedList(), "Settings: can't apply \"max_packet_size\"=\"\""},
      {"peer_id", BencEntity::MakeText("bytes"), "Settings: can't apply \"peer_id\"=\"bytes\""},
  };
  for (const Case& c : cases) {
    log_.Clear();
    BencodedDict dict;
    dict.SetCopy(c.key, c.value);
    dict.SetInt("pex", 0);
    ASSERT_TRUE(SetSettingFromText(Id("pex"), "true"));
    EXPECT_FALSE(Apply(dict)) << c.key;
    EXPECT_TRUE(log_.Contains(c.line)) << c.line;
    EXPECT_EQ(Value("pex"), "false") << c.key;
    EXPECT_TRUE(changed_) << c.key;
  }
  EXPECT_EQ(Value("webui.port"), "8888");
  EXPECT_EQ(Value("tracker_mode"), "lb");
}

TEST_F(SettingsDict, AReadOnlySettingIsLeftAloneAndNotReset) {
  ASSERT_TRUE(SetSettingFromText(Id("max_packet_size"), "64"));
  ASSERT_TRUE(SetSettingReadOnly("max_packet_size", true));
  EXPECT_TRUE(Apply(With("max_packet_size", IntValue(16))));
  EXPECT_FALSE(changed_);
  EXPECT_EQ(Value("max_packet_size"), "64");
  EXPECT_TRUE(
      log_.Contains("Settings: \"max_packet_size\" is RO, has not been changed from \"64\" to \"16\""));
  EXPECT_TRUE(Apply(BencodedDict()));
  EXPECT_EQ(Value("max_packet_size"), "64");
}

TEST_F(SettingsDict, WhatTheDictionaryLeavesOutGoesBackToItsDefault) {
  ASSERT_TRUE(SetSettingFromText(Id("max_packet_size"), "64"));        // advanced
  ASSERT_TRUE(SetSettingFromText(Id("files_default_path"), "/data"));  // managed, no default text
  ASSERT_TRUE(SetSettingFromText(Id("rate_limit_local_peers"), "1"));  // advanced and changeable
  ASSERT_TRUE(SetSettingFromText(Id("max_dl_rate"), "5"));             // neither class
  ASSERT_TRUE(SetSettingFromText(Id("share_file_ttl"), "30"));

  EXPECT_TRUE(Apply(With("share_file_ttl", IntValue(30))));
  EXPECT_FALSE(changed_);
  EXPECT_TRUE(Events().changed.empty());
  EXPECT_EQ(Value("max_packet_size"), "32");
  EXPECT_EQ(Value("files_default_path"), "");
  EXPECT_EQ(Value("rate_limit_local_peers"), "false");
  EXPECT_EQ(Value("share_file_ttl"), "30");
  EXPECT_EQ(Value("max_dl_rate"), "5");
  EXPECT_TRUE(log_.Contains("Settings: resetting \"max_packet_size\" to default value \"32\""));
  EXPECT_TRUE(log_.Contains("Settings: resetting \"files_default_path\" to default value \"\""));

  // Nothing to reset: no further lines.
  log_.Clear();
  EXPECT_TRUE(Apply(BencodedDict()));
  EXPECT_TRUE(Apply(BencodedDict()));
  EXPECT_FALSE(log_.Contains("resetting \"max_packet_size\""));
}

TEST_F(SettingsDict, CredentialsAreNeverLogged) {
  BencodedDict dict;
  dict.SetString("proxy.password", "hunter2");
  dict.SetString("webui.password", "letmein");
  EXPECT_TRUE(Apply(dict));
  EXPECT_EQ(Value("proxy.password"), "hunter2");
  EXPECT_EQ(Value("webui.password"), "");
  EXPECT_TRUE(log_.Contains("Settings: changed \"proxy.password\" from \"***\" to \"***\""));
  EXPECT_TRUE(log_.Contains("Settings: changed \"webui.password\" from \"***\" to \"***\""));
  ASSERT_TRUE(SetSettingReadOnly("proxy.password", true));
  dict.Remove("webui.password");
  dict.Remove("proxy.password");
  dict.SetString("proxy.password", "swordfish");
  EXPECT_TRUE(Apply(dict));
  for (const std::string& line : log_.Lines()) {
    for (const char* secret : {"hunter2", "letmein", "swordfish"}) {
      EXPECT_EQ(line.find(secret), std::string::npos) << line;
    }
  }
}

TEST_F(SettingsDict, LinesNeedTheSettingsBitsOfTheMask) {
  mask_ = 0x80000000;
  EXPECT_TRUE(Apply(With("max_packet_size", IntValue(64))));
  EXPECT_EQ(Value("max_packet_size"), "64");
  EXPECT_FALSE(log_.Contains("Settings:"));
}

}  // namespace

}  // namespace zuza
