#include "lang/language_pack.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytevector.h"
#include "base/localized_text_table.h"
#include "codec/data_container.h"
#include "codec/zip_reader.h"
#include "lang/language_line.h"
#include "lang/localization.h"
#include "support/file_checks.h"
#include "support/temp_dir.h"

namespace zuza {

namespace {

// The pack's English lines are the table's English texts, each once: a row
// whose text changed in one place but not the other fails here.
TEST(LanguagePack, TheBuiltInPackHoldsTheTablesEnglishTexts) {
  std::span<const uint8_t> bytes = BuiltInLanguagePack();
  ZipReader pack;
  pack.Open(std::make_shared<MemoryData>(bytes.data(), bytes.size()));
  ASSERT_EQ(pack.GetError(), 0);
  EXPECT_EQ(pack.GetEntryNames(), std::vector<std::string>{"english.txt"});
  ByteVector english;
  ASSERT_TRUE(pack.ReadFile("english.txt", &english));

  std::set<std::string> lines;
  std::string_view cursor(reinterpret_cast<const char*>(english.data()), english.size());
  while (!cursor.empty()) {
    std::string line = ReadLanguageLine(&cursor);
    EXPECT_TRUE(lines.insert(line).second) << "twice: " << line;
  }
  std::set<std::string> texts;
  for (int row = 0; row < LocalizedTextTable::kRowCount; ++row) {
    std::string_view text = LocalizedTextTable::English(row);
    if (!text.empty()) texts.insert(std::string(text));
  }
  EXPECT_EQ(lines, texts);
}

TEST(LanguagePack, WritingReplacesTheFileWithThePack) {
  TempDir dir;
  std::string path = dir.WriteFile("vavo.lng", "an older pack, longer than nothing");
  ASSERT_TRUE(WriteLanguagePack(path));
  std::span<const uint8_t> bytes = BuiltInLanguagePack();
  EXPECT_EQ(ContentsOf(path), std::string(bytes.begin(), bytes.end()));

  LoadLocalization(-1, path);
  ASSERT_EQ(GetLanguageList().size(), 1u);
  EXPECT_EQ(GetLanguageList()[0].name, "English");
  EXPECT_STREQ(LocalizedTextTable::Get(185), "Paused");

  EXPECT_FALSE(WriteLanguagePack(dir.Path("missing/vavo.lng")));
}

}  // namespace

}  // namespace zuza
