#include "core/core_error.h"

#include <gtest/gtest.h>

#include <vector>

#include "codec/benc_dict.h"
#include "codec/benc_list.h"
#include "platform/clock_cache.h"
#include "platform/monotonic_clock.h"
#include "support/fake_clock.h"

namespace zuza {

namespace {

class CoreErrorTest : public ::testing::Test {
 protected:
  CoreErrorTest() { RefreshClockCache(); }

  void Advance(uint64_t seconds) {
    clock_.AdvanceSeconds(seconds);
    RefreshClockCache();
  }

  FakeClock clock_;
};

TEST_F(CoreErrorTest, NewEntryIsPendingWithTheCachedTimeAndItsDelay) {
  auto entry = std::make_shared<CoreError>(VAVO_ERROR::SE_NO_NETWORK, "", 5);
  EXPECT_FALSE(entry->IsActive());
  EXPECT_FALSE(entry->HasExpiry());
  EXPECT_EQ(entry->GetLastUpdated(), CachedWallClockSeconds.load());
  EXPECT_EQ(entry->GetCreationTime(), GetMonotonicSeconds());
  EXPECT_EQ(entry->GetActivationDelay(), 5);
  EXPECT_EQ(entry->GetPriority(), 0);
  EXPECT_TRUE(entry->IsValid());
}

TEST_F(CoreErrorTest, EmptyTextReportsTheCodesStandardText) {
  struct Case {
    const char* text;
    std::string expected;
  };
  const Case cases[] = {
      {"", GetVavoErrorText(VAVO_ERROR::SE_BIND_PORT_BUSY)},
      {"Bind port 4000 is busy", "Bind port 4000 is busy"},
  };
  for (const Case& c : cases) {
    auto entry = std::make_shared<CoreError>(VAVO_ERROR::SE_BIND_PORT_BUSY, c.text, 0);
    EXPECT_EQ(entry->GetText(), c.expected) << c.text;
  }
  EXPECT_EQ(std::make_shared<SettingsFilesError>()->GetText(), "Can't load/save the settings file");
}

TEST_F(CoreErrorTest, ScheduledRemovalEndsValidityAtExpiryUntilCancelled) {
  auto entry = std::make_shared<CoreError>(VAVO_ERROR::SE_NO_NETWORK, "", 5);
  entry->SetExpiryTime(GetMonotonicSeconds() + 10);
  Advance(9);
  EXPECT_TRUE(entry->IsValid());
  Advance(1);
  EXPECT_FALSE(entry->IsValid());
  entry->ClearExpiry();
  EXPECT_TRUE(entry->IsValid());
}

TEST_F(CoreErrorTest, AsErrorAndAsWarningGiveTheObjectOnlyForItsKind) {
  const std::vector<std::shared_ptr<BaseCoreError>> errors = {
      std::make_shared<CoreError>(VAVO_ERROR::SE_NO_NETWORK, "", 5),
      std::make_shared<SettingsFilesError>(),
  };
  for (const auto& entry : errors) {
    EXPECT_EQ(entry->AsError().get(), entry.get());
    EXPECT_EQ(entry->AsWarning(), nullptr);
    EXPECT_FALSE(entry->HasDetails());
  }
  const VAVO_ERROR none[] = {VAVO_ERROR::SE_NO_ERROR};
  const std::vector<std::shared_ptr<BaseCoreError>> warnings = {
      std::make_shared<CoreWarning>(VAVO_ERROR::SE_NO_TRACKER_CONNECTION, "", 30),
      std::make_shared<CoreWarningFreeSpace>(1, 5),
      std::make_shared<CoreWarningMasterFolderError>(none, 5),
  };
  for (const auto& entry : warnings) {
    EXPECT_EQ(entry->AsWarning().get(), entry.get());
    EXPECT_EQ(entry->AsError(), nullptr);
  }
}

TEST_F(CoreErrorTest, FreeSpaceScopeDecidesValidityAndAChangeRefreshesTheTime) {
  auto entry = std::make_shared<CoreWarningFreeSpace>(5, 5);
  EXPECT_EQ(entry->GetScope(), 0);
  EXPECT_FALSE(entry->IsValid());
  const int64_t made = entry->GetLastUpdated();

  Advance(7);
  entry->SetScope(2);
  EXPECT_TRUE(entry->IsValid());
  EXPECT_EQ(entry->GetLastUpdated(), made + 7);

  Advance(3);
  entry->SetScope(2);
  EXPECT_EQ(entry->GetLastUpdated(), made + 7);
  entry->SetScope(4);
  EXPECT_EQ(entry->GetScope(), 2);
  EXPECT_EQ(entry->GetLastUpdated(), made + 7);

  ASSERT_TRUE(entry->HasDetails());
  BencodedDict details;
  entry->FillDetails(details);
  EXPECT_EQ(details.GetInt("scope", -1), 2);
}

TEST_F(CoreErrorTest, ErrorsSetListsDistinctCodesAscendingAndIsInvalidEmpty) {
  const VAVO_ERROR codes[] = {VAVO_ERROR::SE_FS_NOT_ENOUGH_FREE_SPACE,
                              VAVO_ERROR::SE_FS_NOT_ENOUGH_FREE_SPACE,
                              VAVO_ERROR::SE_MISSING_REQUIRED_PARAMETER};
  auto entry = std::make_shared<CoreWarningMasterFolderError>(codes, 5);
  EXPECT_EQ(entry->GetCode(), VAVO_ERROR::SE_MASTER_FOLDER_ERROR);
  EXPECT_TRUE(entry->IsValid());
  BencodedDict details;
  entry->FillDetails(details);
  const BencodedList* errors = details.GetListConst("errors");
  ASSERT_NE(errors, nullptr);
  ASSERT_EQ(errors->Size(), 2u);
  EXPECT_EQ(errors->GetInt(0), 7);
  EXPECT_EQ(errors->GetInt(1), 102);

  entry->SetErrors({});
  EXPECT_FALSE(entry->IsValid());
}

TEST_F(CoreErrorTest, SettingsFilesErrorLivesExactlyWhileANameRemains) {
  auto entry = std::make_shared<SettingsFilesError>();
  EXPECT_EQ(entry->GetCode(), VAVO_ERROR::SE_SETTINGS_NO_ACCESS);
  EXPECT_EQ(entry->GetType(), BaseError::ErrorType::kError);
  EXPECT_EQ(entry->GetActivationDelay(), 5);
  EXPECT_FALSE(entry->IsValid());

  entry->AddFile("vavo.dat");
  entry->AddFile("vavo.dat");
  entry->SetExpiryTime(GetMonotonicSeconds() + 1);
  Advance(2);
  EXPECT_TRUE(entry->IsValid());  // expiry does not end it
  entry->RemoveFile("settings.dat");
  EXPECT_EQ(entry->GetFiles().size(), 1u);
  entry->RemoveFile("vavo.dat");
  EXPECT_FALSE(entry->IsValid());
}

TEST_F(CoreErrorTest, CastByCodeFindsOnlyTheClassThatCarriesTheCode) {
  auto free_space = std::make_shared<CoreWarningFreeSpace>(1, 5);
  const VAVO_ERROR codes[] = {VAVO_ERROR::SE_FS_NOT_ENOUGH_FREE_SPACE};
  std::shared_ptr<BaseCoreError> master = std::make_shared<CoreWarningMasterFolderError>(codes, 5);
  // The code alone is not trusted: a plain warning under code 24 is not a
  // free-space entry.
  std::shared_ptr<BaseCoreError> impostor =
      std::make_shared<CoreWarning>(VAVO_ERROR::SE_RUNNING_OUT_OF_FREE_SPACE, "", 5);

  EXPECT_EQ(ErrorCodeCast<CoreWarningFreeSpace>(free_space), free_space);
  EXPECT_EQ(ErrorCodeCast<CoreWarningFreeSpace>(master), nullptr);
  EXPECT_EQ(ErrorCodeCast<CoreWarningMasterFolderError>(master), master);
  EXPECT_EQ(ErrorCodeCast<CoreWarningFreeSpace>(impostor), nullptr);
  EXPECT_EQ(ErrorCodeCast<CoreWarningFreeSpace>(nullptr), nullptr);
}

}  // namespace

}  // namespace zuza
