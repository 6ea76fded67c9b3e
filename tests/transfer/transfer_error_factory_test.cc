#include "transfer/transfer_error_factory.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "codec/benc_dict.h"
#include "codec/benc_entity.h"
#include "codec/bencoding.h"
#include "support/capture_log.h"
#include "transfer/saved_entry.h"
#include "transfer_errors/transfer_error.h"

namespace zuza {

namespace {

enum class Rebuilt { kNothing, kError, kCritical };

Rebuilt Kind(const std::shared_ptr<BaseTransferError>& entry) {
  if (!entry) return Rebuilt::kNothing;
  return entry->IsCritical() ? Rebuilt::kCritical : Rebuilt::kError;
}

TEST(TransferErrorFactoryTest, RecognisesSavedErrors) {
  struct Case {
    const char* saved;
    Rebuilt rebuilt;
    int32_t code;  // of a rebuilt entry
  } cases[] = {
      {"d4:typei1e12:last_updatedi1700000000e11:error_scopei6e5:error15:SE_FS_NO_FOLDER11:description0:"
       "11:is_criticali1ee",
       Rebuilt::kCritical, 100},
      {"d4:typei1e12:last_updatedi7e11:error_scopei6e5:error15:SE_FS_NO_FOLDER11:description1:xe",
       Rebuilt::kError, 100},
      {"d4:typei1e12:last_updatedi7e11:error_scopei6e5:error15:SE_FS_NO_FOLDER11:is_criticali0ee",
       Rebuilt::kError, 100},
      // An unknown name is kept as SE_INVALID_ERROR, which is a code.
      {"d4:typei1e12:last_updatedi7e11:error_scopei6e5:error7:SE_NOPEe", Rebuilt::kError, -1},
      {"d4:typei1e12:last_updatedi7e11:error_scopei6e11:is_criticali1ee", Rebuilt::kCritical, -1},
      // Declined by every recogniser.
      {"d4:typei1e12:last_updatedi7e5:error15:SE_FS_NO_FOLDERe", Rebuilt::kNothing, 0},
      {"d4:typei2e12:last_updatedi7e11:error_scopei6e5:error15:SE_FS_NO_FOLDERe", Rebuilt::kNothing, 0},
      {"d12:last_updatedi7e11:error_scopei6e5:error15:SE_FS_NO_FOLDERe", Rebuilt::kNothing, 0},
      {"de", Rebuilt::kNothing, 0},
      // Recognised but invalid.
      {"d4:typei1e12:last_updatedi7e11:error_scopei6e5:error11:SE_NO_ERRORe", Rebuilt::kNothing, 0},
      {"d4:typei1e12:last_updatedi7e11:error_scopei0e5:error15:SE_FS_NO_FOLDERe", Rebuilt::kNothing, 0},
      {"d4:typei1e12:last_updatedi7e11:error_scopei9e5:error15:SE_FS_NO_FOLDERe", Rebuilt::kNothing, 0},
      {"d4:typei1e11:error_scopei6e5:error15:SE_FS_NO_FOLDERe", Rebuilt::kNothing, 0},
      {"d4:typei1e12:last_updatedi7e5:error15:SE_FS_NO_FOLDER11:is_criticali1ee", Rebuilt::kNothing, 0},
  };
  for (const Case& c : cases) {
    CaptureLog log;  // out-of-range fields are asserted
    std::shared_ptr<BaseTransferError> entry = CreateTransferError(ParseDict(c.saved));
    EXPECT_EQ(Kind(entry), c.rebuilt) << c.saved;
    if (!entry) continue;
    std::shared_ptr<TransferError> error = AsError(*entry);
    ASSERT_NE(error, nullptr) << c.saved;
    EXPECT_TRUE(error->IsValid()) << c.saved;
    EXPECT_EQ(static_cast<int32_t>(error->GetCode()), c.code) << c.saved;
  }
}

TEST(TransferErrorFactoryTest, CriticalMayBeATrueValue) {
  BencodedDict saved = ParseDict("d4:typei1e12:last_updatedi7e11:error_scopei6e5:error15:SE_FS_NO_FOLDERe");
  saved.SetBool("is_critical", true);
  EXPECT_EQ(Kind(CreateTransferError(saved)), Rebuilt::kCritical);
}

}  // namespace

}  // namespace zuza
