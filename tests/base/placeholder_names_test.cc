#include "base/placeholder_names.h"

#include <gtest/gtest.h>

#include <string>

namespace zuza {

namespace {

TEST(PlaceholderNames, SuffixIsRecognisedOnlyAfterAName) {
  EXPECT_EQ(GetPlaceholderSuffix(), ".zelv");
  EXPECT_EQ(GetPlaceholderExtensions(), std::vector<std::string>{".zelv"});
  struct Case {
    const char* name;
    bool placeholder;
    const char* stripped;
  };
  const Case cases[] = {
      {"a.zelv", true, "a"},
      {"report.pdf.zelv", true, "report.pdf"},
      {"/folder/report.pdf.zelv", true, "/folder/report.pdf"},
      {".zelv", false, ".zelv"},
      {"a.zelvd", false, "a.zelvd"},
      {"report.pdf", false, "report.pdf"},
      {"a.ZELV", false, "a.ZELV"},
      {"a.zelv.zelv", true, "a.zelv"},
      {"", false, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(HasPlaceholderSuffix(c.name), c.placeholder) << c.name;
    EXPECT_EQ(StripPlaceholderSuffix(c.name), c.stripped) << c.name;
  }
}

TEST(PlaceholderNames, FileTypeTableGivesEachKindItsSuffix) {
  const auto& table = GetFileTypePlaceholderMap();
  EXPECT_EQ(table.size(), 54u);
  const std::pair<const char*, const char*> rows[] = {
      {"docx", ".zelvd"},    {"txt", ".zelvd"}, {"pdf", ".zelvf"}, {"numbers", ".zelvs"},
      {"keynote", ".zelvp"}, {"ai", ".zelvi"},  {"svg", ".zelvi"}, {"flac", ".zelva"},
      {"wmv", ".zelvv"},     {"7z", ".zelvz"},  {"ace", ".zelvz"},
  };
  for (const auto& [extension, suffix] : rows) {
    auto found = table.find(extension);
    ASSERT_NE(found, table.end()) << extension;
    EXPECT_EQ(found->second, suffix) << extension;
  }
  for (const char* absent : {"exe", "DOCX", ".docx", "", "zelv"})
    EXPECT_EQ(table.count(absent), 0u) << absent;
  // Bytewise order: digits before letters.
  EXPECT_EQ(table.begin()->first, "7z");
  EXPECT_EQ(&table, &GetFileTypePlaceholderMap());
}

}  // namespace

}  // namespace zuza
