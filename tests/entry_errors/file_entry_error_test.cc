// Kinds, the base error, FileEntryError and RecheckFileEntryError: how they
// follow their entries, merge and describe themselves.

#include "entry_errors/file_entry_error.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "entry_errors/entry_error_tree.h"

namespace zuza {

namespace {

using Kind = FileEntryErrorKind;

Kind KindOf(int32_t n) {
  return static_cast<Kind>(n);
}

TEST(FileEntryErrorKindTest, NamesAndGroups) {
  struct Case {
    int32_t kind;
    const char* name;
    bool silent;
    bool piece;
  };
  const Case cases[] = {
      {-1, "unknown", false, false},
      {0, "ERROR_NO_ERROR", true, false},
      {1, "ERROR_PARENT_CHANGED", false, false},
      {2, "ERROR_FILE_CHANGED", false, false},
      {3, "ERROR_PARENT_REMOVED", false, false},
      {4, "ERROR_FILE_REMOVED", false, false},
      {5, "ERROR_BAD_FILE_HASH", false, false},
      {6, "ERROR_FILE_LOCKED", false, false},
      {7, "ERROR_FIX_SUFFIX_FILE", false, false},
      {8, "unknown", true, false},
      {9, "unknown", true, false},
      {10, "unknown", true, false},
      {11, "ERROR_BAD_PIECE_HASH", false, true},
      {12, "ERROR_INACTIVE_TIMEOUT", false, true},
      {13, "ERROR_WRITE_TO_DISK", false, true},
      {14, "ERROR_RECHECK", false, true},
      {15, "unknown", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    EXPECT_EQ(FileEntryErrorName(KindOf(c.kind)), c.name);
    EXPECT_EQ(IsSilentKind(KindOf(c.kind)), c.silent);
    EXPECT_EQ(IsPieceKind(KindOf(c.kind)), c.piece);
  }
}

using FileEntryErrorTest = EntryErrorTest;

TEST_F(FileEntryErrorTest, DescriptionsNameTheFirstFileCountTheOthersAndListTheCodes) {
  struct Other {
    const char* path;
    int32_t code;
  };
  struct Case {
    int32_t kind;
    int32_t code;
    std::vector<Other> merged;
    std::string expected;  // after the path
  };
  const Case cases[] = {
      {5, 0, {}, ""},
      {5, 13, {}, ", error: 13"},
      {7, 0, {}, " download: problem moving it to its location"},
      {7, 28, {{"b", 0}}, " download and 1 more: problem moving it to its location, error: 28"},
      {9, 0, {}, ""},
      {2, 0, {{"b", 13}, {"c", 28}}, " and 2 more, errors: 13\n28"},
      {2, 0, {{"b", 0}}, " and 1 more"},
      // Bytewise, without repeats.
      {2, 5, {{"b", 13}, {"c", 5}}, " and 2 more, errors: 13\n5"},
  };
  int folder = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    // Each case in a folder of its own.
    std::string dir = std::to_string(folder++);
    Add(dir.c_str(), EntryType::kFolder);
    FileEntryError error(KindOf(c.kind), c.code);
    error.SetEntry(Ref((dir + "/a").c_str()), folder_settings_);
    for (const Other& other : c.merged) {
      FileEntryError merged(KindOf(c.kind), other.code);
      merged.SetEntry(Ref((dir + "/" + other.path).c_str()), folder_settings_);
      ASSERT_TRUE(error.Merge(&merged));
    }
    std::string lead = c.kind == 7 ? "Cannot finish " : "Can't download ";
    EXPECT_EQ(error.GetDescription(), lead + std::string(dir + "/a") + c.expected);
  }
}

TEST_F(FileEntryErrorTest, ConstructionSetsTheCodeText) {
  FileEntryError with_code(Kind::kFileLocked, 11);
  EXPECT_EQ(with_code.kind(), Kind::kFileLocked);
  EXPECT_EQ(with_code.code(), 11);
  EXPECT_EQ(with_code.code_text(), "11");
  FileEntryError only_code(-2);
  EXPECT_EQ(only_code.kind(), Kind::kNoError);
  EXPECT_EQ(only_code.code_text(), "-2");
  EXPECT_EQ(FileEntryError(0).code_text(), "");
  EXPECT_TRUE(only_code.entry().IsNull());
  EXPECT_EQ(only_code.path(), "");
  EXPECT_EQ(only_code.GetDescription(), "Can't download , error: -2");
}

TEST_F(FileEntryErrorTest, SetEntryTakesThePathAndTheFoldersSettings) {
  VavoFileEntryRef a = Ref("a");
  VavoFileEntryRef b = Ref("b");
  FileEntryError error(Kind::kFileChanged, 0);
  error.SetEntry(a, nullptr);
  EXPECT_EQ(error.path(), std::string("a"));
  EXPECT_EQ(error.settings(), nullptr);

  error.SetEntry(b, folder_settings_);
  EXPECT_EQ(error.entry(), b);
  EXPECT_EQ(error.path(), std::string("b"));
  EXPECT_EQ(error.settings(), folder_settings_);

  // The same entry again changes nothing, not even the settings.
  const auto other = std::make_shared<TransferSettings>(root_settings_);
  b.entry->SetNameOnDisk("B");
  error.SetEntry(b, other);
  EXPECT_EQ(error.path(), std::string("b"));
  EXPECT_EQ(error.settings(), folder_settings_);

  error.SetEntry(a, nullptr);
  EXPECT_EQ(error.settings(), folder_settings_) << "kept without settings";
  Replace(b);
  error.SetEntry(b, nullptr);
  EXPECT_EQ(error.path(), "") << "no longer resolves";
}

TEST_F(FileEntryErrorTest, MergeGathersTheFilesAndKeepsItsOwnEntryAndCode) {
  VavoFileEntryRef a = Ref("a");
  VavoFileEntryRef b = Ref("b");
  FileEntryError error(Kind::kFileChanged, 0);
  error.SetEntry(a, folder_settings_);

  FileEntryError from_b(Kind::kFileChanged, 13);
  from_b.SetEntry(b, folder_settings_);
  FileEntryError from_a(Kind::kFileChanged, 0);
  from_a.SetEntry(a, folder_settings_);
  ASSERT_TRUE(from_a.Merge(&from_b));
  ASSERT_TRUE(error.Merge(&from_a));

  FileEntryError::Files expected{{a, {""}}, {b, {"13"}}};
  EXPECT_EQ(error.files(), expected) << "other's own entry with its empty text, then its files";
  EXPECT_EQ(error.entry(), a);
  EXPECT_EQ(error.code(), 0);
  EXPECT_EQ(error.code_text(), "");

  ASSERT_TRUE(error.Merge(&error)) << "folding itself in changes nothing";
  EXPECT_EQ(error.files(), expected);
}

TEST_F(FileEntryErrorTest, MergeRefusesAnotherKindAndChangesNothing) {
  VavoFileEntryRef a = Ref("a");
  FileEntryError error(Kind::kFileChanged, 0);
  error.SetEntry(a, folder_settings_);
  std::string before = error.GetDescription();

  FileEntryError locked(Kind::kFileLocked, 11);
  locked.SetEntry(Ref("b"), folder_settings_);
  RecheckFileEntryError recheck(5, false);
  EXPECT_FALSE(error.Merge(&locked));
  EXPECT_FALSE(error.Merge(&recheck));
  EXPECT_FALSE(error.Merge(nullptr));
  EXPECT_TRUE(error.files().empty());
  EXPECT_EQ(error.GetDescription(), before);

  // Of the same kind but not a FileEntryError: it has no files to give.
  FileEntryError recheck_kind(Kind::kRecheck, 0);
  EXPECT_FALSE(recheck_kind.Merge(&recheck));
  EXPECT_FALSE(recheck_kind.IsSame(&recheck));
  EXPECT_TRUE(recheck_kind.files().empty());
}

TEST_F(FileEntryErrorTest, RecheckErrorsNeverMerge) {
  RecheckFileEntryError error(5, false);
  RecheckFileEntryError same(5, false);
  FileEntryError other(Kind::kRecheck, 5);
  EXPECT_FALSE(error.Merge(&same));
  EXPECT_FALSE(error.Merge(&other));
  EXPECT_FALSE(error.Merge(&error));
}

TEST_F(FileEntryErrorTest, SameErrors) {
  VavoFileEntryRef a = Ref("a");
  VavoFileEntryRef b = Ref("b");
  auto make = [&](Kind kind, const VavoFileEntryRef& entry, int32_t merged_code) {
    auto error = std::make_unique<FileEntryError>(kind, 0);
    error->SetEntry(entry, folder_settings_);
    FileEntryError merged(kind, merged_code);
    merged.SetEntry(b, folder_settings_);
    error->Merge(&merged);
    return error;
  };
  std::unique_ptr<FileEntryError> error = make(Kind::kFileChanged, a, 13);
  EXPECT_TRUE(error->IsSame(make(Kind::kFileChanged, a, 13).get()));
  EXPECT_FALSE(error->IsSame(make(Kind::kFileChanged, a, 28).get())) << "other codes";
  EXPECT_FALSE(error->IsSame(make(Kind::kFileChanged, b, 13).get())) << "another entry";
  EXPECT_FALSE(error->IsSame(make(Kind::kFileLocked, a, 13).get())) << "another kind";
  EXPECT_FALSE(error->IsSame(nullptr));

  // Recheck errors are the same by kind alone.
  RecheckFileEntryError recheck(5, false);
  RecheckFileEntryError elsewhere(28, true);
  elsewhere.SetEntry(b, folder_settings_);
  EXPECT_TRUE(recheck.IsSame(&elsewhere));
  EXPECT_FALSE(recheck.IsSame(error.get()));
  EXPECT_FALSE(recheck.IsSame(nullptr));
}

TEST_F(FileEntryErrorTest, AnErrorAppliesWhileItsEntryIsIncomplete) {
  VavoFileEntry* folder = Add("d", EntryType::kFolder);
  struct Case {
    const char* what;
    const char* path;
    EntryType type;
    void (*change)(VavoFileEntry&);
    bool applies;
  };
  const Case cases[] = {
      {"lacking pieces", "f1", EntryType::kFile, [](VavoFileEntry&) {}, true},
      {"some pieces", "f2", EntryType::kFile, [](VavoFileEntry& e) { e.have_pieces = 3; }, true},
      {"complete", "f3", EntryType::kFile, [](VavoFileEntry& e) { e.have_pieces = 4; }, false},
      {"complete, post-download step pending", "f4", EntryType::kFile,
       [](VavoFileEntry& e) {
         e.have_pieces = 4;
         e.post_download_pending = true;
       },
       true},
      {"deleted", "f5", EntryType::kFile, [](VavoFileEntry& e) { e.state = EntryState::kDeleted; }, false},
      {"replaced", "f6", EntryType::kFile, [](VavoFileEntry& e) { ++e.time; }, false},
      {"empty file", "f7", EntryType::kFile,
       [](VavoFileEntry& e) {
         e.size = 0;
         e.total_pieces = 0;
       },
       false},
      {"no content yet counts no pieces held", "f8", EntryType::kFile,
       [](VavoFileEntry& e) {
         e.size = 0;
         e.have_pieces = 4;
       },
       true},
      {"folder", "g", EntryType::kFolder, [](VavoFileEntry&) {}, false},
      {"in the folder", "d/f", EntryType::kFile, [](VavoFileEntry&) {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    VavoFileEntry* entry = Add(c.path, c.type);
    RecheckFileEntryError error(5, false);
    error.SetEntry(VavoFileEntryRef(entry), folder_settings_);
    c.change(*entry);
    EXPECT_EQ(error.Refresh(), c.applies);
  }

  VavoFileEntry* inside = tree_.FindNode("d/f")->GetData();
  RecheckFileEntryError error(5, false);
  error.SetEntry(VavoFileEntryRef(inside), folder_settings_);
  folder->state = EntryState::kDeleted;
  EXPECT_FALSE(error.Refresh()) << "its folder is gone";
  RecheckFileEntryError no_entry(5, false);
  EXPECT_FALSE(no_entry.Refresh());
}

TEST_F(FileEntryErrorTest, RefreshDropsSettledFilesAndMovesToTheFirstLeft) {
  VavoFileEntryRef a = Ref("a");
  VavoFileEntryRef b = Ref("b");
  VavoFileEntryRef c = Ref("c");
  VavoFileEntryRef d = Ref("d");
  FileEntryError error(Kind::kFileChanged, 0);
  error.SetEntry(a, folder_settings_);
  for (auto [ref, code] : {std::pair{b, 13}, std::pair{c, 28}, std::pair{d, 5}}) {
    FileEntryError merged(Kind::kFileChanged, code);
    merged.SetEntry(ref, folder_settings_);
    merged.Merge(&merged);  // its own entry joins its files
    ASSERT_TRUE(error.Merge(&merged));
  }
  Complete(b);
  Replace(c);

  EXPECT_TRUE(error.Refresh());
  FileEntryError::Files left{{d, {"5"}}};
  EXPECT_EQ(error.files(), left);
  EXPECT_EQ(error.entry(), d);
  EXPECT_EQ(error.path(), std::string("d"));
  EXPECT_EQ(error.code_text(), "5");
  EXPECT_EQ(error.code(), 0) << "the code stays";
  EXPECT_EQ(error.GetDescription(), "Can't download " + std::string("d") + ", error: 5");

  Complete(d);
  EXPECT_FALSE(error.Refresh());
  EXPECT_TRUE(error.files().empty());
  EXPECT_EQ(error.entry(), d) << "left where it was";
}

TEST_F(FileEntryErrorTest, WithoutOtherFilesRefreshLooksAtItsEntry) {
  VavoFileEntryRef a = Ref("a");
  FileEntryError error(Kind::kBadFileHash, 0);
  error.SetEntry(a, folder_settings_);
  EXPECT_TRUE(error.Refresh());
  EXPECT_EQ(error.entry(), a);
  Complete(a);
  EXPECT_FALSE(error.Refresh());
}

TEST_F(FileEntryErrorTest, RecheckDescriptions) {
  struct Case {
    const char* what;
    int32_t code;
    bool use_stored_path;
    bool set_entry;
    bool replaced;
    std::string expected;
  };
  const std::string a_path = std::string("a");
  const Case cases[] = {
      {"with a code", 13, false, true, false, "Can't check file blocks " + a_path + ", error: 13"},
      {"without a code", 0, false, true, false, "Can't check file blocks " + a_path},
      {"entry gone", 13, false, true, true, ""},
      {"entry gone, stored path", 13, true, true, true, "Can't check file blocks " + a_path + ", error: 13"},
      {"no entry", 13, false, false, false, ""},
      {"no stored path", 13, true, false, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    VavoFileEntryRef a = Ref("a");  // a fresh version each time
    RecheckFileEntryError error(c.code, c.use_stored_path);
    EXPECT_EQ(error.kind(), Kind::kRecheck);
    if (c.set_entry) error.SetEntry(a, folder_settings_);
    if (c.replaced) Replace(a);
    EXPECT_EQ(error.GetDescription(), c.expected);
  }
}

}  // namespace

}  // namespace zuza
