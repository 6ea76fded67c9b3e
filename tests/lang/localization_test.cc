#include "lang/localization.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/localized_text_table.h"
#include "lang/language_id.h"
#include "lang/language_pack_fixture.h"
#include "support/temp_dir.h"

namespace zuza {

namespace {

// Rows the fixture pack's lines match.
constexpr int kCancel = 8;
constexpr int kAllFiles = 10;
constexpr int kUpgrade = 15;
constexpr int kOldConfiguration = 27;
constexpr int kNotSynced = 58;
constexpr int kLanguageCode = 71;
constexpr int kUnknownError = 128;
constexpr int kCancelAgain = 160;
constexpr int kErrors = 178;
constexpr int kPaused = 185;
constexpr int kUpgradeAgain = 188;
constexpr int kShuttingDown = 262;
constexpr int kMinutesSeconds = 269;
// A row the pack has no line for.
constexpr int kKilobytes = 3;

struct Row {
  int row;
  std::string text;
};

const std::vector<Row> kGerman = {
    {kPaused, "Angehalten"},
    // Rows of one English text share its translation.
    {kCancel, "Abbrechen"},
    {kCancelAgain, "Abbrechen"},
    {kUpgrade, "Quorvik Zuza-Aktualisierung"},
    {kUpgradeAgain, "Quorvik Zuza-Aktualisierung"},
    {kErrors, "%d Fehler"},
    {kNotSynced, "%s in '%s' nicht synchronisiert: %s"},
    // "%s Min. %d s" would read a text where a number was passed.
    {kMinutesSeconds, "%dm %ds"},
    {kLanguageCode, "de"},
    {kOldConfiguration, "Ihr System enthält alte Zuza-Konfigurationsdateien.\nEntfernen Sie den Ordner: %s"},
    {kShuttingDown, "Zuza wird beendet. "},
    {kAllFiles, "Alle Dateien (*.*)"},
    {kUnknownError, "Unbekannter Fehler %d"},
    {kKilobytes, "kB"},
};

class LocalizationTest : public testing::Test {
 protected:
  void SetUp() override {
    LocalizedTextTable::BuildDefaultStrings();
    WritePack(pack_, FixturePackEntries());
  }
  void TearDown() override { LocalizedTextTable::BuildDefaultStrings(); }

  static void ExpectRows(const std::vector<Row>& rows, const char* what) {
    for (const Row& row : rows)
      EXPECT_EQ(LocalizedTextTable::Get(row.row), row.text) << what << " row " << row.row;
  }

  static void ExpectEnglish(const char* what) {
    for (int row = 0; row < LocalizedTextTable::kRowCount; ++row)
      ASSERT_EQ(LocalizedTextTable::Get(row), LocalizedTextTable::DefaultText(row)) << what << " row " << row;
  }

  static std::vector<std::string> ListedNames() {
    std::vector<std::string> names;
    for (const LanguageRecord& record : GetLanguageList()) names.push_back(record.name);
    return names;
  }

  TempDir dir_;
  std::string pack_ = dir_.Path("vavo.lng");
};

TEST_F(LocalizationTest, ALanguageReplacesTheRowsItsLinesMatch) {
  LoadLocalization(LanguageCodeToId("de"), pack_);
  ExpectRows(kGerman, "German");
  EXPECT_EQ(GetLanguageCode(), "de");
  EXPECT_EQ(ListedNames(), (std::vector<std::string>{"English", "French", "German"}));
}

TEST_F(LocalizationTest, SwitchingKeepsWhatTheNextLanguageLacksUntilEnglish) {
  LoadLocalization(LanguageCodeToId("de"), pack_);
  LoadLocalization(LanguageCodeToId("fr"), pack_);
  ExpectRows(
      {
          {kPaused, "En pause"},
          {kCancel, "Annuler"},
          {kUpgrade, "Mise à jour de Quorvik Zuza"},
          {kErrors, "%d erreurs"},
          {kNotSynced, "%s dans '%s' n'est pas synchronisé : %s"},
          {kMinutesSeconds, "%dm %ds"},
          {kLanguageCode, "fr"},
          // The French file ends before these lines.
          {kOldConfiguration,
           "Ihr System enthält alte Zuza-Konfigurationsdateien.\nEntfernen Sie den Ordner: %s"},
          {kShuttingDown, "Zuza wird beendet. "},
          {kUnknownError, "Unbekannter Fehler %d"},
      },
      "French after German");

  LoadLocalization(0, pack_);
  ExpectEnglish("English");
  EXPECT_EQ(GetLanguageCode(), "en");
}

TEST_F(LocalizationTest, SettingsWithoutALanguageOfTheirOwnGiveEnglish) {
  // Negative: the system's language, English and the United States here;
  // no record has the id of "enus" or of "en" (English's is 0).
  for (int32_t setting : {-1, 0, LanguageCodeToId("it"), LanguageCodeToId("en")}) {
    LoadLocalization(LanguageCodeToId("de"), pack_);
    LoadLocalization(setting, pack_);
    ExpectEnglish(std::to_string(setting).c_str());
  }
  EXPECT_EQ(GetSystemLanguageIds().primary, LanguageCodeToId("enus"));
  EXPECT_EQ(GetSystemLanguageIds().fallback, LanguageCodeToId("en"));
}

TEST_F(LocalizationTest, APackThatCannotBeReadListsEnglishOnly) {
  dir_.WriteFile("no.lng", "PK but no archive");
  for (const std::string& path : {dir_.Path("missing.lng"), dir_.Path("no.lng")}) {
    LoadLocalization(LanguageCodeToId("de"), pack_);
    LoadLocalization(LanguageCodeToId("de"), path);
    ExpectEnglish(path.c_str());
    EXPECT_EQ(ListedNames(), std::vector<std::string>{"English"}) << path;
  }
}

TEST_F(LocalizationTest, TheListHoldsEveryEntryWithAMarkSortedByName) {
  std::vector<PackEntry> entries = FixturePackEntries();
  entries.push_back({"notes.txt", "no language"});
  entries.push_back({"A language with a rather long display name!xx.txt", "x"});
  WritePack(pack_, entries);
  LoadLocalization(0, pack_);
  const std::vector<LanguageRecord>& list = GetLanguageList();
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[0].name, "A language with a rather long d");
  EXPECT_EQ(list[0].id, LanguageCodeToId("xx"));
  EXPECT_EQ(list[0].file, "A language with a rather long display name!xx.txt");
  EXPECT_EQ(list[1].name, "English");
  EXPECT_EQ(list[1].id, 0);
  EXPECT_EQ(list[1].file, "");
  EXPECT_EQ(list[2].name, "French");
  EXPECT_EQ(list[2].file, "French!fr.txt");
  EXPECT_EQ(list[3].name, "German");
  EXPECT_EQ(list[3].id, LanguageCodeToId("de"));
}

// An entry that is missing or empty, or a pack without its English lines,
// changes nothing: the rows keep the language they had.
TEST_F(LocalizationTest, ALanguageWithoutItsLinesLeavesTheTableAlone) {
  const std::string english = FixturePackEntries()[0].contents;
  const std::vector<PackEntry> packs[] = {
      {{"english.txt", english}, {"Italian!it.txt", ""}},
      {{"Italian!it.txt", "Fermato\n"}},
      {{"english.txt", ""}, {"Italian!it.txt", "Fermato\n"}},
  };
  for (const std::vector<PackEntry>& entries : packs) {
    LoadLocalization(LanguageCodeToId("de"), pack_);
    std::string other = dir_.Path("other.lng");
    WritePack(other, entries);
    LoadLocalization(LanguageCodeToId("it"), other);
    ExpectRows(kGerman, entries.back().name.c_str());
  }
}

}  // namespace

}  // namespace zuza
