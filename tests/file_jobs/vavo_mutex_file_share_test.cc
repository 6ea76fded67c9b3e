// The ID file of a folder in an Azure Files share, a storage with real
// folders that no local call reaches: written into the share's preferences
// folder through the storage, read back from there by each check, and each
// fault found there.

#include "file_jobs/vavo_mutex_file.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "cloud_azure/azure_files_storage_fixture.h"
#include "core/core_lock.h"
#include "settings/settings_registry.h"
#include "settings/transfer_settings.h"
#include "support/azure_files_stand_in.h"
#include "transfer_errors/recording_error_handler.h"

namespace zuza {

namespace {

const ByteVector kShareIdInShare(std::string(20, '\x3C').data(), 20);
constexpr char kFolderInShare[] = "cloud://af/acct/share/f";

class MutexFileInShareTest : public azure_files_test::AzureFilesStorageTest {
 protected:
  void SetUp() override {
    AzureFilesStorageTest::SetUp();
    RegisterSettings(root_.get());
    share_.PutDirectory("f");
    share_.PutDirectory("f/.vavo");
  }

  std::unique_ptr<VavoMutexFile> MakeNew() {
    auto file = std::make_unique<VavoMutexFile>(settings_);
    file->InitNew(kFolderInShare, kShareIdInShare, 0, false, handler_, true);
    return file;
  }
  std::optional<std::string> Id() const {
    const std::optional<AzureFilesStandIn::Node> node = share_.Find("f/.vavo/ID");
    if (!node) return std::nullopt;
    return node->data;
  }

  std::shared_ptr<TransferSettings> root_ = std::make_shared<TransferSettings>(nullptr);
  std::shared_ptr<TransferSettings> settings_ = std::make_shared<TransferSettings>(root_);
  std::shared_ptr<RecordingErrorHandler> handler_ = std::make_shared<RecordingErrorHandler>();
};

TEST_F(MutexFileInShareTest, TheIdFileLivesInTheShareAndEachCheckReadsItThere) {
  CoreLock lock;
  auto file = MakeNew();
  EXPECT_TRUE(file->IsInitialized());
  EXPECT_EQ(file->GetState(), VAVO_ERROR::SE_NO_ERROR);
  EXPECT_EQ(Id(), std::string(20, '\x3C'));
  EXPECT_TRUE(file->Check(true));
  EXPECT_EQ(file->GetState(), VAVO_ERROR::SE_NO_ERROR);

  struct Case {
    const char* what;
    std::optional<std::string> id;  // none: the file is deleted
    VAVO_ERROR code;
  };
  const Case cases[] = {
      {"another share's id", std::string(20, '\x11'), VAVO_ERROR::SE_VAVO_ID_CORRUPTED},
      {"19 bytes", std::string(19, '\x3C'), VAVO_ERROR::SE_VAVO_ID_CORRUPTED},
      {"trailing bytes", std::string(20, '\x3C') + "tail", VAVO_ERROR::SE_NO_ERROR},
      {"ID deleted", std::nullopt, VAVO_ERROR::SE_VAVO_ID_DELETED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    share_.PutFile("f/.vavo/ID", std::string(20, '\x3C'));
    ASSERT_TRUE(file->Check(true));
    if (c.id) {
      share_.PutFile("f/.vavo/ID", *c.id);
    } else {
      ASSERT_TRUE(share_.Remove("f/.vavo/ID"));
    }
    EXPECT_EQ(file->Check(true), c.code == VAVO_ERROR::SE_NO_ERROR);
    EXPECT_EQ(file->GetState(), c.code);
  }

  // A forced write puts the folder's own id back.
  ASSERT_TRUE(file->WriteFile(true));
  EXPECT_EQ(Id(), std::string(20, '\x3C'));
  EXPECT_TRUE(file->Check(true));
  EXPECT_EQ(handler_->Calls().back(), "clear 5");
}

TEST_F(MutexFileInShareTest, AnotherSharesIdFileIsKeptUnlessForced) {
  CoreLock lock;
  share_.PutFile("f/.vavo/ID", "someone else's id...");
  auto file = MakeNew();
  EXPECT_FALSE(file->IsInitialized());
  EXPECT_EQ(file->GetState(), VAVO_ERROR::SE_VAVO_ID_CORRUPTED);
  EXPECT_EQ(Id(), "someone else's id...");

  auto forced = std::make_unique<VavoMutexFile>(settings_);
  forced->InitNew(kFolderInShare, kShareIdInShare, 0, true, handler_, true);
  EXPECT_TRUE(forced->IsInitialized());
  EXPECT_EQ(Id(), std::string(20, '\x3C'));
}

// A removed folder takes its ID file out of the share, a read-only one
// too: the share keeps nothing of the folder's.
TEST_F(MutexFileInShareTest, RemoveDeletesTheIdFileInTheShare) {
  CoreLock lock;
  for (const char* attributes : {"Archive", "ReadOnly | Archive"}) {
    SCOPED_TRACE(attributes);
    auto file = MakeNew();
    ASSERT_TRUE(file->IsInitialized());
    share_.PutFile("f/.vavo/ID", std::string(20, '\x3C'), attributes);
    file->Remove();
    EXPECT_EQ(Id(), std::nullopt);
  }
}

}  // namespace

}  // namespace zuza
