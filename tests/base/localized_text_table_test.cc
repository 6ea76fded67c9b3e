#include "base/localized_text_table.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace zuza {

namespace {

class LocalizedTextTableTest : public testing::Test {
 protected:
  void SetUp() override { LocalizedTextTable::BuildDefaultStrings(); }
  void TearDown() override { LocalizedTextTable::BuildDefaultStrings(); }
};

TEST_F(LocalizedTextTableTest, DefaultTextsAreTheEnglishOnesWithTheProductNames) {
  struct Case {
    int row;
    const char* text;
  };
  const Case cases[] = {
      {0, "B"},
      {7,
       "Could not update because it seems like Quorvik Zuza is already running.\r\n\r\n"
       "Please close Quorvik Zuza and try again."},
      {157, "To continue installing Zuza %d.%d.%d, Zuza will now shut down."},
      {254,
       "Quorvik Zuza Service\nTo start Zuza service, go to the Windows Services panel. To access a running "
       "service, open Zuza web interface."},
      // Ends at its first NUL.
      {10, "All files (*.*)"},
      {272, "%dy %dw"},
      {305,
       "Zuza is having trouble generating your certificate. Please check that your user account has "
       "sufficient permissions."},
      // Used by nothing here.
      {12, ""},
      {-1, ""},
      {306, ""},
  };
  for (const Case& c : cases) EXPECT_STREQ(LocalizedTextTable::Get(c.row), c.text) << c.row;
  using namespace std::string_view_literals;
  EXPECT_EQ(LocalizedTextTable::English(10), "All files (*.*)\0*.*\0"sv);
  EXPECT_EQ(LocalizedTextTable::English(7).substr(0, 48), "Could not update because it seems like %APPNAME%");
}

TEST(ReplaceProductNames, InsertedNamesAreNotScannedAgain) {
  struct Case {
    const char* text;
    const char* replaced;
  };
  const Case cases[] = {
      {"%APPNAME%%APPNAME%", "Quorvik ZuzaQuorvik Zuza"},
      {"%APPSHORTNAME% and %APPNAME%", "Zuza and Quorvik Zuza"},
      {"%APP%APPNAME%NAME%", "%APPQuorvik ZuzaNAME%"},
      {"%APPNAME %appname%", "%APPNAME %appname%"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(ReplaceProductNames(c.text), c.replaced) << c.text;
}

// A translation is handed to the format engine with the row's arguments: it
// must ask for exactly those.
TEST_F(LocalizedTextTableTest, TranslationsKeepTheConversionsOfTheirRow) {
  constexpr int kNotSynced = 58;  // "%s in '%s' is not synced: %s"
  constexpr int kPaused = 185;
  struct Case {
    int row;
    const char* translation;
    bool taken;
  };
  const Case cases[] = {
      {kNotSynced, "%s dans '%s' : %s", true},
      {kNotSynced, "100%% %s, '%s', %s", true},
      {kNotSynced, "%s dans '%d' : %s", false},
      {kNotSynced, "'%s' : %s", false},
      {kNotSynced, "%s '%s' %s %s", false},
      {kNotSynced, "%s '%s' %20s", false},
      {kPaused, "En pause", true},
      {kPaused, "Pause 100%", false},
      {kPaused, "Pause %s", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LocalizedTextTable::SetTranslation(c.row, c.translation), c.taken) << c.translation;
    EXPECT_EQ(LocalizedTextTable::Get(c.row),
              c.taken ? std::string(c.translation) : LocalizedTextTable::DefaultText(c.row))
        << c.translation;
  }
}

}  // namespace

}  // namespace zuza
