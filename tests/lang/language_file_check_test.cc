#include "lang/language_file_check.h"

#include <gtest/gtest.h>

#include <string>

#include "base/localized_text_table.h"
#include "support/file_checks.h"
#include "support/temp_dir.h"

namespace zuza {

namespace {

const char kUnknownHeader[] = "*******\r\nList of unknown strings in the language file:\r\n*******\r\n";
const char kNotFoundHeader[] = "*******\r\nList of strings not found in the language file:\r\n*******\r\n";

class LanguageFileCheckTest : public testing::Test {
 protected:
  void SetUp() override { LocalizedTextTable::BuildDefaultStrings(); }
  void TearDown() override { LocalizedTextTable::BuildDefaultStrings(); }

  TempDir dir_;
  std::string program_ = dir_.Path("zuza");
};

TEST_F(LanguageFileCheckTest, KeyLinesChooseRowsAndTheReportListsTheRest) {
  dir_.WriteFile("zuza.lang.txt",
                 "Paused\n"
                 "Angehalten\n"
                 "Unknown key text\n"
                 // A line that comes out empty: the next line is a key again.
                 "*\n"
                 "Tail space *\n"
                 "ignored\n"
                 "Nul||inside\n"
                 "ignored\n"
                 "Line\\nfeed\\r\n"
                 "ignored\n"
                 "Cancel\n"
                 "?\n"
                 // The same key again takes the next row of that text.
                 "Cancel\n"
                 "Abbrechen\n"
                 "%APPNAME% Upgrade\n"
                 // Taken unchanged, it would be a format of its own.
                 "%APPNAME%-Aktualisierung\n");
  CheckLanguageFile(program_);

  EXPECT_STREQ(LocalizedTextTable::Get(185), "Angehalten");
  EXPECT_STREQ(LocalizedTextTable::Get(8), "Cancel");
  EXPECT_STREQ(LocalizedTextTable::Get(160), "Abbrechen");
  EXPECT_STREQ(LocalizedTextTable::Get(15), "Quorvik Zuza Upgrade");

  std::string report = ContentsOf(program_ + ".log");
  std::string unknown = std::string(kUnknownHeader) +
                        "Unknown key text\r\n"
                        "Tail space *\r\n"
                        "Nul||inside\r\n"
                        "Line\\nfeed\\r\r\n"
                        "\r\n\r\n" +
                        kNotFoundHeader;
  ASSERT_EQ(report.substr(0, unknown.size()), unknown);
  std::string not_found = report.substr(unknown.size());
  // Row 8 kept its English text; rows with a product name in them differ
  // from their English text anyway; row 10 ends at its first NUL.
  EXPECT_EQ(not_found.substr(0, 15), "B\r\nEB\r\nGB\r\nkB\r\n");
  for (const char* listed : {"\nCancel\r\n", "\n\\n\\nPlease press OK to upgrade.\r\n", "\nTB\r\n"})
    EXPECT_NE(not_found.find(listed), std::string::npos) << listed;
  for (const char* absent : {"Paused", "Upgrade\r\n", "All files", "Unknown key"})
    EXPECT_EQ(not_found.find(absent), std::string::npos) << absent;
}

TEST_F(LanguageFileCheckTest, WithoutTheFileNothingHappens) {
  CheckLanguageFile(program_);
  EXPECT_FALSE(EntryExists(program_ + ".log"));
  EXPECT_STREQ(LocalizedTextTable::Get(185), "Paused");
}

}  // namespace

}  // namespace zuza
