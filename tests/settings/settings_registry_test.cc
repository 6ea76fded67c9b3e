#include "settings/settings_registry.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "codec/benc_dict.h"
#include "codec/benc_list.h"
#include "settings/setting_ids.h"
#include "settings/transfer_settings.h"
#include "settings/typed_val.h"
#include "support/capture_log.h"
#include "support/fixtures.h"

namespace zuza {

namespace {

using TS = TransferSettings;

// One row of the fixture: "| id | `key` | kind | default | classes |".
struct Row {
  size_t id;
  std::string key;
  std::string kind;
  std::string value;
  uint32_t classes;
};

std::string Trim(const std::string& text) {
  size_t begin = text.find_first_not_of(' ');
  size_t end = text.find_last_not_of(' ');
  return begin == std::string::npos ? "" : text.substr(begin, end - begin + 1);
}

std::vector<Row> ReadRows() {
  std::vector<Row> rows;
  std::istringstream lines(ReadFixture("settings/registration_table.txt"));
  std::string line;
  while (std::getline(lines, line)) {
    if (line.empty() || line[0] != '|') continue;
    std::vector<std::string> cells;
    std::istringstream parts(line.substr(1));
    std::string cell;
    while (std::getline(parts, cell, '|')) cells.push_back(Trim(cell));
    if (cells.size() < 5) continue;
    std::string key = cells[1];
    if (key.size() >= 2 && key.front() == '`' && key.back() == '`') key = key.substr(1, key.size() - 2);
    rows.push_back(Row{std::stoul(cells[0]), key, cells[2], cells[3],
                       static_cast<uint32_t>(std::stoul(cells[4], nullptr, 16))});
  }
  return rows;
}

// A value in the fixture's words: its kind and its value as the table writes it.
class Describe : public TS::IVisitor {
 public:
  std::string kind;
  std::string text;
  double number = 0;

  void Visit(const TS::TypedVal<std::string>& v) override { Set("text", "\"" + v.Get() + "\""); }
  void Visit(const TS::TypedVal<bool>& v) override { Set("bool", v.Get() ? "true" : "false"); }
  void Visit(const TS::TypedVal<int32_t>& v) override { Set("int", std::to_string(v.Get())); }
  void Visit(const TS::TypedVal<double>& v) override {
    Set("double", "");
    number = v.Get();
  }
  void Visit(const TS::TypedVal<TS::TextList>& v) override {
    Set("list of texts", v.Get().empty() ? "empty list" : "non-empty list");
  }
  void Visit(const TS::TypedVal<TS::Duration>& v) override {
    Set("duration", std::to_string(v.Get().count()) + " ms");
  }

 private:
  void Set(const char* k, std::string t) {
    kind = k;
    text = std::move(t);
  }
};

std::shared_ptr<TS> RegisteredRoot() {
  auto root = std::make_shared<TS>(nullptr);
  RegisterSettings(root.get());
  return root;
}

TEST(RegisterSettings, EveryRowOfTheTable) {
  std::vector<Row> rows = ReadRows();
  ASSERT_EQ(rows.size(), TS::kSettingCount);
  auto root = RegisteredRoot();
  for (size_t i = 0; i < rows.size(); ++i) {
    const Row& row = rows[i];
    SCOPED_TRACE(row.key);
    ASSERT_EQ(row.id, i);
    ASSERT_TRUE(root->HasLocalValue(row.id));
    const TS::BaseVal* value = root->Lookup(row.id);
    EXPECT_EQ(value->id(), row.id);
    EXPECT_EQ(value->name(), row.key);
    EXPECT_EQ(value->class_mask(), row.classes);
    EXPECT_FALSE(value->read_only());
    EXPECT_EQ(root->FindIndexByName(row.key.c_str()), static_cast<int>(row.id));
    Describe d;
    value->Accept(d);
    EXPECT_EQ(d.kind, row.kind);
    if (row.kind == "double") {
      EXPECT_EQ(d.number, std::strtod(row.value.c_str(), nullptr));
    } else {
      EXPECT_EQ(d.text, row.value);
    }
  }
}

TEST(RegisterSettings, IdentifiersNameTheirSlots) {
  auto root = RegisteredRoot();
  EXPECT_EQ(root->Lookup(kHistoryMaxEvents)->name(), "history_max_events");
  EXPECT_EQ(kHistoryMaxEvents, 107u);
  EXPECT_EQ(root->Lookup(kConvert83Names)->name(), "convert_8.3_names");
  EXPECT_EQ(root->Lookup(kNetUtp3NagleDelayMax)->name(), "net.utp3.nagle_delay_max");
  EXPECT_EQ(kFolderDefaultsTransferPriority, 157u);
  EXPECT_EQ(root->Lookup(kPushProxyUrl)->name(), "push_proxy_url");
  EXPECT_EQ(kPushProxyUrl, TS::kSettingCount - 1);
}

TEST(RegisterSettings, DefaultsSurviveSave) {
  auto root = RegisteredRoot();
  BencodedDict dict;
  root->SaveToDict(&dict);
  EXPECT_EQ(dict.Size(), TS::kSettingCount);
  EXPECT_EQ(dict.GetString("peer_pending_lowat"), "0.800000");
  EXPECT_EQ(dict.GetString("net.utp3.nagle_delay_max"), "100");
  EXPECT_EQ(dict.GetString("tunnel_protocols"), "utp;utp2;tcp;relay;inproc");
  EXPECT_EQ(dict.GetInt("transfer_job_exact_timestamps", 0), -1);
  EXPECT_EQ(dict.Find("lan_encrypt_data")->type(), kBencBool);
  ASSERT_NE(dict.GetListConst("folder_defaults.limit_peers_to"), nullptr);
  EXPECT_EQ(dict.GetListConst("folder_defaults.limit_peers_to")->Size(), 0u);

  // A registered root loads what it saved without a change.
  auto other = RegisteredRoot();
  uint32_t changed = 0;
  for (const auto& [key, entry] : dict) {
    EXPECT_TRUE(other->SetValue(other->FindIndexByName(key.c_str()), entry, &changed)) << key;
  }
  EXPECT_EQ(changed, 0u);
}

TEST(RegisterSettings, AgainRestoresEveryDefault) {
  auto root = RegisteredRoot();
  ASSERT_TRUE(root->SetByIndex<int32_t>(kHistoryMaxEvents, 5, true));
  ASSERT_TRUE(root->SetString(kPauseIf, "tag=1"));
  RegisterSettings(root.get());
  EXPECT_EQ(root->Get<int32_t>(kHistoryMaxEvents), 1000);
  EXPECT_FALSE(root->Lookup(kHistoryMaxEvents)->read_only());
  EXPECT_EQ(root->Get<std::string>(kPauseIf), "");
}

TEST(RegisterSettings, IntoAStoreWithAParentReportsEveryRow) {
  auto root = RegisteredRoot();
  auto folder = std::make_shared<TS>(root);
  CaptureLog log;
  RegisterSettings(folder.get());
  size_t reports = 0;
  for (const std::string& line : log.Lines()) reports += line.find("assert failed") != std::string::npos;
  EXPECT_EQ(reports, TS::kSettingCount);
  EXPECT_TRUE(folder->HasLocalValue(kPauseIf));  // installed all the same
}

}  // namespace

}  // namespace zuza
