#include "entry_errors/transfer_error_file_entry.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "base/localized_text_table.h"
#include "entry_errors/entry_error_tree.h"
#include "entry_errors/file_entry_error.h"
#include "platform/clock_cache.h"
#include "support/fake_clock.h"

namespace zuza {

namespace {

using Kind = FileEntryErrorKind;

class TransferErrorFileEntryTest : public EntryErrorTest {
 protected:
  TransferErrorFileEntryTest() {
    RefreshClockCache();
    LocalizedTextTable::BuildDefaultStrings();
  }

  std::shared_ptr<FileEntryError> ErrorAt(const VavoFileEntryRef& ref, Kind kind = Kind::kFileChanged,
                                          int32_t code = 0) {
    auto error = std::make_shared<FileEntryError>(kind, code);
    error->SetEntry(ref, folder_settings_);
    return error;
  }

  FakeClock clock_;
};

TEST_F(TransferErrorFileEntryTest, AFileDownloadErrorOfScopeSeven) {
  std::shared_ptr<FileEntryError> file_error = ErrorAt(Ref("a.txt"), Kind::kFileLocked, 13);
  TransferErrorFileEntry error(file_error);
  EXPECT_EQ(error.GetScope(), ErrorScope::kFileDownload);
  EXPECT_EQ(error.GetCode(), VAVO_ERROR::SE_FILE_ENTRY);
  EXPECT_EQ(error.GetText(), "");
  EXPECT_EQ(error.GetLastUpdated(), 1700000000);
  EXPECT_TRUE(error.IsValid());
  EXPECT_FALSE(error.IsCritical());
  EXPECT_FALSE(error.IsPersistent());
  EXPECT_EQ(error.GetFileEntryError(), file_error);
  // Both texts are the file-entry error's.
  ASSERT_NE(file_error->GetDescription(), "");
  EXPECT_EQ(error.GetDescription(), file_error->GetDescription());
  EXPECT_EQ(error.GetFullText(), file_error->GetDescription());
}

TEST_F(TransferErrorFileEntryTest, GoneOnceTheFileIsComplete) {
  VavoFileEntryRef ref = Ref("a.txt");
  TransferErrorFileEntry error(ErrorAt(ref));
  EXPECT_EQ(error.Revalidate(nullptr), Revalidation::kUnchanged);
  Complete(ref);
  EXPECT_EQ(error.Revalidate(nullptr), Revalidation::kGone);
}

TEST_F(TransferErrorFileEntryTest, SameAndMergedThroughTheFileEntryErrors) {
  VavoFileEntryRef a = Ref("a.txt");
  VavoFileEntryRef b = Ref("b.txt");
  using Make = std::function<std::shared_ptr<BaseTransferError>()>;
  auto entry = [](std::function<std::shared_ptr<BaseFileEntryError>()> make) -> Make {
    return [make] { return std::make_shared<TransferErrorFileEntry>(make()); };
  };
  const Make changed_a = entry([&] { return ErrorAt(a); });
  struct Case {
    const char* name;
    Make other;
    bool same;
    bool merged;
  } cases[] = {
      {"same file, same kind", changed_a, true, true},
      {"another file", entry([&] { return ErrorAt(b); }), false, true},
      {"another kind", entry([&] { return ErrorAt(a, Kind::kFileRemoved); }), false, false},
      {"a plain error of the same scope and code",
       [] {
         return std::make_shared<TransferError>(ErrorScope::kFileDownload, VAVO_ERROR::SE_FILE_ENTRY, "");
       },
       false, false},
      {"nothing", [] { return nullptr; }, false, false},
  };
  for (const Case& c : cases) {
    std::shared_ptr<BaseTransferError> error = changed_a();
    std::shared_ptr<BaseTransferError> other = c.other();
    EXPECT_EQ(error->IsSame(other.get()), c.same) << c.name;
    EXPECT_EQ(error->Merge(other.get()), c.merged) << c.name;
  }

  // An absorbed file shows in the description; recheck errors never merge.
  TransferErrorFileEntry absorbing(ErrorAt(a));
  TransferErrorFileEntry absorbed(ErrorAt(b));
  const std::string alone = absorbing.GetDescription();
  ASSERT_TRUE(absorbing.Merge(&absorbed));
  EXPECT_NE(absorbing.GetDescription(), alone);
  EXPECT_EQ(absorbing.GetDescription(), absorbing.GetFileEntryError()->GetDescription());

  TransferErrorFileEntry recheck(std::make_shared<RecheckFileEntryError>(0, false));
  TransferErrorFileEntry other_recheck(std::make_shared<RecheckFileEntryError>(0, false));
  EXPECT_TRUE(recheck.IsSame(&other_recheck));
  EXPECT_FALSE(recheck.Merge(&other_recheck));
}

}  // namespace

}  // namespace zuza
