// The folder a request parameter names: a folder id in any base strtoull
// takes, else a share id in hexadecimal digits; and the my-devices record of
// a folder id. Folders are test transfers registered with a made but not
// started manager.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/api_reply.h"
#include "base/bytevector.h"
#include "codec/benc_dict.h"
#include "core/core_lock.h"
#include "identity/managed_key_double.h"
#include "manager/vavo_manager.h"
#include "settings/global_settings_test.h"
#include "transfer/test_transfer.h"

namespace zuza {
namespace {

class ApiFolderParamTest : public GlobalSettingsTest {
 protected:
  // The test body stands in for the core message thread: it holds the core
  // lock, as that thread does for each pass. First, so it is held until
  // everything below has gone.
  CoreLock core_lock_;
  void SetUp() override {
    GlobalSettingsTest::SetUp();
    CreateVavoManager();
    manager_ = GetVavoManager();
    // Folder id, share id.
    Add(16, {0xAA});
    Add(10, {0xBB});
    Add(99, {0x20});
    Add(7, {0x01, 0x23});
  }
  void TearDown() override {
    DestroyVavoManager();
    folders_.clear();
  }

  void Add(uint64_t id, std::vector<uint8_t> share_id) {
    auto folder = std::make_shared<TestTransfer>(
        *manager_->GetRunContext(),
        std::make_shared<ManagedKeyDouble>(ByteVector(share_id.begin(), share_id.end())));
    folder->SetId(id);
    manager_->RegisterVavoFolder(folder);
    folders_.push_back(folder);
  }

  VavoManager* manager_ = nullptr;
  std::vector<std::shared_ptr<TestTransfer>> folders_;
};

TEST_F(ApiFolderParamTest, NumbersAreFolderIdsBeforeHexadecimalShareIds) {
  struct Case {
    std::optional<std::string> text;  // none: no parameter
    uint64_t found;                   // 0: none
  };
  const Case cases[] = {
      {"0x10", 16},
      {"16", 16},
      {"10", 10},
      // No folder 20: the digits are the share id 0x20.
      {"20", 99},
      // Octal 0123 names no folder; the share id 01 23 does.
      {"0123", 7},
      {"123", 0},
      {"aA", 16},
      {"0g", 0},
      {"bb ", 0},
      {"", 0},
      {std::nullopt, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.value_or("(none)"));
    BencodedDict params;
    if (c.text) params.SetStringObj("#fid", *c.text);
    uint64_t folder_id = 0;
    size_t index = 99;
    BaseTransfer* folder = FindApiFolderFromParam(params, "#fid", &index, folder_id);
    if (c.found == 0) {
      EXPECT_EQ(folder, nullptr);
      EXPECT_EQ(folder_id, 0u);
    } else {
      ASSERT_NE(folder, nullptr);
      EXPECT_EQ(folder->GetId(), c.found);
      EXPECT_EQ(folder_id, c.found);
    }
  }
}

TEST_F(ApiFolderParamTest, WithoutAKeyTheFolderIdHandedInIsLookedUp) {
  BencodedDict params;
  params.SetStringObj("#fid", "16");
  uint64_t folder_id = 10;
  size_t index = 99;
  BaseTransfer* folder = FindApiFolderFromParam(params, "", &index, folder_id);
  ASSERT_NE(folder, nullptr);
  EXPECT_EQ(folder->GetId(), 10u);
  EXPECT_EQ(index, 1u);
  folder_id = 0;
  EXPECT_EQ(FindApiFolderFromParam(params, "", nullptr, folder_id), nullptr);
}

// No my-devices folder exists, so no record is ever found, not even for the
// id of a folder on this device; a number is still read and stored as the
// folder id, anything else leaves the id alone.
TEST_F(ApiFolderParamTest, RecordsOfTheMyDevicesFolderAreNoneWithoutIt) {
  struct Case {
    std::optional<std::string> text;  // none: no parameter
    uint64_t stored;
  };
  const Case cases[] = {
      {"0x10", 16},
      {"16", 16},
      {"020", 16},
      {"10", 10},
      {"aA", 5},
      {"16 ", 5},
      {std::string("16\0", 3), 5},
      {"", 5},
      {std::nullopt, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.value_or("(none)"));
    BencodedDict params;
    if (c.text) params.SetStringObj("#fid", *c.text);
    uint64_t folder_id = 5;
    EXPECT_EQ(FindApiFolderInfoFromParam(params, "#fid", folder_id), nullptr);
    EXPECT_EQ(folder_id, c.stored);
  }
  BencodedDict params;
  params.SetStringObj("#fid", "16");
  uint64_t folder_id = 10;
  EXPECT_EQ(FindApiFolderInfoFromParam(params, "", folder_id), nullptr);
  EXPECT_EQ(folder_id, 10u) << "without a key the parameter is not read";
}

}  // namespace
}  // namespace zuza
