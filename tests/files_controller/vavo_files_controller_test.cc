// The files controller's look-ups of entries by path in its entry tree.

#include "files_controller/vavo_files_controller.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "entries/entry_extra.h"
#include "entries/entry_test_keys.h"
#include "entries/vavo_file_entry.h"
#include "files/path_vector.h"
#include "settings/transfer_settings.h"

namespace zuza {

namespace {

// A folder whose separator is '\', so that '/' is an ordinary name character.
class FilesControllerLookupTest : public ::testing::Test {
 protected:
  FilesControllerLookupTest() {
    Add({"a"}, EntryType::kFolder);
    Add({"a", "b"}, EntryType::kFile);
    Add({"x/y"}, EntryType::kFile);
    Add({"caf\xC3\xA9"}, EntryType::kFile);  // "café", composed
  }

  void Add(std::vector<std::string> components, EntryType type) {
    VavoFileEntry entry;
    entry.type = type;
    entry.GetOrCreateExtra().path = PathVector::FromTokens(components, '\\');
    ASSERT_NE(controller_.GetTree().AddEntry(entry), nullptr);
  }

  // The last component of the found entry's path, or "-" for none.
  static std::string Name(const VavoFileEntry* entry) {
    if (!entry) return "-";
    return entry->GetPathVector().tokens.back();
  }

  VavoFilesController controller_{std::make_shared<TransferSettings>(nullptr), TestHashProvider(), "/data/f",
                                  '\\'};
};

TEST_F(FilesControllerLookupTest, FindEntrySplitsByTheFoldersSeparator) {
  struct Case {
    const char* path;
    const char* found;
  };
  const Case cases[] = {
      {"a", "a"},
      {"a\\b", "b"},
      {"\\a\\\\b\\", "b"},  // empty components are no names
      {"x/y", "x/y"},
      {"a/b", "-"},  // one name, which the folder does not hold
      {"a\\c", "-"},
      {"c\\b", "-"},
      {"a\\b\\c", "-"},
      {"", "-"},  // the root carries no entry
      {"\\", "-"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"cafe\xCC\x81", "-"},  // decomposed: FindEntry takes names as given
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Name(controller_.FindEntry(c.path)), c.found) << c.path;
    if (std::string(c.path).find("\xCC\x81") == std::string::npos) {
      EXPECT_EQ(controller_.LookupEntry(c.path), controller_.FindEntry(c.path)) << c.path;
    }
  }
}

TEST_F(FilesControllerLookupTest, LookupEntryFindsADecomposedName) {
  EXPECT_EQ(Name(controller_.LookupEntry("cafe\xCC\x81")), "caf\xC3\xA9");
  EXPECT_EQ(controller_.LookupEntry("a\\missing"), nullptr);
}

TEST_F(FilesControllerLookupTest, LookupEntryFindsAnItemByItsNameOnDisk) {
  controller_.FindEntry("a")->SetNameOnDisk("a (1)");
  controller_.FindEntry("a\\b")->SetNameOnDisk("b (1)");
  for (const char* path : {"a (1)\\b (1)", "a\\b (1)", "a (1)\\b", "a\\b"}) {
    EXPECT_EQ(Name(controller_.LookupEntry(path)), "b") << path;
  }
  EXPECT_EQ(controller_.FindEntry("a (1)\\b (1)"), nullptr);  // FindEntry takes synchronised names
  EXPECT_EQ(controller_.LookupEntry("a (1)\\c"), nullptr);
}

}  // namespace

}  // namespace zuza
