#include "transfer_errors/transfer_error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/bytevector.h"
#include "base/localized_text_table.h"
#include "codec/benc_dict.h"
#include "codec/benc_entity.h"
#include "codec/bencoding.h"
#include "codec/vavo_serializer.h"
#include "files/store_refusals.h"
#include "platform/clock_cache.h"
#include "platform/monotonic_clock.h"
#include "support/capture_log.h"
#include "support/fake_clock.h"

namespace zuza {

namespace {

constexpr char kCriticalNoFolder[] =
    "d4:typei1e12:last_updatedi1700000000e11:error_scopei6e5:error15:SE_FS_NO_FOLDER11:description0:"
    "11:is_criticali1ee";

// The saved dictionary of the entry, as the folder state writes it.
std::string Saved(const BaseTransferError& error) {
  VavoSerializer out;
  out.AppendRaw("d");
  error.Serialize(out);
  out.AppendRaw("e");
  ByteVector bytes;
  EXPECT_EQ(out.CopyTo(&bytes), 0);
  return std::string(bytes.begin(), bytes.end());
}

BencEntity Parse(const std::string& bytes) {
  BencEntity value;
  EXPECT_TRUE(ParseBencodedWhole(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &value))
      << bytes;
  return value;
}

class TransferErrorTest : public ::testing::Test {
 protected:
  // Errors made now are stamped 1700000000.
  TransferErrorTest() {
    RefreshClockCache();
    LocalizedTextTable::BuildDefaultStrings();
  }

  FakeClock clock_;
};

TEST_F(TransferErrorTest, MadeValidAndActiveAtTheCachedTime) {
  TransferError error(ErrorScope::kDiskSpace, VAVO_ERROR::SE_FS_NOT_ENOUGH_FREE_SPACE, "x");
  EXPECT_EQ(error.GetType(), BaseError::ErrorType::kError);
  EXPECT_EQ(error.GetLastUpdated(), 1700000000);
  EXPECT_TRUE(error.IsActive());
  EXPECT_FALSE(error.HasExpiry());
  EXPECT_EQ(error.GetActivationDelay(), 0);
  EXPECT_EQ(error.GetCreationTime(), 0);
  EXPECT_TRUE(error.IsValid());
  EXPECT_EQ(error.GetCount(), 1u);
  EXPECT_EQ(error.Revalidate(nullptr), Revalidation::kUnchanged);
  EXPECT_FALSE(error.IsCritical());
  EXPECT_TRUE(TransferCriticalError(ErrorScope::kDiskSpace, VAVO_ERROR::SE_FS_NOT_ENOUGH_FREE_SPACE, "x")
                  .IsCritical());
}

TEST_F(TransferErrorTest, ValidOnlyWithAScopeOfOneToEightAndACode) {
  struct Case {
    uint32_t scope;
    VAVO_ERROR code;
    bool valid;
  } cases[] = {
      {1, VAVO_ERROR::SE_SM_INVALID_SECRET, true}, {8, VAVO_ERROR::SE_STUCK_JOBS_ACTIVITY_ERROR, true},
      {6, VAVO_ERROR::SE_INVALID_ERROR, true},     {6, VAVO_ERROR::SE_NO_ERROR, false},
      {0, VAVO_ERROR::SE_FS_NO_FOLDER, false},     {9, VAVO_ERROR::SE_FS_NO_FOLDER, false},
  };
  for (const Case& c : cases) {
    TransferError error(static_cast<ErrorScope>(c.scope), c.code, "");
    EXPECT_EQ(error.IsValid(), c.valid) << c.scope << " " << static_cast<int>(c.code);
  }
}

TEST_F(TransferErrorTest, InvalidFromItsExpiryOn) {
  TransferError error(ErrorScope::kFolderPath, VAVO_ERROR::SE_FS_NO_FOLDER, "");
  error.SetExpiryTime(GetMonotonicSeconds() + 10);
  EXPECT_TRUE(error.IsValid());
  clock_.AdvanceSeconds(9);
  EXPECT_TRUE(error.IsValid());
  clock_.AdvanceSeconds(1);
  EXPECT_FALSE(error.IsValid());
}

TEST_F(TransferErrorTest, Texts) {
  const std::string space = GetVavoErrorText(VAVO_ERROR::SE_FS_NOT_ENOUGH_FREE_SPACE);
  ASSERT_EQ(space, "Not enough free space on the drive.");
  struct Case {
    std::string text;
    std::string description;
    std::string full;
  } cases[] = {
      {"x", "x", space + " (x)"},
      {"", space, space},
  };
  for (const Case& c : cases) {
    TransferError error(ErrorScope::kDiskSpace, VAVO_ERROR::SE_FS_NOT_ENOUGH_FREE_SPACE, c.text);
    EXPECT_EQ(error.GetDescription(), c.description) << c.text;
    EXPECT_EQ(error.GetFullText(), c.full) << c.text;
  }
  TransferError error(ErrorScope::kDiskSpace, VAVO_ERROR::SE_FS_NOT_ENOUGH_FREE_SPACE, "50% \"full\"");
  error.SetActive(false);
  EXPECT_EQ(error.ToString(), "error=102, scope=3, active=0, description=\"50% \"full\"\"");
}

TEST_F(TransferErrorTest, SameScopeCodeTextAndCriticality) {
  using Make = std::function<std::shared_ptr<TransferError>()>;
  auto plain = [](uint32_t scope, VAVO_ERROR code, std::string text) -> Make {
    return [=] { return std::make_shared<TransferError>(static_cast<ErrorScope>(scope), code, text); };
  };
  auto critical = [](uint32_t scope, VAVO_ERROR code, std::string text) -> Make {
    return
        [=] { return std::make_shared<TransferCriticalError>(static_cast<ErrorScope>(scope), code, text); };
  };
  const VAVO_ERROR no_folder = VAVO_ERROR::SE_FS_NO_FOLDER;
  struct Case {
    const char* name;
    Make self;
    Make other;
    bool same;
  } cases[] = {
      {"equal", plain(5, no_folder, "a"), plain(5, no_folder, "a"), true},
      {"other text", plain(5, no_folder, "a"), plain(5, no_folder, "b"), false},
      {"longer text", plain(5, no_folder, "a"), plain(5, no_folder, std::string("a\0", 2)), false},
      {"other scope", plain(5, no_folder, "a"), plain(6, no_folder, "a"), false},
      {"other code", plain(5, no_folder, "a"), plain(5, VAVO_ERROR::SE_FS_NO_PERMISSIONS, "a"), false},
      {"plain against critical", plain(5, no_folder, "a"), critical(5, no_folder, "a"), true},
      {"critical against plain", critical(5, no_folder, "a"), plain(5, no_folder, "a"), false},
      {"both critical", critical(5, no_folder, "a"), critical(5, no_folder, "a"), true},
      {"critical, other text", critical(5, no_folder, "a"), critical(5, no_folder, "b"), false},
  };
  for (const Case& c : cases) {
    std::shared_ptr<TransferError> self = c.self();
    std::shared_ptr<TransferError> other = c.other();
    EXPECT_EQ(self->IsSame(other.get()), c.same) << c.name;
    // Errors never absorb one another.
    EXPECT_FALSE(self->Merge(other.get())) << c.name;
  }
  TransferCriticalError error(ErrorScope::kFolderPath, no_folder, "");
  EXPECT_TRUE(error.IsSame(&error));
  EXPECT_FALSE(error.IsSame(nullptr));
  // A warning is never the same as an error.
  BencEntity warning =
      Parse("d4:typei2e12:last_updatedi1e11:error_scopei5e5:error15:SE_FS_NO_FOLDER11:description0:e");
  TransferError as_warning(*warning.AsDict());
  EXPECT_FALSE(TransferError(ErrorScope::kFolderPath, no_folder, "").IsSame(&as_warning));
}

TEST_F(TransferErrorTest, SavedInOrderOnlyInScopeSix) {
  TransferCriticalError critical(ErrorScope::kPersistent, VAVO_ERROR::SE_FS_NO_FOLDER, "");
  EXPECT_TRUE(critical.IsPersistent());
  EXPECT_EQ(Saved(critical), kCriticalNoFolder);

  TransferError plain(ErrorScope::kPersistent, VAVO_ERROR::SE_FS_NO_FOLDER, "lost \xc3\xa9");
  EXPECT_TRUE(plain.IsPersistent());
  EXPECT_EQ(Saved(plain),
            "d4:typei1e12:last_updatedi1700000000e11:error_scopei6e5:error15:SE_FS_NO_FOLDER"
            "11:description7:lost \xc3\xa9"
            "e");

  for (uint32_t scope : {1u, 2u, 3u, 4u, 5u, 7u, 8u}) {
    EXPECT_FALSE(
        TransferCriticalError(static_cast<ErrorScope>(scope), VAVO_ERROR::SE_FS_NO_FOLDER, "").IsPersistent())
        << scope;
  }
}

TEST_F(TransferErrorTest, RebuiltFromTheSavedForm) {
  BencEntity saved = Parse(kCriticalNoFolder);
  TransferCriticalError restored(*saved.AsDict());
  EXPECT_TRUE(restored.IsValid());
  EXPECT_TRUE(restored.IsCritical());
  EXPECT_TRUE(restored.IsActive());
  EXPECT_EQ(restored.GetLastUpdated(), 1700000000);
  EXPECT_EQ(restored.GetScope(), ErrorScope::kPersistent);
  EXPECT_EQ(restored.GetCode(), VAVO_ERROR::SE_FS_NO_FOLDER);
  EXPECT_EQ(restored.GetText(), "");
  EXPECT_TRUE(restored.IsSame(
      std::make_shared<TransferCriticalError>(ErrorScope::kPersistent, VAVO_ERROR::SE_FS_NO_FOLDER, "")
          .get()));
  EXPECT_EQ(Saved(restored), kCriticalNoFolder);
}

TEST_F(TransferErrorTest, SavedFieldsOutOfRange) {
  struct Case {
    const char* saved;
    bool valid;
    int32_t code;
    bool asserted;
  } cases[] = {
      {"d4:typei1e12:last_updatedi5e11:error_scopei6e5:error7:SE_NOPEe", true, -1, false},
      {"d4:typei1e12:last_updatedi5e11:error_scopei6ee", true, -1, false},
      {"d4:typei1e12:last_updatedi5e11:error_scopei6e5:error12:SE_NO_ERROR e", true, -1, false},
      {"d4:typei1e12:last_updatedi5e11:error_scopei6e5:error11:SE_NO_ERRORe", false, 0, false},
      {"d4:typei1e11:error_scopei6e5:error15:SE_FS_NO_FOLDERe", false, 100, false},
      {"d4:typei3e12:last_updatedi5e11:error_scopei6e5:error15:SE_FS_NO_FOLDERe", false, 100, true},
      {"d12:last_updatedi5e11:error_scopei6e5:error15:SE_FS_NO_FOLDERe", false, 100, true},
      {"d4:typei1e12:last_updatedi5e11:error_scopei0e5:error15:SE_FS_NO_FOLDERe", false, 100, true},
      {"d4:typei1e12:last_updatedi5e11:error_scopei9e5:error15:SE_FS_NO_FOLDERe", false, 100, true},
  };
  for (const Case& c : cases) {
    CaptureLog log;
    BencEntity saved = Parse(c.saved);
    TransferError restored(*saved.AsDict());
    EXPECT_EQ(restored.IsValid(), c.valid) << c.saved;
    EXPECT_EQ(static_cast<int32_t>(restored.GetCode()), c.code) << c.saved;
    EXPECT_EQ(log.Contains("assert failed"), c.asserted) << c.saved;
  }
  // The restored code of an unknown name shows that code's text.
  BencEntity saved = Parse("d4:typei1e12:last_updatedi5e11:error_scopei6e5:error7:SE_NOPE11:description0:e");
  EXPECT_EQ(TransferError(*saved.AsDict()).GetDescription(), GetVavoErrorText(VAVO_ERROR::SE_INVALID_ERROR));
}

TEST_F(TransferErrorTest, DictionaryForTheUserInterfaces) {
  struct Case {
    std::string text;
    bool with_data;
    std::string json;
  } cases[] = {
      {"x", false, R"({"last_updated":1700000000,"size":1,"type":1})"},
      {"x", true,
       R"({"data":{"description":"x","error":102,"error_scope":3,)"
       R"j("message":"Not enough free space on the drive. (x)"},"last_updated":1700000000,"size":1,"type":1})j"},
      {"", true,
       R"({"data":{"description":"Not enough free space on the drive.","error":102,"error_scope":3,)"
       R"("message":"Not enough free space on the drive."},"last_updated":1700000000,"size":1,"type":1})"},
  };
  for (const Case& c : cases) {
    TransferCriticalError error(ErrorScope::kDiskSpace, VAVO_ERROR::SE_FS_NOT_ENOUGH_FREE_SPACE, c.text);
    BencodedDict dict;
    error.ToDict(dict, nullptr, c.with_data);
    EXPECT_EQ(dict.ToJson(), c.json);
  }
}

// An error about one file, as the kinds about files of the folder are.
class ErrorAboutFile : public TransferError {
 public:
  ErrorAboutFile(std::string path, int32_t system_error)
      : TransferError(ErrorScope::kFileDownload, VAVO_ERROR::SE_FILE_ENTRY, "failed"),
        file_{std::move(path), system_error} {}
  std::optional<ErrorFile> GetFile() const override { return file_; }

 private:
  ErrorFile file_;
};

TEST_F(TransferErrorTest, AnErrorAboutAFileNamesItAndTheSystemsWordsForItsCause) {
  struct Case {
    const char* path;
    int32_t system_error;
    std::string cause;  // what follows "message" in both forms
  } cases[] = {
      {"docs/a.txt", EACCES, R"(,"path":"docs/a.txt","system_error":13,"system_error_str":"Permission denied")"},
      {"no cause known", 0, R"(,"path":"no cause known")"},
      // A store's status is no errno: the cause is what the store answered.
      {"in a store.txt", 405,
       R"(,"path":"in a store.txt","system_error":405,)"
       R"("system_error_str":"the store answered 405 Method Not Allowed to PUT /errors-b/f/in%20a%20store.txt")"},
  };
  // Its request is found by the file's path, though another came later.
  NoteStoreRefusal({"s3", "", "errors-b"}, 405, "PUT /errors-b/f/in%20a%20store.txt", true);
  NoteStoreRefusal({"s3", "", "errors-b"}, 405, "PUT /errors-b/f/later.txt", true);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const ErrorAboutFile error(c.path, c.system_error);
    BencodedDict summary;
    error.WriteSummary(summary);
    EXPECT_EQ(summary.ToJson(), R"j({"error":32799,"message":"Can't download file (failed)")j" + c.cause + "}");
    BencodedDict dict;
    error.ToDict(dict, nullptr, true);
    EXPECT_EQ(dict.ToJson(), R"({"data":{"description":"failed","error":32799,"error_scope":7,)"
                             R"j("message":"Can't download file (failed)")j" +
                                 c.cause + R"(},"last_updated":1700000000,"size":1,"type":1})");
  }
  // An error about the folder as a whole names no file.
  BencodedDict summary;
  TransferError(ErrorScope::kFolderPath, VAVO_ERROR::SE_TOO_MANY_OPEN_FILES, "").WriteSummary(summary);
  EXPECT_EQ(summary.ToJson(), R"({"error":33,"message":"Too many open files"})");
}

TEST_F(TransferErrorTest, AsErrorNeedsAnOwnedError) {
  auto owned =
      std::make_shared<TransferCriticalError>(ErrorScope::kFolderPath, VAVO_ERROR::SE_FS_NO_FOLDER, "");
  std::shared_ptr<BaseTransferError> entry = owned;
  EXPECT_EQ(AsError(*entry), owned);

  TransferError unowned(ErrorScope::kFolderPath, VAVO_ERROR::SE_FS_NO_FOLDER, "");
  EXPECT_EQ(AsError(unowned), nullptr);

  BencEntity warning = Parse("d4:typei2e12:last_updatedi1e11:error_scopei5e5:error15:SE_FS_NO_FOLDERe");
  auto of_type_two = std::make_shared<TransferError>(*warning.AsDict());
  EXPECT_EQ(AsError(*of_type_two), nullptr);
}

}  // namespace

}  // namespace zuza
