// The folder's user-interface data: its saved form and the read-only check of
// its accessors.

#include "settings/settings_view.h"
#include "transfer/folder_ui_data.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "base/bytevector.h"
#include "codec/bencoding.h"
#include "core/core_lock.h"
#include "core/run_context.h"
#include "identity/unmanaged_folder_key.h"
#include "support/capture_log.h"
#include "transfer/test_transfer.h"

namespace zuza {

namespace {

// A signing (read-write) secret and its read-only form.
constexpr char kReadWriteSecret[] = "DCEMB6JRNGQ5UESKQK5PGK3DTPKAYRD4W";
constexpr char kReadOnlySecret[] = "E7VGNNMS74DBZH3Q2YHNHDM2SD3XW6B7JW7WYMHYPAQS754HHKB22HPQEGQ";

std::string SavedUIData(const FolderUIData& data) {
  VavoSerializer serializer;
  data.Serialize(serializer);
  ByteVector bytes;
  EXPECT_EQ(serializer.CopyTo(&bytes), 0);
  return std::string(bytes.begin(), bytes.end());
}

class FolderUIDataTest : public ::testing::Test {
 protected:
  // The test body stands in for the core message thread: it holds the core
  // lock, as that thread does for each pass. First, so it is held until
  // everything below has gone.
  CoreLock core_lock_;
  std::shared_ptr<FolderKey> read_only_ = UnmanagedFolderKey::Create(kReadOnlySecret);
  TestTransfer folder_{MakeDefaultRunContext(SettingsView(g_main_settings)), read_only_};
};

TEST_F(FolderUIDataTest, SavesTheFlagAsOneKeyDictionary) {
  ASSERT_TRUE(read_only_);
  ASSERT_FALSE(read_only_->CanWrite());
  FolderUIData data(&folder_);
  EXPECT_EQ(SavedUIData(data), "d22:wasRoChangesNotifShowni0ee");
  data.SetRoChangesNotifShown(true);
  EXPECT_EQ(SavedUIData(data), "d22:wasRoChangesNotifShowni1ee");
}

TEST_F(FolderUIDataTest, OnlyASavedOneLoadsAsShown) {
  struct Case {
    const char* saved;
    bool shown;
  };
  const Case cases[] = {
      {"d22:wasRoChangesNotifShowni1ee", true},
      {"d22:wasRoChangesNotifShowni2ee", false},
      {"d22:wasRoChangesNotifShowni0ee", false},
      {"d22:wasRoChangesNotifShowni-1ee", false},
      {"d22:wasRoChangesNotifShowni4294967297ee", false},
      {"d22:wasRoChangesNotifShown1:1e", false},
      {"de", false},
  };
  for (const Case& c : cases) {
    const std::string text = c.saved;
    BencEntity saved;
    ASSERT_TRUE(ParseBencodedWhole(reinterpret_cast<const uint8_t*>(text.data()), text.size(), &saved))
        << c.saved;
    ASSERT_TRUE(saved.AsDict()) << c.saved;
    FolderUIData data(*saved.AsDict(), &folder_);
    EXPECT_EQ(data.WasRoChangesNotifShown(), c.shown) << c.saved;
  }
}

TEST_F(FolderUIDataTest, AccessorsOfAWritableFolderReportAndGoOn) {
  struct Case {
    const char* name;
    std::shared_ptr<FolderKey> key;
    bool reported;
  };
  const Case cases[] = {
      {"read-write", UnmanagedFolderKey::Create(kReadWriteSecret), true},
      {"read-only", read_only_, false},
      {"no key", nullptr, false},
  };
  for (const Case& c : cases) {
    TestTransfer folder(MakeDefaultRunContext(SettingsView(g_main_settings)), c.key);
    FolderUIData data(&folder);
    CaptureLog log;
    data.SetRoChangesNotifShown(true);
    EXPECT_EQ(log.Contains("assert failed"), c.reported) << c.name << ": set";
    log.Clear();
    EXPECT_TRUE(data.WasRoChangesNotifShown()) << c.name;
    EXPECT_EQ(log.Contains("assert failed"), c.reported) << c.name << ": read";
  }
}

}  // namespace

}  // namespace zuza
