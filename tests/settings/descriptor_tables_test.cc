// The descriptor tables against the rows written out independently in
// tests/fixtures/settings/descriptor_tables.tsv (id, name, type, default,
// classes, check), and the rules every row must keep.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "global_settings_test.h"
#include "netconfig/network_interfaces.h"
#include "netconfig/tracker_mode.h"
#include "netconfig/udp_transport_settings.h"
#include "netconfig/webui_settings.h"
#include "settings/setting_descriptors.h"
#include "settings/setting_ops.h"
#include "settings/setting_validators.h"
#include "settings/settings_values.h"
#include "support/fixtures.h"

namespace zuza {

namespace {

struct ExpectedRow {
  GlobalSettingId id;
  std::string name, type, default_text, classes, check;
};

std::vector<ExpectedRow> ReadExpectedRows() {
  std::vector<ExpectedRow> rows;
  std::istringstream lines(ReadFixture("settings/descriptor_tables.tsv"));
  std::string line;
  while (std::getline(lines, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    ExpectedRow row;
    std::string id;
    std::getline(fields, id, '\t');
    row.id = std::stoi(id);
    std::getline(fields, row.name, '\t');
    std::getline(fields, row.type, '\t');
    std::getline(fields, row.default_text, '\t');
    std::getline(fields, row.classes, '\t');
    std::getline(fields, row.check, '\t');
    rows.push_back(row);
  }
  return rows;
}

std::string TypeName(int type) {
  static const char* const kNames[] = {"text", "int32", "flag", "bool", "blob", "bytes", "int64", "ctext"};
  return type >= 0 && type < 8 ? kNames[type] : "?";
}

std::string CheckName(SettingCheck check) {
  static const std::map<SettingCheck, std::string> kNames = {
      {nullptr, "-"},
      {ValidatePortSetting, "ValidatePortSetting"},
      {ValidateNonNegative, "ValidateNonNegative"},
      {ValidatePositive, "ValidatePositive"},
      {ValidateByteValue, "ValidateByteValue"},
      {ValidateInt32Range, "ValidateInt32Range"},
      {ValidateUpdateRate, "ValidateUpdateRate"},
      {ValidateShareFileTtl, "ValidateShareFileTtl"},
      {ValidateZeroOrOne, "ValidateZeroOrOne"},
      {ValidateProxyType, "ValidateProxyType"},
      {ValidateTrackerMode, "ValidateTrackerMode"},
      {ValidateCongestionName, "ValidateCongestionName"},
      {ValidateBindInterface, "ValidateBindInterface"},
      {ValidateUsername, "ValidateUsername"},
      {ValidateIpRestriction, "ValidateIpRestriction"},
  };
  auto it = kNames.find(check);
  return it == kNames.end() ? "?" : it->second;
}

// The default as the fixture writes it: texts quoted, none for no text.
std::string DefaultColumn(GlobalSettingId id) {
  std::optional<std::string> text = GetSettingDefaultText(id);
  if (!text) return "none";
  int type = GetSettingType(id);
  return type == kSettingText || type == kSettingCText ? "\"" + *text + "\"" : *text;
}

std::string ClassesColumn(uint8_t classes) {
  char text[8];
  snprintf(text, sizeof text, "0x%02X", classes);
  return text;
}

// The value field kind each type must point to.
bool FieldFitsType(const SettingDescriptor& entry) {
  switch (entry.type) {
    case kSettingText:
    case kSettingCText:
      return std::holds_alternative<SettingText*>(entry.value);
    case kSettingInt32:
      return std::holds_alternative<SettingInt32*>(entry.value);
    case kSettingFlag:
    case kSettingBool:
      return std::holds_alternative<SettingByte*>(entry.value);
    case kSettingInt64:
      return std::holds_alternative<SettingInt64*>(entry.value);
    case kSettingBytes:
      return std::holds_alternative<SettingBytes*>(entry.value);
    case kSettingBlob:
      return std::holds_alternative<SettingBlob16*>(entry.value);
  }
  return false;
}

TEST(DescriptorTables, EveryRowAsListed) {
  std::vector<ExpectedRow> expected = ReadExpectedRows();
  ASSERT_EQ(expected.size(), 182u);
  std::span<const SettingTable> tables = GetSettingTables();
  ASSERT_EQ(tables.size(), 3u);
  EXPECT_EQ(tables[0].entries.size(), 164u);
  EXPECT_EQ(tables[1].entries.size(), 10u);
  EXPECT_EQ(tables[2].entries.size(), 8u);
  EXPECT_FALSE(tables[0].network_locked);
  EXPECT_TRUE(tables[1].network_locked);
  EXPECT_TRUE(tables[2].network_locked);

  for (const ExpectedRow& row : expected) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(FindSettingId(row.name.c_str()), row.id);
    const SettingDescriptor* entry = GetSettingEntry(row.id);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->name, row.name);
    EXPECT_EQ(TypeName(entry->type), row.type);
    EXPECT_EQ(DefaultColumn(row.id), row.default_text);
    EXPECT_EQ(ClassesColumn(entry->classes), row.classes);
    EXPECT_EQ(entry->flags(), static_cast<uint32_t>(entry->type | entry->classes));
    EXPECT_EQ(CheckName(entry->check), row.check);
  }
}

TEST(DescriptorTables, EveryRowHasItsOwnFieldOfItsType) {
  std::set<std::string> names;
  std::set<const void*> fields;
  for (const SettingTable& table : GetSettingTables()) {
    for (const SettingDescriptor& entry : table.entries) {
      SCOPED_TRACE(entry.name);
      EXPECT_TRUE(FieldFitsType(entry));
      EXPECT_TRUE(names.insert(entry.name).second) << "name listed twice";
      const void* field = std::visit([](auto* pointer) -> const void* { return pointer; }, entry.value);
      EXPECT_TRUE(fields.insert(field).second) << "field shared with another row";
    }
  }
}

TEST(DescriptorTables, NamesResolveToTableAndIndex) {
  EXPECT_EQ(FindSettingId("install_time"), 0);
  EXPECT_EQ(FindSettingId("theme"), 163);
  EXPECT_EQ(FindSettingId("webui.port"), 65543);
  EXPECT_EQ(FindSettingId("proxy.proxy"), 131072);
  EXPECT_EQ(FindSettingId("proxy.password"), 131079);
  EXPECT_EQ(FindSettingId("no_such_setting"), -1);
  EXPECT_EQ(FindSettingId("WEBUI.PORT"), -1);
  EXPECT_EQ(FindSettingId("webui.port "), -1);
  EXPECT_EQ(FindSettingId(""), -1);
  EXPECT_EQ(FindSettingId(nullptr), -1);
  EXPECT_EQ(GetSettingEntry(164), nullptr);
  EXPECT_EQ(GetSettingEntry(3 << 16), nullptr);
  EXPECT_EQ(GetSettingEntry(-1), nullptr);
}

using DescriptorDefaults = GlobalSettingsTest;

TEST_F(DescriptorDefaults, ResetGivesEveryDefault) {
  for (const SettingTable& table : GetSettingTables()) {
    for (const SettingDescriptor& entry : table.entries) {
      GlobalSettingId id = FindSettingId(entry.name);
      EXPECT_EQ(GetSettingValueText(id), GetSettingDefaultText(id)) << entry.name;
    }
  }
  std::array<uint8_t, 16> zeros{};
  EXPECT_EQ(g_main_settings.main_wnd_location.Get(), zeros);
  EXPECT_TRUE(g_main_settings.peer_id.Get().empty());
  // No default text: the value has none either, unlike an empty default.
  EXPECT_FALSE(g_main_settings.files_default_path.Get().has_value());
  EXPECT_EQ(g_main_settings.folders_storage_path.Get(), std::optional<std::string>(""));
}

TEST_F(DescriptorDefaults, LoggerMaskStartsOutsideWhatItsCheckAccepts) {
  EXPECT_EQ(g_main_settings.logger_mask.load(), -1);
  EXPECT_EQ(ValidateSettingText(Id("logger_mask"), "-1", false), 2);
  EXPECT_EQ(ValidateSettingText(Id("logger_mask"), "255", false), 0);
}

}  // namespace

}  // namespace zuza
