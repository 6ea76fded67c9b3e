// Making folders through the manager: requests with a secret, a key, an
// origin folder, a kind, selective sync, and folders from a link read
// already. The folder objects are TestTransfers the manager's maker hands
// out.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/core_listeners.h"
#include "core/core_lock.h"
#include "files/file_ops.h"
#include "identity/folder_link.h"
#include "identity/unmanaged_folder_key.h"
#include "identity/user_identity.h"
#include "identity/vavo_secret.h"
#include "manager/manager_fixture.h"
#include "manager/test_secret.h"
#include "manager/vavo_manager.h"
#include "platform/clock_cache.h"
#include "support/capture_log.h"
#include "support/temp_dir.h"
#include "torrent/test_torrent.h"
#include "torrent/torrent_controller.h"
#include "transfer/folder_create_params.h"
#include "transfer/folder_state.h"
#include "transfer/test_transfer.h"

namespace zuza {

namespace {

// Records the registration and removal notifications as "<what> <path>".
class FolderEvents : public VavoCoreListener {
 public:
  void OnVavoFolderRegistered(BaseTransfer* transfer) override {
    events.push_back("registered " + transfer->GetPath());
  }
  void OnTransferRemoved(BaseTransfer* transfer, bool /*flag*/) override {
    events.push_back("removed " + transfer->GetPath());
  }
  void OnFolderLowDiskSpace(BaseTransfer* transfer) override {
    events.push_back("low " + transfer->GetPath());
  }

  std::vector<std::string> events;
};

// Hands out TestTransfers as folder objects, shaped by the next_* fields.
class FolderMaker {
 public:
  std::shared_ptr<BaseTransfer> Make(int32_t kind, const RunContext& context) {
    auto folder = std::make_shared<TestTransfer>(context);
    folder->SetArchive(next_archive);
    folder->init_error = next_init_error;
    folder->make_directory = next_make_directory;
    kinds.push_back(kind);
    made.push_back(folder);
    return folder;
  }
  TestTransfer& Last() { return *made.back().lock(); }

  bool next_archive = false;
  VAVO_ERROR next_init_error = VAVO_ERROR::SE_NO_ERROR;
  bool next_make_directory = false;
  std::vector<int32_t> kinds;
  std::vector<std::weak_ptr<TestTransfer>> made;
};

class AddFolderTest : public ::testing::Test {
 protected:
  // The test body stands in for the core message thread: it holds the core
  // lock, as that thread does for each pass. First, so it is held until
  // everything below has gone.
  CoreLock core_lock_;
  AddFolderTest() : locale_(setlocale(LC_ALL, nullptr)), saved_wall_clock_(CachedWallClockSeconds.load()) {
    // A folder's errors are stamped with the wall clock; unstamped ones are
    // invalid.
    CachedWallClockSeconds = 1700000000;
    CreateVavoManager();
    manager_ = GetVavoManager();
    manager_->SetFolderObjectMaker(
        [this](int32_t kind, const RunContext& context) { return maker_.Make(kind, context); });
    RegisterCoreListener(CoreListenerEntry(&events_, "FolderEvents"));
  }
  ~AddFolderTest() override {
    UnregisterCoreListener(&events_);
    DestroyVavoManager();
    setlocale(LC_ALL, locale_.c_str());
    CachedWallClockSeconds = saved_wall_clock_;
  }

  FolderCreateParams Request(const std::string& name, const std::string& secret = kSecretA) {
    FolderCreateParams params;
    params.path = dir_.Path(name);
    params.secret = secret;
    return params;
  }

  const std::string locale_;
  const int64_t saved_wall_clock_;
  TempDir dir_;
  VavoManager* manager_ = nullptr;
  FolderMaker maker_;
  FolderEvents events_;
};

TEST_F(AddFolderTest, SecretsAreTrimmedGeneratedAndSetTheMode) {
  // Each row a folder of its own: a share id may be added once.
  auto read_only = [] { return VavoSecret::Create(*VavoSecret::GenerateReadWrite())->GetReadOnlyText(); };
  const std::string first_read_only = read_only();
  const std::string second_read_only = read_only();
  struct Case {
    std::string secret;
    bool prefix_d;
    int32_t mode;
    int32_t expected_mode;
    bool generated;
    char expected_first;
  };
  const Case cases[] = {
      {"", false, 0, 0, true, 'A'},
      {"", true, 0, 0, true, 'D'},
      {*VavoSecret::GenerateReadWrite(), false, 0, 0, false, 'A'},
      {first_read_only, false, 0, 1, false, first_read_only[0]},
      {second_read_only, false, 1, 1, false, second_read_only[0]},
  };
  int n = 0;
  for (const Case& c : cases) {
    FolderCreateParams params = Request("f" + std::to_string(n++), c.secret);
    params.secret_with_prefix_d = c.prefix_d;
    params.mode = c.mode;
    VAVO_ERROR error = VAVO_ERROR::SE_UNKNOWN_ERROR;
    BaseTransfer* folder = manager_->AddFolder(params, &error);
    ASSERT_NE(folder, nullptr) << n << ": " << static_cast<int>(error);
    EXPECT_EQ(error, VAVO_ERROR::SE_NO_ERROR);
    const TestTransfer& made = maker_.Last();
    ASSERT_EQ(made.init_calls.size(), 1u);
    EXPECT_EQ(made.init_calls[0].how, "key");
    EXPECT_EQ(made.init_calls[0].mode, c.expected_mode) << n;
    EXPECT_EQ(made.init_calls[0].secret_generated, c.generated) << n;
    EXPECT_EQ(made.init_calls[0].path, params.path);
    ASSERT_TRUE(folder->GetKey());
    EXPECT_EQ(folder->GetKey()->GetSecret()->GetText()[0], c.expected_first) << n;
    EXPECT_EQ(manager_->GetSyncFolders().back(), folder);
  }
  EXPECT_EQ(manager_->GetSyncFolders().size(), std::size(cases));

  // A request that may not generate one refuses an empty secret, white space
  // included, and makes no folder.
  for (const char* empty : {"", " \t"}) {
    FolderCreateParams no_secret = Request("no-secret", empty);
    no_secret.generate_secret = false;
    VAVO_ERROR error = VAVO_ERROR::SE_NO_ERROR;
    EXPECT_EQ(manager_->AddFolder(no_secret, &error), nullptr);
    EXPECT_EQ(error, VAVO_ERROR::SE_SM_INVALID_SECRET) << "'" << empty << "'";
  }
  EXPECT_EQ(manager_->GetSyncFolders().size(), std::size(cases));

  // A request's secret must parse as given; called directly, the secret is
  // taken without its surrounding white space.
  const std::string read_write = *VavoSecret::GenerateReadWrite();
  FolderCreateParams padded = Request("padded", " \t" + read_write + "\r\n");
  auto object = std::make_shared<TestTransfer>(*manager_->GetRunContext());
  EXPECT_EQ(manager_->InitFolderFromSecret(object, padded, FolderLocation(padded.path)),
            VAVO_ERROR::SE_NO_ERROR);
  ASSERT_TRUE(object->GetKey());
  EXPECT_EQ(object->GetKey()->GetSecret()->GetText(), read_write);
  EXPECT_EQ(padded.key, object->GetKey()) << "the request keeps the key it was given";
}

// Stopping and pausing a folder unload the loaded torrents of its share, and
// only those, through the manager's torrent controller.
TEST_F(AddFolderTest, StopAndPauseUnloadTheTorrentsOfTheFolderShare) {
  struct Case {
    const char* name;
    std::function<void(BaseTransfer&)> act;
  };
  const Case cases[] = {
      {"stop", [](BaseTransfer& folder) { folder.Stop(false); }},
      {"pause", [](BaseTransfer& folder) { folder.Pause(FolderState::kPausedByUser, "by the test"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VAVO_ERROR error = VAVO_ERROR::SE_UNKNOWN_ERROR;
    BaseTransfer* folder = manager_->AddFolder(Request(c.name, ""), &error);
    ASSERT_NE(folder, nullptr) << static_cast<int>(error);
    ASSERT_FALSE(folder->GetShareId().empty());
    TestTorrent* own = nullptr;
    TestTorrent* other = nullptr;
    {
      CoreLock lock;
      for (TestTorrent** slot : {&own, &other}) {
        auto torrent = std::make_unique<TestTorrent>(nullptr);
        torrent->share_id = slot == &own ? folder->GetShareId() : ByteVector(folder->GetShareId().size(), 0x5A);
        torrent->state = BaseTorrentFile::State::kSeed;
        *slot = torrent.get();
        manager_->GetTorrentController().AddTorrent(std::move(torrent));
      }
    }
    c.act(*folder);
    CoreLock lock;
    EXPECT_EQ(own->remove_reasons, std::vector<std::string>{"unload by share id"});
    EXPECT_TRUE(other->remove_reasons.empty());
  }
}

TEST_F(AddFolderTest, RefusedRequestsLeaveNothingBehind) {
  struct Case {
    const char* what;
    FolderCreateParams params;
    VAVO_ERROR init_error;
    VAVO_ERROR expected;
  };
  FolderCreateParams bad_secret = Request("a", "not a secret");
  FolderCreateParams bad_kind = Request("b");
  bad_kind.kind = 2;
  FolderCreateParams not_empty = Request("c");
  FolderCreateParams managed = Request("d", "");
  managed.managed = true;
  FolderCreateParams link = Request("e", "");
  link.link = "https://link.example/#f=shared";
  const Case cases[] = {
      {"secret", bad_secret, VAVO_ERROR::SE_NO_ERROR, VAVO_ERROR::SE_SM_INVALID_SECRET},
      {"kind", bad_kind, VAVO_ERROR::SE_NO_ERROR, VAVO_ERROR::SE_SM_INVALID_FOLDER_TYPE},
      {"init", not_empty, VAVO_ERROR::SE_FS_FOLDER_NOT_EMPTY, VAVO_ERROR::SE_FS_FOLDER_NOT_EMPTY},
      {"identity", managed, VAVO_ERROR::SE_NO_ERROR, VAVO_ERROR::SE_SM_NO_IDENTITY},
      {"link", link, VAVO_ERROR::SE_NO_ERROR, VAVO_ERROR::SE_SM_NO_IDENTITY},
  };
  CaptureLog log;
  for (const Case& c : cases) {
    maker_.next_init_error = c.init_error;
    VAVO_ERROR error = VAVO_ERROR::SE_NO_ERROR;
    EXPECT_EQ(manager_->AddFolder(c.params, &error), nullptr) << c.what;
    EXPECT_EQ(error, c.expected) << c.what;
  }
  EXPECT_TRUE(log.Contains("Warning: CreateManagedFolder called without valid identity"));
  EXPECT_TRUE(manager_->GetTransfers().empty());
  EXPECT_TRUE(events_.events.empty());
  for (const auto& made : maker_.made) EXPECT_TRUE(made.expired()) << "the object was dropped";

  // Without folder objects a folder kind is not available, not unknown.
  manager_->SetFolderObjectMaker(nullptr);
  VAVO_ERROR error = VAVO_ERROR::SE_NO_ERROR;
  EXPECT_EQ(manager_->AddFolder(Request("f"), &error), nullptr);
  EXPECT_EQ(error, VAVO_ERROR::SE_SM_NOT_INITIALIZED);
}

TEST_F(AddFolderTest, SelectiveSyncIsSwitchedOnlyWhenAskedAndAFailureUnregisters) {
  maker_.next_archive = true;
  VAVO_ERROR error = VAVO_ERROR::SE_UNKNOWN_ERROR;
  FolderCreateParams plain = Request("archive");
  BaseTransfer* folder = manager_->AddFolder(plain, &error);
  ASSERT_NE(folder, nullptr) << "an archive folder is no reason to refuse a request that does not switch";
  EXPECT_TRUE(maker_.Last().selective_calls.empty());

  FolderCreateParams selective = Request("archive2", *VavoSecret::GenerateReadWrite());
  selective.selective_sync = true;
  EXPECT_EQ(manager_->AddFolder(selective, &error), nullptr);
  EXPECT_EQ(error, VAVO_ERROR::SE_OPERATION_DENIED);
  EXPECT_TRUE(maker_.made.back().expired());
  EXPECT_EQ(manager_->GetTransfers().size(), 1u);
  const std::string path = selective.path;
  EXPECT_EQ(events_.events,
            (std::vector<std::string>{"registered " + plain.path, "registered " + path, "removed " + path}))
      << "the listeners that saw it registered hear of its removal";

  maker_.next_archive = false;
  FolderCreateParams wanted = Request("plain", *VavoSecret::GenerateReadWrite());
  wanted.selective_sync = true;
  ASSERT_NE(manager_->AddFolder(wanted, &error), nullptr);
  EXPECT_EQ(maker_.Last().selective_calls, std::vector<bool>{true});
}

TEST_F(AddFolderTest, AnInProcessCopyHasAKeyOfItsOwnAndStaysOutOfShareIdLookups) {
  VAVO_ERROR error = VAVO_ERROR::SE_UNKNOWN_ERROR;
  FolderCreateParams first = Request("origin");
  first.kind = 3;
  first.job_text = "job";
  first.display_text = "shown";
  BaseTransfer* origin = manager_->AddFolder(first, &error);
  ASSERT_NE(origin, nullptr);
  EXPECT_EQ(maker_.kinds, std::vector<int32_t>{3});
  EXPECT_EQ(origin->GetFolderType(), 3);
  EXPECT_EQ(maker_.Last().job_text, "job");
  EXPECT_EQ(origin->GetDisplayText(), "shown");

  FolderCreateParams duplicate = Request("again");
  EXPECT_EQ(manager_->AddFolder(duplicate, &error), nullptr);
  EXPECT_EQ(error, VAVO_ERROR::SE_SM_DUPLICATE_FOLDER);

  FolderCreateParams copy_request;
  copy_request.path = dir_.Path("copy");
  copy_request.origin_folder = origin;
  BaseTransfer* copy = manager_->AddFolder(copy_request, &error);
  ASSERT_NE(copy, nullptr) << static_cast<int>(error);
  EXPECT_TRUE(copy->IsInProcessCopy());
  ASSERT_TRUE(copy->GetKey());
  EXPECT_NE(copy->GetKey(), origin->GetKey());
  EXPECT_EQ(copy->GetShareId(), origin->GetShareId());
  EXPECT_TRUE(copy->GetKey()->GetPeerId().IsSet());
  EXPECT_EQ(manager_->FindFolderByShareId(origin->GetShareId()), origin);

  EXPECT_EQ(manager_->RemoveFolderWithCopies(origin, false, false),
            (std::vector<std::string>{dir_.Path("origin"), dir_.Path("copy")}));
  EXPECT_TRUE(manager_->GetTransfers().empty());
}

// The link path needs a user identity, which the manager loads with its
// state.
class LinkFolderTest : public VavoManagerTest {
 protected:
  void SetUp() override {
    VavoManagerTest::SetUp();
    // A folder's errors are stamped with the wall clock.
    CachedWallClockSeconds = 1700000000;
    BencodedDict identity;
    ASSERT_TRUE(UserIdentity::Generate("me")->ToDict(&identity));
    dir_.WriteFile("vavo.dat", StateFile(VavoManager::kStateVersion, nullptr, 0, &identity));
    if (IsSkipped()) return;
    manager_ = StartManager();
    ASSERT_TRUE(manager_->GetUserIdentity());
    manager_->SetFolderObjectMaker(
        [this](int32_t kind, const RunContext& context) { return maker_.Make(kind, context); });
    RegisterCoreListener(CoreListenerEntry(&events_, "FolderEvents"));
    link_.type = 1;
    link_.secret = kSecretA;
    link_.name = "shared";
    link_.default_path = links_.Path("shared");
  }
  void TearDown() override {
    UnregisterCoreListener(&events_);
    VavoManagerTest::TearDown();
    CachedWallClockSeconds = saved_wall_clock_;
  }

  BaseTransfer* Add(std::string path, VAVO_ERROR* error, bool option = false) {
    CoreLock lock;
    return manager_->AddFolderFromParsedLink(link_, error, false, std::move(path), option);
  }

  const int64_t saved_wall_clock_ = CachedWallClockSeconds.load();
  TempDir links_;
  VavoManager* manager_ = nullptr;
  FolderMaker maker_;
  FolderEvents events_;
  FolderLink link_;
};

TEST_F(LinkFolderTest, AnEmptyPathTakesTheLinksDefaultPathWithinTheDirectoryRoot) {
  VAVO_ERROR error = VAVO_ERROR::SE_UNKNOWN_ERROR;
  {
    // Outside the root the proposal is refused; the folder's name alone is
    // never taken.
    TempDir root;
    CoreLock lock;
    ASSERT_TRUE(manager_->SetDirectoryRoot(root.path()));
    EXPECT_EQ(Add("", &error), nullptr);
    EXPECT_EQ(error, VAVO_ERROR::SE_FS_RESTRICTED_AREA);
    EXPECT_TRUE(maker_.made.empty());
    ASSERT_TRUE(manager_->SetDirectoryRoot(""));
  }
  BaseTransfer* folder = Add("", &error);
  ASSERT_NE(folder, nullptr) << static_cast<int>(error);
  EXPECT_EQ(folder->GetPath(), links_.Path("shared"));
  EXPECT_EQ(maker_.Last().init_calls[0].how, "link");
  EXPECT_EQ(events_.events, std::vector<std::string>{"registered " + links_.Path("shared")});

  // The same folder again, by its share id or by its existing path.
  link_.default_path = links_.Path("other");
  EXPECT_EQ(Add("", &error), nullptr);
  EXPECT_EQ(error, VAVO_ERROR::SE_SM_DUPLICATE_FOLDER);
  link_.secret = *VavoSecret::GenerateReadWrite();
  ASSERT_TRUE(MakeDirectory(links_.Path("taken").c_str()));
  {
    CoreLock lock;
    manager_->GetSyncFolders()[0]->SetPath(links_.Path("taken"));
  }
  EXPECT_EQ(Add(links_.Path("taken/"), &error), nullptr);
  EXPECT_EQ(error, VAVO_ERROR::SE_SM_DUPLICATE_FOLDER);
}

// A link text is read first; only a usable link reaches the folder path.
TEST_F(LinkFolderTest, LinkTextsAreReadBeforeAFolderIsMade) {
  const std::string params = std::string("f=shared&t=1&s=AEBAGBAF&i=") + kSecretA;
  struct Case {
    std::string text;
    VAVO_ERROR error;
  } refused[] = {
      {"vandric://" + params, VAVO_ERROR::SE_SL_INVALID_LINK},
      {"https://link.example/#f=shared&t=1&s=AEBAGBAF", VAVO_ERROR::SE_SL_INVALID_LINK},  // no secret
      {"https://link.example/#t=7&" + params, VAVO_ERROR::SE_SL_UNSUPPORTED_VERSION},
      {"https://link.example/#t=0&" + params, VAVO_ERROR::SE_SL_INVALID_LINK},  // understood, not usable
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.text);
    VAVO_ERROR error = VAVO_ERROR::SE_UNKNOWN_ERROR;
    CoreLock lock;
    EXPECT_EQ(manager_->AddFolderFromLink(c.text, &error, false, links_.Path("x"), false, false), nullptr);
    EXPECT_EQ(error, c.error);
  }
  EXPECT_TRUE(maker_.made.empty());

  VAVO_ERROR error = VAVO_ERROR::SE_UNKNOWN_ERROR;
  CoreLock lock;
  BaseTransfer* folder = manager_->AddFolderFromLink("https://link.example/#" + params, &error, false,
                                                     links_.Path("shared"), false, false);
  ASSERT_NE(folder, nullptr) << static_cast<int>(error);
  EXPECT_EQ(error, VAVO_ERROR::SE_NO_ERROR);
  EXPECT_EQ(folder->GetPath(), links_.Path("shared"));
  EXPECT_EQ(maker_.Last().init_calls[0].how, "link");
}

TEST_F(LinkFolderTest, AFailedLinkFolderTakesOnlyTheDirectoryItMade) {
  maker_.next_init_error = VAVO_ERROR::SE_FS_NO_PERMISSIONS;
  maker_.next_make_directory = true;
  VAVO_ERROR error = VAVO_ERROR::SE_NO_ERROR;
  EXPECT_EQ(Add(links_.Path("new"), &error), nullptr);
  EXPECT_EQ(error, VAVO_ERROR::SE_FS_NO_PERMISSIONS);
  EXPECT_FALSE(DirectoryExists(links_.Path("new").c_str()));

  ASSERT_TRUE(MakeDirectory(links_.Path("old").c_str()));
  EXPECT_EQ(Add(links_.Path("old"), &error), nullptr);
  EXPECT_TRUE(DirectoryExists(links_.Path("old").c_str()));
  EXPECT_TRUE(manager_->GetTransfers().empty());

  // A plain folder link always takes the link option.
  maker_.next_init_error = VAVO_ERROR::SE_NO_ERROR;
  link_.type = 6;
  ASSERT_NE(Add(links_.Path("plain"), &error), nullptr);
  EXPECT_EQ(maker_.Last().init_calls[0].how, "link+option");

  FolderLink unreadable;
  unreadable.error = static_cast<int32_t>(VAVO_ERROR::SE_SL_UNSUPPORTED_VERSION);
  link_ = unreadable;
  EXPECT_EQ(Add("", &error), nullptr);
  EXPECT_EQ(error, VAVO_ERROR::SE_SL_UNSUPPORTED_VERSION);
  link_.error = 0;
  link_.type = 1;
  link_.secret = "not a secret";
  EXPECT_EQ(Add(links_.Path("x"), &error), nullptr);
  EXPECT_EQ(error, VAVO_ERROR::SE_SL_INVALID_LINK);
}

}  // namespace

}  // namespace zuza
