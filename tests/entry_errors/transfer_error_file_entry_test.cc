#include "entry_errors/transfer_error_file_entry.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/localized_text_table.h"
#include "codec/benc_dict.h"
#include "entry_errors/block_file_entry_error.h"
#include "entry_errors/entry_error_tree.h"
#include "entry_errors/file_entry_error.h"
#include "entry_errors/timeout_torrent_error.h"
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

TEST_F(TransferErrorFileEntryTest, EachKindNamesItsFilesWithTheSystemErrorOfEach) {
  Add("sub", EntryType::kFolder);
  VavoFileEntryRef moved = Ref("sub/moved.txt");
  VavoFileEntryRef absorbed = Ref("sub/absorbed.txt");
  VavoFileEntryRef piece = Ref("piece.bin");
  VavoFileEntryRef slow = Ref("slow.bin");
  VavoFileEntryRef checked = Ref("checked.bin");
  VavoFileEntryRef replaced = Ref("replaced.txt");
  VavoFileEntryRef other = Ref("other.txt");
  const auto pointed = [&](std::shared_ptr<BaseFileEntryError> error, const VavoFileEntryRef& at) {
    error->SetEntry(at, folder_settings_);
    return error;
  };
  std::shared_ptr<FileEntryError> merged = ErrorAt(moved, Kind::kFixSuffixFile, EPERM);
  ASSERT_TRUE(merged->Merge(ErrorAt(absorbed, Kind::kFixSuffixFile, EACCES).get()));
  struct Case {
    const char* name;
    std::shared_ptr<BaseFileEntryError> error;
    ErrorFile file;
    // Entries and what the error says of each; none: not one of its files.
    std::vector<std::pair<VavoFileEntryRef, std::optional<int32_t>>> named;
  };
  const std::vector<Case> cases = {
      {"a file that could not be moved into place, another's merged in",
       merged,
       {"sub/moved.txt", EPERM},
       {{moved, EPERM}, {absorbed, EACCES}, {other, std::nullopt}}},
      {"a piece that could not be written",
       pointed(std::make_shared<WritePieceFileEntryError>(folder_settings_, piece, 2, ENOSPC), piece),
       {"piece.bin", ENOSPC},
       {{piece, ENOSPC}, {other, std::nullopt}}},
      {"a transfer that timed out", pointed(std::make_shared<TimeoutTorrentError>(slow), slow),
       {"slow.bin", 0},
       {{slow, 0}, {other, std::nullopt}}},
      {"a recheck that failed", pointed(std::make_shared<RecheckFileEntryError>(EIO, false), checked),
       {"checked.bin", EIO},
       {{checked, EIO}, {other, std::nullopt}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TransferErrorFileEntry error(c.error);
    const std::optional<ErrorFile> file = error.GetFile();
    ASSERT_TRUE(file.has_value());
    EXPECT_EQ(file->path, c.file.path);
    EXPECT_EQ(file->system_error, c.file.system_error);
    for (const auto& [ref, expected] : c.named) {
      EXPECT_EQ(error.FindFileError(*ref.entry), expected) << ref.entry->GetPath();
    }
  }

  // A file given a new version is no longer the one that failed.
  const TransferErrorFileEntry stale(ErrorAt(replaced, Kind::kFileLocked, EBUSY));
  EXPECT_EQ(stale.FindFileError(*replaced.entry), EBUSY);
  Replace(replaced);
  EXPECT_EQ(stale.FindFileError(*replaced.entry), std::nullopt);
  // An error whose file left the tree before it was pointed at names none.
  EXPECT_EQ(TransferErrorFileEntry(std::make_shared<FileEntryError>(EPERM)).GetFile(), std::nullopt);
}

TEST_F(TransferErrorFileEntryTest, TheUserInterfacesSeeThePathTheCauseAndTheFilesOwnText) {
  Add("sub", EntryType::kFolder);
  const TransferErrorFileEntry error(ErrorAt(Ref("sub/new.txt"), Kind::kFixSuffixFile, EPERM));
  BencodedDict dict;
  error.ToDict(dict, nullptr, /*with_data=*/true);
  const BencodedDict* data = dict.GetDictConst("data");
  ASSERT_NE(data, nullptr);
  // "description" keeps the code's text; "message" is the file's own.
  EXPECT_EQ(data->ToJson(),
            R"({"description":"Can't download file","error":32799,"error_scope":7,)"
            R"("message":"Cannot finish sub/new.txt download: problem moving it to its location, error: 1",)"
            R"("path":"sub/new.txt","system_error":1,"system_error_str":"Operation not permitted"})");
}

}  // namespace

}  // namespace zuza
