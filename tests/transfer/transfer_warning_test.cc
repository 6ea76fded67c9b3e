#include "transfer/transfer_warning.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "codec/benc_dict.h"
#include "codec/benc_list.h"
#include "support/capture_log.h"
#include "transfer/saved_entry.h"
#include "transfer/transfer_error_factory.h"
#include "transfer/transfer_warning_no_source.h"
#include "transfer_errors/transfer_error.h"

namespace zuza {

namespace {

using Paths = std::vector<std::string>;

struct FilesKind {
  WarningType type;
  std::function<std::shared_ptr<TransferWarningFiles>()> make;
};

const std::vector<FilesKind>& FilesKinds() {
  static const std::vector<FilesKind> kinds = {
      {WarningType::kConflict, [] { return std::make_shared<TransferWarningConflict>(); }},
      {WarningType::kFileLocked, [] { return std::make_shared<TransferWarningFileLocked>(); }},
      {WarningType::kFileModified, [] { return std::make_shared<TransferWarningFileModified>(); }},
      {WarningType::kWriteACL, [] { return std::make_shared<TransferWarningWriteACL>(); }},
      {WarningType::kReadACL, [] { return std::make_shared<TransferWarningReadACL>(); }},
      {WarningType::kSetModificationTime,
       [] { return std::make_shared<TransferWarningSetModificationTIme>(); }},
      {WarningType::kInvalidFileName, [] { return std::make_shared<TransferWarningInvalidFileName>(); }},
      {WarningType::kFilePermissions, [] { return std::make_shared<TransferWarningFilePermissions>(); }},
  };
  return kinds;
}

std::shared_ptr<TransferWarningFiles> AsFiles(const std::shared_ptr<BaseTransferError>& entry) {
  return std::dynamic_pointer_cast<TransferWarningFiles>(entry);
}

using TransferWarningFilesTest = WarningClockTest;

TEST_F(TransferWarningFilesTest, AddsAPathOnceAndStampsOnlyWhenItIsNew) {
  TransferWarningFileLocked warning;
  const int64_t created = Now();
  EXPECT_EQ(warning.GetLastUpdated(), created);
  EXPECT_FALSE(warning.IsValid()) << "no file yet";

  Tick(10);
  warning.AddFile("a/x.txt");
  const int64_t added = Now();
  EXPECT_EQ(warning.GetLastUpdated(), added);
  Tick(10);
  warning.AddFile("a/x.txt");
  EXPECT_EQ(warning.GetFiles(), Paths{"a/x.txt"});
  EXPECT_EQ(warning.GetLastUpdated(), added);

  warning.AddFile("a/X.txt");
  warning.AddFile("b");
  EXPECT_EQ(warning.GetFiles(), (Paths{"a/x.txt", "a/X.txt", "b"})) << "insertion order, bytewise equality";
  EXPECT_EQ(warning.GetCount(), 3u);
  EXPECT_TRUE(warning.HasFile("a/X.txt"));
  EXPECT_FALSE(warning.HasFile("a"));

  Tick(10);
  const int64_t before_remove = warning.GetLastUpdated();
  warning.RemoveFile("a/x.txt");
  warning.RemoveFile("not/listed");
  EXPECT_EQ(warning.GetFiles(), (Paths{"a/X.txt", "b"}));
  EXPECT_EQ(warning.GetLastUpdated(), before_remove);
}

TEST_F(TransferWarningFilesTest, RevalidatesWhileFilesAreListed) {
  TransferWarningFileModified warning;
  EXPECT_EQ(warning.Revalidate(nullptr), Revalidation::kGone);
  warning.AddFile("a");
  EXPECT_EQ(warning.Revalidate(nullptr), Revalidation::kUnchanged);
  EXPECT_TRUE(warning.IsValid());
  warning.RemoveFile("a");
  EXPECT_EQ(warning.Revalidate(nullptr), Revalidation::kGone);
  EXPECT_FALSE(warning.IsValid());
}

TEST_F(TransferWarningFilesTest, EveryKindIsSavedOnlyWhileIgnoredAndComesBack) {
  for (const FilesKind& kind : FilesKinds()) {
    SCOPED_TRACE(static_cast<int>(kind.type));
    std::shared_ptr<TransferWarningFiles> warning = kind.make();
    EXPECT_EQ(warning->GetWarningType(), kind.type);
    EXPECT_EQ(warning->GetType(), BaseError::ErrorType::kWarning);
    EXPECT_FALSE(warning->IsCritical());
    warning->AddFile("a");
    warning->AddFile("dir/b c.txt");
    EXPECT_FALSE(warning->IsPersistent());
    warning->SetIgnored(true);
    EXPECT_TRUE(warning->IsPersistent());

    Tick(100);  // the saved time is kept, not stamped anew
    std::shared_ptr<BaseTransferError> restored = Restore(*warning);
    std::shared_ptr<TransferWarningFiles> files = AsFiles(restored);
    ASSERT_NE(files, nullptr);
    EXPECT_EQ(files->GetWarningType(), kind.type);
    EXPECT_TRUE(files->IsIgnored());
    EXPECT_TRUE(files->IsActive());
    EXPECT_EQ(files->GetLastUpdated(), warning->GetLastUpdated());
    EXPECT_EQ(files->GetFiles(), (Paths{"a", "dir/b c.txt"}));
    // typeid evaluates a polymorphic operand: the objects are named first, so
    // that no call sits inside it.
    const auto& restored_kind = *restored;
    const auto& warning_kind = *warning;
    EXPECT_EQ(typeid(restored_kind), typeid(warning_kind));
  }
}

TEST_F(TransferWarningFilesTest, SavedBytes) {
  clock_.SetWallClockSeconds(1700000000);
  RefreshClockCache();
  TransferWarningFileModified warning;
  warning.AddFile("a");
  warning.AddFile("dir/b.txt");
  warning.SetIgnored(true);
  EXPECT_EQ(SavedBytes(warning),
            "d4:typei2e12:last_updatedi1700000000e12:warning_typei3e7:ignoredi1e5:filesl1:a9:dir/b.txtee");
}

TEST(TransferWarningFactoryTest, RebuildsSavedFileLists) {
  struct Case {
    const char* saved;
    bool rebuilt;
    Paths files;
    bool ignored;
  } cases[] = {
      {"d4:typei2e12:last_updatedi7e12:warning_typei13e7:ignoredi1e5:filesl1:b1:aee", true, {"b", "a"}, true},
      {"d4:typei2e12:last_updatedi7e12:warning_typei2e7:ignoredi5e5:filesl1:aee", true, {"a"}, true},
      {"d4:typei2e12:last_updatedi7e12:warning_typei2e5:filesl1:aee", true, {"a"}, false},
      // An element that is no string is an empty path.
      {"d4:typei2e12:last_updatedi7e12:warning_typei10e7:ignoredi1e5:filesl1:ai5eee", true, {"a", ""}, true},
      // No list, or an empty one: nothing to warn about.
      {"d4:typei2e12:last_updatedi7e12:warning_typei10e7:ignoredi1ee", false, {}, false},
      {"d4:typei2e12:last_updatedi7e12:warning_typei10e7:ignoredi1e5:fileslee", false, {}, false},
      {"d4:typei2e12:last_updatedi7e12:warning_typei10e7:ignoredi1e5:filesi1ee", false, {}, false},
      // No time.
      {"d4:typei2e12:warning_typei10e7:ignoredi1e5:filesl1:aee", false, {}, false},
      // Kinds no recogniser takes: none, unknown, reserved, never saved.
      {"d4:typei2e12:last_updatedi7e7:ignoredi1e5:filesl1:aee", false, {}, false},
      {"d4:typei2e12:last_updatedi7e12:warning_typei6e5:filesl1:aee", false, {}, false},
      {"d4:typei2e12:last_updatedi7e12:warning_typei8e5:filesl1:aee", false, {}, false},
      {"d4:typei2e12:last_updatedi7e12:warning_typei14e5:filesl1:aee", false, {}, false},
      {"d4:typei2e12:last_updatedi7e12:warning_typei15e5:filesl1:aee", false, {}, false},
      // A warning's keys under the error type.
      {"d4:typei1e12:last_updatedi7e12:warning_typei2e5:filesl1:aee", false, {}, false},
  };
  for (const Case& c : cases) {
    std::shared_ptr<BaseTransferError> entry = CreateTransferError(ParseDict(c.saved));
    ASSERT_EQ(entry != nullptr, c.rebuilt) << c.saved;
    if (!entry) continue;
    std::shared_ptr<TransferWarningFiles> files = AsFiles(entry);
    ASSERT_NE(files, nullptr) << c.saved;
    EXPECT_EQ(files->GetFiles(), c.files) << c.saved;
    EXPECT_EQ(files->IsIgnored(), c.ignored) << c.saved;
    EXPECT_EQ(files->GetLastUpdated(), 7) << c.saved;
  }
}

TEST(TransferWarningTest, AnUnknownKindIsAssertedAndInvalid) {
  CaptureLog log;
  TransferWarningReadACL warning(ParseDict("d4:typei2e12:last_updatedi7e12:warning_typei99e5:filesl1:aee"));
  EXPECT_TRUE(log.Contains("assert failed transfer/transfer_warning.cc:"));
  EXPECT_FALSE(warning.IsValid());
}

TEST_F(TransferWarningFilesTest, MergesListsOfTheSameKind) {
  TransferWarningWriteACL mine;
  mine.AddFile("a");
  mine.AddFile("b");
  const int64_t mine_time = Now();
  Tick(5);

  TransferWarningWriteACL same_paths;
  same_paths.AddFile("b");
  EXPECT_TRUE(mine.Merge(&same_paths));
  EXPECT_EQ(mine.GetFiles(), (Paths{"a", "b"}));
  EXPECT_EQ(mine.GetLastUpdated(), mine_time) << "nothing added: the time stays";

  TransferWarningWriteACL empty;
  EXPECT_TRUE(mine.Merge(&empty)) << "an invalid one is absorbed";
  EXPECT_EQ(mine.GetFiles(), (Paths{"a", "b"}));

  TransferWarningWriteACL newer;
  newer.AddFile("d");
  newer.AddFile("a");
  newer.AddFile("c");
  EXPECT_TRUE(mine.Merge(&newer));
  EXPECT_EQ(mine.GetFiles(), (Paths{"a", "b", "d", "c"}));
  EXPECT_EQ(mine.GetLastUpdated(), newer.GetLastUpdated());

  TransferWarningWriteACL older;
  older.AddFile("e");
  older.SetLastUpdated(mine_time - 100);
  EXPECT_TRUE(mine.Merge(&older));
  EXPECT_TRUE(mine.HasFile("e"));
  EXPECT_EQ(mine.GetLastUpdated(), newer.GetLastUpdated()) << "an older time is not taken";

  TransferWarningReadACL other_kind;
  other_kind.AddFile("f");
  TransferError error(ErrorScope::kPersistent, VAVO_ERROR::SE_FS_NO_FOLDER, "");
  TransferWarningNoSource no_source(1, 1);
  for (const BaseTransferError* other :
       std::vector<const BaseTransferError*>{&other_kind, &error, &no_source, nullptr}) {
    EXPECT_FALSE(mine.Merge(other));
  }
  EXPECT_FALSE(mine.HasFile("f"));
}

TEST(TransferWarningTest, IsTheSameAsAnotherOfItsKind) {
  TransferWarningFileLocked locked;
  TransferWarningFileLocked other_locked;
  other_locked.AddFile("x");
  TransferWarningFileModified modified;
  TransferError error(ErrorScope::kPersistent, VAVO_ERROR::SE_FS_NO_FOLDER, "");
  EXPECT_TRUE(locked.IsSame(&other_locked)) << "whatever the files";
  EXPECT_TRUE(locked.IsSame(&locked));
  EXPECT_FALSE(locked.IsSame(&modified));
  EXPECT_FALSE(locked.IsSame(&error));
  EXPECT_FALSE(error.IsSame(&locked));
  EXPECT_FALSE(locked.IsSame(nullptr));
}

TEST(TransferWarningTest, AsWarningTakesOnlyWarnings) {
  auto warning = std::make_shared<TransferWarningFileLocked>();
  auto error = std::make_shared<TransferError>(ErrorScope::kPersistent, VAVO_ERROR::SE_FS_NO_FOLDER, "");
  EXPECT_EQ(AsWarning(*warning), warning);
  EXPECT_EQ(AsWarning(*error), nullptr);
  EXPECT_EQ(AsError(*warning), nullptr);
  TransferWarningFileLocked unowned;
  EXPECT_EQ(AsWarning(unowned), nullptr);
}

TEST_F(TransferWarningFilesTest, DictionaryAndText) {
  TransferWarningFilePermissions warning;
  warning.AddFile("a");
  warning.AddFile("b/c");
  warning.SetIgnored(true);
  BencodedDict dict;
  warning.ToDict(dict, nullptr, true);
  EXPECT_EQ(dict.ToJson(),
            BencodedDict(ParseDict("d4:typei2e12:last_updatedi" + std::to_string(Now()) +
                                   "e4:sizei2e4:datad5:filesl1:a3:b/cee12:warning_typei13e7:ignoredi1ee"))
                .ToJson());
  BencodedDict without_data;
  warning.ToDict(without_data, nullptr, false);
  EXPECT_EQ(without_data.Find("data"), nullptr);
  EXPECT_EQ(warning.ToString(), "warning=13, ignored=1, active=1");
  warning.SetActive(false);
  warning.SetIgnored(false);
  EXPECT_EQ(warning.ToString(), "warning=13, ignored=0, active=0");
}

}  // namespace

}  // namespace zuza
