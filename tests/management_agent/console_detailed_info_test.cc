// The console's detailed device report: its sections, the local date with
// the zone's whole hours, a folder at its defaults without "sett", and the
// settings that differ from their defaults only.
#include <gtest/gtest.h>

#include <string>

#include "codec/benc_dict.h"
#include "codec/benc_list.h"
#include "management_agent/console_actions_fixture.h"
#include "management_agent/json_dict.h"
#include "manager/manager_fixture.h"
#include "settings/transfer_settings.h"
#include "transfer/vavo_folder.h"
#include "support/scoped_time_zone.h"

namespace zuza {
namespace {

using DetailedInfoTest = ConsoleActionsTest;

TEST_F(DetailedInfoTest, TheReportHoldsItsSectionsAndTheZonesHours) {
  ScopedTimeZone zone("UTC0");
  StartApproved();
  const std::string request = R"({"m":"action","action":"get_detailed_info","token":"d1"})";
  const BencodedDict reply = Ask(request, "d1");
  ASSERT_NE(reply.Find("info"), nullptr) << reply.ToJson();
  const BencodedDict report = InfoOf(reply);
  ASSERT_NE(report.GetListConst("transfers"), nullptr) << report.ToJson();
  EXPECT_NE(report.GetListConst("trackers"), nullptr);
  ASSERT_NE(report.GetDictConst("base"), nullptr);
  ASSERT_NE(report.GetDictConst("settings"), nullptr);
  const BencodedDict& base = *report.GetDictConst("base");
  for (const char* key : {"torrents_count", "peerid", "name", "limits", "cpu", "date"}) {
    EXPECT_NE(base.Find(key), nullptr) << key;
  }
  EXPECT_EQ(base.GetString("peerid").size(), 40u);
  const std::string date = base.GetString("date");
  EXPECT_EQ(date.size(), std::string("2026/12/30 12:00:00 GMT+0").size()) << date;
  EXPECT_EQ(date.substr(date.size() - 6), " GMT+0") << date;

  zone.Set("EST5");
  const std::string west = InfoOf(Ask(R"({"m":"action","action":"get_detailed_info","token":"d2"})", "d2"))
                               .GetDictConst("base")
                               ->GetString("date");
  EXPECT_EQ(west.substr(west.size() - 6), " GMT-5") << west;
}

TEST_F(DetailedInfoTest, AFolderAtItsDefaultsHasNoOwnSettings) {
  StartApproved();
  VavoFolder* added = AddDeviceFolder(*GetVavoManager(), dir_.MakeDirs("share"));
  ASSERT_NE(added, nullptr);
  // A new folder holds one value of its own; without it the folder is at
  // the defaults.
  OnCore([&] {
    TransferSettings& own = *added->GetSettings();
    for (size_t id = 0; id < TransferSettings::kSettingCount; ++id) own.ClearLocalValue(id, false);
  });
  const BencodedDict report = InfoOf(Ask(R"({"m":"action","action":"get_detailed_info","token":"f"})", "f"));
  const BencodedList* transfers = report.GetListConst("transfers");
  ASSERT_NE(transfers, nullptr);
  const BencodedDict* folder = nullptr;
  for (size_t i = 0; i < transfers->Size(); ++i) {
    if (transfers->GetDictConst(i)->GetString("name") == dir_.Path("share")) folder = transfers->GetDictConst(i);
  }
  ASSERT_NE(folder, nullptr) << report.ToJson();
  EXPECT_EQ(folder->GetString("type"), "folder");
  EXPECT_EQ(folder->Find("sett"), nullptr) << folder->ToJson();
  for (const char* key : {"id", "status", "priority", "statistics", "size", "peers"}) {
    EXPECT_NE(folder->Find(key), nullptr) << key;
  }
  // Every setting at its default: nothing listed, not even the int64 and
  // blob settings the settings file always holds.
  EXPECT_EQ(report.GetDictConst("settings")->ToJson(), "{}");
}

}  // namespace
}  // namespace zuza
