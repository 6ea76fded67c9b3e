// The manager's folder path rules: the directory root with its policy and
// permitted locations, and the nesting of folders, on real directories and
// links in a temporary directory. The manager is made but not started.

#include <gtest/gtest.h>

#include <clocale>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/log.h"
#include "core/core_lock.h"
#include "entries/entry_test_keys.h"
#include "files_controller/test_files_controller.h"
#include "files_controller/vavo_files_controller.h"
#include "identity/unmanaged_folder_key.h"
#include "identity/vavo_secret.h"
#include "manager/vavo_manager.h"
#include "settings/global_settings_test.h"
#include "settings/storage_path.h"
#include "support/capture_log.h"
#include "support/scoped_log_mask.h"
#include "support/scoped_working_directory.h"
#include "support/temp_dir.h"
#include "transfer/folder_create_params.h"
#include "transfer/test_transfer.h"
#include "transfer/transfer_host.h"

namespace zuza {

namespace {

constexpr FolderPathPurpose kPurposes[] = {FolderPathPurpose::kLocation, FolderPathPurpose::kBrowse,
                                           FolderPathPurpose::kCreate};
constexpr DirectoryRootPolicy kPolicies[] = {DirectoryRootPolicy::kAll, DirectoryRootPolicy::kBelowRoot};

// A manager that is made but not started: the path rules need nothing else.
// The tree, under the temporary directory T:
//   T/data          the directory root
//   T/data/x, T/data/perm, T/data/perm/sub
//   T/data/l -> T/etc, T/data/perm/out -> T/etc, T/data/plink -> T/etc
//   T/data/dangling -> T/nothing
//   T/etc
class ManagerPathsTest : public GlobalSettingsTest {
 protected:
  // The test body stands in for the core message thread: it holds the core
  // lock, as that thread does for each pass. First, so it is held until
  // everything below has gone.
  CoreLock core_lock_;
  void SetUp() override {
    GlobalSettingsTest::SetUp();
    locale_ = setlocale(LC_ALL, nullptr);
    SetStoragePath(storage_.path());
    real_ = std::filesystem::canonical(dir_.path()).string();
    dir_.MakeDirs("data/x");
    dir_.MakeDirs("data/perm/sub");
    dir_.MakeDirs("etc");
    dir_.Symlink("data/l", dir_.Path("etc"));
    dir_.Symlink("data/perm/out", dir_.Path("etc"));
    dir_.Symlink("data/plink", dir_.Path("etc"));
    dir_.Symlink("data/dangling", dir_.Path("nothing"));
    CreateVavoManager();
    manager_ = GetVavoManager();
  }

  void TearDown() override {
    DestroyVavoManager();
    SetStoragePath("");
    setlocale(LC_ALL, locale_.c_str());
  }

  // A path under the temporary directory as the file system resolves it.
  std::string Real(const std::string& relative) const { return real_ + "/" + relative; }

  void UseRoot(DirectoryRootPolicy policy, std::vector<std::string> locations = {}) {
    ASSERT_TRUE(manager_->SetDirectoryRoot(dir_.Path("data")));
    manager_->SetDirectoryRootPolicy(policy);
    manager_->SetPermittedLocations(std::move(locations));
  }

  CaptureLog log_;
  TempDir storage_;
  TempDir dir_;
  std::string real_;
  VavoManager* manager_ = nullptr;

 private:
  std::string locale_;
};

TEST_F(ManagerPathsTest, DirectoryRootTakesOnlyAnExistingDirectory) {
  ScopedLogMask mask(kLogCore);
  EXPECT_EQ(manager_->GetDefaultFolderPath(false), "/");
  EXPECT_EQ(manager_->GetDefaultFolderPath(true), "");

  const std::string file = dir_.WriteFile("file", "x");
  EXPECT_FALSE(manager_->SetDirectoryRoot(dir_.Path("missing")));
  EXPECT_FALSE(manager_->SetDirectoryRoot(file));
  EXPECT_EQ(manager_->GetDefaultFolderPath(true), "");
  EXPECT_FALSE(log_.Contains("Directory root is"));

  EXPECT_TRUE(manager_->SetDirectoryRoot(dir_.Path("data")));
  EXPECT_TRUE(log_.Contains("Directory root is \"" + dir_.Path("data") + "\""));
  EXPECT_EQ(manager_->GetDefaultFolderPath(false), dir_.Path("data"));
  EXPECT_FALSE(manager_->SetDirectoryRoot(dir_.Path("missing")));
  EXPECT_EQ(manager_->GetDefaultFolderPath(true), dir_.Path("data"));

  EXPECT_TRUE(manager_->SetDirectoryRoot(""));
  EXPECT_EQ(manager_->GetDefaultFolderPath(false), "/");
}

TEST_F(ManagerPathsTest, PolicyAndPurposeDecideUnderTheRoot) {
  struct Case {
    std::string path;
    FolderPathPurpose purpose;
    DirectoryRootPolicy policy;
    bool accepted;
  };
  const FolderPathPurpose kLocation = FolderPathPurpose::kLocation;
  const FolderPathPurpose kBrowse = FolderPathPurpose::kBrowse;
  const FolderPathPurpose kCreate = FolderPathPurpose::kCreate;
  const DirectoryRootPolicy kAll = DirectoryRootPolicy::kAll;
  const DirectoryRootPolicy kBelow = DirectoryRootPolicy::kBelowRoot;
  const Case cases[] = {
      {dir_.Path("data/x"), kLocation, kBelow, true},
      {dir_.Path("data"), kLocation, kBelow, false},
      {dir_.Path("data/x"), kLocation, kAll, true},
      {dir_.Path("data"), kLocation, kAll, true},
      {dir_.Path("data/new"), kLocation, kAll, true},
      {dir_.Path("elsewhere"), kLocation, kAll, false},
      // A relative path is taken under the root.
      {"x", kLocation, kBelow, true},
      {"x/new", kLocation, kAll, true},
      // The way down to the root may be browsed, and nothing beside it.
      {dir_.path(), kBrowse, kBelow, true},
      {"/", kBrowse, kBelow, true},
      {dir_.Path("data"), kBrowse, kBelow, true},
      {dir_.Path("data/x"), kBrowse, kBelow, true},
      {dir_.Path("etc"), kBrowse, kAll, false},
      {dir_.path(), kLocation, kAll, false},
      // Below the root, a new folder goes into a directory that exists
      // there, never straight into the root.
      {dir_.Path("data/x/new"), kCreate, kBelow, true},
      {dir_.Path("data/new"), kCreate, kBelow, false},
      {dir_.Path("data/missing/new"), kCreate, kBelow, false},
      {dir_.Path("data/x"), kCreate, kBelow, false},
      {dir_.Path("data/new"), kCreate, kAll, true},
      {dir_.Path("data"), kCreate, kAll, true},
      // "/data/b" beside "/data": never under it.
      {dir_.Path("database/x"), kLocation, kAll, false},
  };
  for (const Case& c : cases) {
    UseRoot(c.policy);
    EXPECT_EQ(manager_->ValidateFolderPath(c.path, c.purpose), c.accepted)
        << c.path << " purpose " << static_cast<int>(c.purpose) << " policy " << static_cast<int>(c.policy);
  }
}

TEST_F(ManagerPathsTest, DotsAndLinksNeverLeadOutOfTheRoot) {
  const std::string escapes[] = {
      dir_.Path("data/../etc"),
      "../etc",
      dir_.Path("data/x/../../etc/y"),
      dir_.Path("data/l/x"),
      dir_.Path("data/l"),
      dir_.Path("data/x/./../l/y/z"),
      // The ".." is taken after the link: beside T/etc, not under the root.
      dir_.Path("data/l/../data-like"),
      "l/../x",
      // Where a dangling link leads is unknown.
      dir_.Path("data/dangling/x"),
  };
  for (const std::string& path : escapes) {
    for (DirectoryRootPolicy policy : kPolicies) {
      UseRoot(policy);
      for (FolderPathPurpose purpose : kPurposes) {
        EXPECT_FALSE(manager_->ValidateFolderPath(path, purpose))
            << path << " purpose " << static_cast<int>(purpose) << " policy " << static_cast<int>(policy);
      }
    }
  }
}

TEST_F(ManagerPathsTest, CanonicalPathIsWhereThePathLeads) {
  UseRoot(DirectoryRootPolicy::kAll);
  struct Case {
    std::string path;
    std::string canonical;
  };
  const Case cases[] = {
      {"x", Real("data/x")},
      {"x/new/", Real("data/x/new")},
      {dir_.Path("data//x/."), Real("data/x")},
      {dir_.Path("data/l/new"), Real("etc/new")},
      {"../etc", Real("etc")},
      // Unknown: the absolute text.
      {dir_.Path("data/dangling/x/../y"), dir_.Path("data/dangling/y")},
  };
  for (const Case& c : cases) {
    std::string canonical = "stale";
    manager_->ValidateFolderPath(c.path, FolderPathPurpose::kLocation, &canonical);
    EXPECT_EQ(canonical, c.canonical) << c.path;
  }
}

TEST_F(ManagerPathsTest, PermittedLocationsComeBeforeTheRoot) {
  struct Case {
    std::string path;
    FolderPathPurpose purpose;
    bool accepted;
  };
  const Case cases[] = {
      {dir_.Path("data/perm"), FolderPathPurpose::kLocation, true},
      {dir_.Path("data/perm/sub/new"), FolderPathPurpose::kCreate, true},
      {dir_.Path("data/x"), FolderPathPurpose::kLocation, false},
      {dir_.Path("data/x/new"), FolderPathPurpose::kCreate, false},
      // The way down to a permitted location may be browsed.
      {dir_.Path("data"), FolderPathPurpose::kBrowse, true},
      {dir_.path(), FolderPathPurpose::kBrowse, true},
      {dir_.Path("data/x"), FolderPathPurpose::kBrowse, false},
      {dir_.Path("data/perm"), FolderPathPurpose::kBrowse, true},
      // Out of a permitted location by dots or a link.
      {dir_.Path("data/perm/../x"), FolderPathPurpose::kLocation, false},
      {dir_.Path("data/perm/out/y"), FolderPathPurpose::kLocation, false},
      {dir_.Path("data/perm/out/y"), FolderPathPurpose::kBrowse, false},
  };
  for (const Case& c : cases) {
    UseRoot(DirectoryRootPolicy::kAll, {"missing", "perm"});
    EXPECT_EQ(manager_->ValidateFolderPath(c.path, c.purpose), c.accepted)
        << c.path << " purpose " << static_cast<int>(c.purpose);
  }
}

TEST_F(ManagerPathsTest, PermittedLocationLeadsWhereItsLinkLeads) {
  UseRoot(DirectoryRootPolicy::kBelowRoot, {"plink"});
  EXPECT_TRUE(manager_->ValidateFolderPath(dir_.Path("etc/y"), FolderPathPurpose::kLocation));
  EXPECT_TRUE(manager_->ValidateFolderPath(dir_.Path("data/plink/y"), FolderPathPurpose::kLocation));
  EXPECT_FALSE(manager_->ValidateFolderPath(dir_.Path("data/x"), FolderPathPurpose::kLocation));
}

TEST_F(ManagerPathsTest, MissingPermittedLocationsLeaveItToTheRoot) {
  UseRoot(DirectoryRootPolicy::kBelowRoot, {"missing", "../also-missing"});
  EXPECT_TRUE(manager_->ValidateFolderPath(dir_.Path("data/x"), FolderPathPurpose::kLocation));
  EXPECT_FALSE(manager_->ValidateFolderPath(dir_.Path("etc"), FolderPathPurpose::kLocation));
}

TEST_F(ManagerPathsTest, WithoutARootEveryPathPasses) {
  ScopedWorkingDirectory cwd(dir_.Path("data"));
  std::string canonical;
  for (const std::string& path : {dir_.Path("etc"), std::string("/"), std::string("l/new")}) {
    for (FolderPathPurpose purpose : kPurposes)
      EXPECT_TRUE(manager_->ValidateFolderPath(path, purpose)) << path;
  }
  // Relative paths go under the working directory.
  EXPECT_TRUE(manager_->ValidateFolderPath("l/new", FolderPathPurpose::kCreate, &canonical));
  EXPECT_EQ(canonical, Real("etc/new"));
}

TEST_F(ManagerPathsTest, RootThatIsGoneRefusesEverything) {
  dir_.MakeDirs("gone");
  ASSERT_TRUE(manager_->SetDirectoryRoot(dir_.Path("gone")));
  std::filesystem::remove(dir_.Path("gone"));
  for (DirectoryRootPolicy policy : kPolicies) {
    manager_->SetDirectoryRootPolicy(policy);
    for (FolderPathPurpose purpose : kPurposes) {
      EXPECT_FALSE(manager_->ValidateFolderPath(dir_.Path("gone/x"), purpose));
      EXPECT_FALSE(manager_->ValidateFolderPath(dir_.path(), purpose));
    }
  }
}

std::shared_ptr<FolderKey> ReadWriteKey() {
  return UnmanagedFolderKey::Create(VavoSecret::GenerateReadWrite().value());
}

std::shared_ptr<FolderKey> ReadOnlyKey() {
  return UnmanagedFolderKey::Create(ReadWriteKey()->GetSecret()->GetReadOnlyText());
}

// What the one folder already registered is, beside its path.
enum class Held {
  kReadWrite,
  kReadOnly,  // a read-only key
  kKeyless,
  kNested,  // read/write, nested already
  kMode2,   // read/write; its files controller reports mode 2
  kMode4,
  kUncontrolled,  // read/write, no files controller
};

// How the new folder is asked for, beside its path and mode.
enum class Asked { kPlain, kLink, kSelective };

// Paths are relative to the temporary directory (as the file system
// resolves it) unless they begin with "cloud:".
struct NestingCase {
  const char* name;
  std::string existing;
  Held held;
  std::string requested;
  int32_t mode;
  Asked asked;
  VAVO_ERROR expected;
};

class FolderNestingTest : public ManagerPathsTest {
 protected:
  void SetUp() override {
    ManagerPathsTest::SetUp();
    dir_.MakeDirs("a/b/c");
    dir_.MakeDirs("a/bc");
    dir_.Symlink("to_b", dir_.Path("a/b"));
  }

  std::string Under(const std::string& path) const { return path.starts_with("cloud:") ? path : Real(path); }

  BaseTransfer* AddExisting(const std::string& path, std::shared_ptr<FolderKey> key,
                            std::optional<int32_t> mode = 0, bool nested = false) {
    auto folder = std::make_shared<TestTransfer>(*manager_->GetRunContext(), std::move(key));
    folder->SetPath(path);
    folder->SetNested(nested);
    if (mode) {
      auto controller =
          MakeTestFilesController(folder->GetSettings(), path);
      controller->SetFolderMode(*mode);
      folder->SetFilesController(std::move(controller));
    }
    manager_->RegisterVavoFolder(folder);
    return folder.get();
  }

  // A manager with no folders, for the next case.
  void Renew() {
    DestroyVavoManager();
    CreateVavoManager();
    manager_ = GetVavoManager();
  }
};

TEST_F(FolderNestingTest, OverlapsAreAllowedOnlyForUnnestedReadWritePairs) {
  const VAVO_ERROR kOk = VAVO_ERROR::SE_NO_ERROR;
  const VAVO_ERROR kDuplicate = VAVO_ERROR::SE_SM_DUPLICATE_FOLDER;
  const VAVO_ERROR kExistingInside = VAVO_ERROR::SE_SM_VAVO_FOLDER_INSIDE_FOLDER;
  const VAVO_ERROR kNewInside = VAVO_ERROR::SE_SM_FOLDER_INSIDE_VAVO_FOLDER;
  const VAVO_ERROR kChildNested = VAVO_ERROR::SE_SM_CHILD_NESTED_FOLDER;
  const VAVO_ERROR kParentNested = VAVO_ERROR::SE_SM_PARENT_NESTED_FOLDER;
  const Held kRw = Held::kReadWrite;
  const Asked kPlain = Asked::kPlain;
  const NestingCase cases[] = {
      {"new inside", "a/b", kRw, "a/b/c", 0, kPlain, kOk},
      {"new outside", "a/b/c", kRw, "a/b", 0, kPlain, kOk},
      {"new one not yet on disk", "a/b", kRw, "a/b/new/deeper", 0, kPlain, kOk},
      {"read-only new inside", "a/b", kRw, "a/b/c", 1, kPlain, kNewInside},
      {"read-only new outside", "a/b/c", kRw, "a/b", 1, kPlain, kExistingInside},
      {"link new inside", "a/b", kRw, "a/b/c", 0, Asked::kLink, kNewInside},
      {"link new outside", "a/b/c", kRw, "a/b", 0, Asked::kLink, kExistingInside},
      {"read-only existing", "a/b", Held::kReadOnly, "a/b/c", 0, kPlain, kNewInside},
      {"keyless existing", "a/b/c", Held::kKeyless, "a/b", 0, kPlain, kExistingInside},
      {"selective new inside", "a/b", kRw, "a/b/c", 0, Asked::kSelective, kParentNested},
      {"selective new outside", "a/b/c", kRw, "a/b", 0, Asked::kSelective, kChildNested},
      {"nested existing holds new", "a/b", Held::kNested, "a/b/c", 0, kPlain, kParentNested},
      {"nested existing inside new", "a/b/c", Held::kNested, "a/b", 0, kPlain, kChildNested},
      // The character after the prefix must be "/".
      {"beside, longer", "a/bc", kRw, "a/b", 1, kPlain, kOk},
      {"beside, shorter", "a/b", kRw, "a/bc", 1, kPlain, kOk},
      {"same path", "a/b", kRw, "a/b", 0, kPlain, kDuplicate},
      {"same path, read-only", "a/b", kRw, "a/b", 1, kPlain, kDuplicate},
      {"same path spelled otherwise", "a/b", kRw, "a//b/./", 0, kPlain, kDuplicate},
      {"same path, mode 2", "a/b", kRw, "a/b", 2, kPlain, kOk},
      {"same path, mode 3", "a/b", kRw, "a/b", 3, kPlain, kOk},
      {"same path, existing mode 2", "a/b", Held::kMode2, "a/b", 0, kPlain, kOk},
      {"same path, existing without controller", "a/b", Held::kUncontrolled, "a/b", 0, kPlain, kOk},
      {"mode 3 inside", "a/b", kRw, "a/b/c", 3, kPlain, kOk},
      {"mode 4 inside", "a/b", kRw, "a/b/c", 4, kPlain, kOk},
      {"existing mode 4 holds new", "a/b", Held::kMode4, "a/b/c", 1, kPlain, kOk},
      // A folder reached through a link is compared where it leads...
      {"existing through a link", "to_b", kRw, "a/b/c", 1, kPlain, kNewInside},
      // ...and so is a new one whose path is not on disk yet.
      {"new through a link", "a/b", kRw, "to_b/new", 1, kPlain, kNewInside},
      // Dots go first, as in the canonical path the folder is made at:
      // "to_b/../bc" is the directory bc beside to_b, not a/bc.
      {"dots before links", "a/bc", kRw, "to_b/../bc/x", 1, kPlain, kOk},
      {"cloud folders", "cloud://s3/account/bucket", kRw, "cloud://s3/account/bucket/k/", 1, kPlain,
       kNewInside},
  };
  for (const NestingCase& c : cases) {
    Renew();
    std::shared_ptr<FolderKey> key = c.held == Held::kKeyless    ? nullptr
                                     : c.held == Held::kReadOnly ? ReadOnlyKey()
                                                                 : ReadWriteKey();
    const int32_t mode = c.held == Held::kMode2 ? 2 : c.held == Held::kMode4 ? 4 : 0;
    AddExisting(Under(c.existing), key,
                c.held == Held::kUncontrolled ? std::nullopt : std::optional<int32_t>(mode),
                c.held == Held::kNested);
    FolderCreateParams params;
    params.path = Under(c.requested);
    params.key = ReadWriteKey();
    params.mode = c.mode;
    params.selective_sync = c.asked == Asked::kSelective;
    if (c.asked == Asked::kLink) params.link = "https://link.example/#f=x";
    EXPECT_EQ(manager_->CheckFolderNesting(nullptr, params, FolderLocation(params.path)), c.expected)
        << c.name;
  }
}

TEST_F(FolderNestingTest, ShareIdOfAnotherFolderIsADuplicate) {
  std::shared_ptr<FolderKey> key = ReadWriteKey();
  // No files controller: the key is compared all the same.
  AddExisting(Real("a/b"), key, std::nullopt);
  FolderCreateParams params;
  params.path = Real("a/bc");
  params.mode = 2;
  params.key = UnmanagedFolderKey::Create(key->GetSecret()->GetReadOnlyText());
  EXPECT_EQ(manager_->CheckFolderNesting(nullptr, params, FolderLocation(params.path)),
            VAVO_ERROR::SE_SM_DUPLICATE_FOLDER);

  params.check_duplicate_key = false;
  EXPECT_EQ(manager_->CheckFolderNesting(nullptr, params, FolderLocation(params.path)),
            VAVO_ERROR::SE_NO_ERROR);
  params.check_duplicate_key = true;
  params.key = nullptr;
  EXPECT_EQ(manager_->CheckFolderNesting(nullptr, params, FolderLocation(params.path)),
            VAVO_ERROR::SE_NO_ERROR);
}

TEST_F(FolderNestingTest, ExceptedFolderIsSkipped) {
  BaseTransfer* moving = AddExisting(Real("a/b"), ReadWriteKey(), 1);
  AddExisting(Real("a/bc"), ReadWriteKey(), 1);
  FolderCreateParams params;
  params.path = Real("a/b");
  params.mode = 1;
  EXPECT_EQ(manager_->CheckFolderNesting(moving, params, FolderLocation(params.path)),
            VAVO_ERROR::SE_NO_ERROR);
  EXPECT_EQ(manager_->CheckFolderNesting(nullptr, params, FolderLocation(params.path)),
            VAVO_ERROR::SE_SM_DUPLICATE_FOLDER);
  params.path = Real("a/bc");
  EXPECT_EQ(manager_->CheckFolderNesting(moving, params, FolderLocation(params.path)),
            VAVO_ERROR::SE_SM_DUPLICATE_FOLDER);
}

// A registered folder switching to selective sync meets the rules of a new
// selective folder, through the host the folders ask: read/write folders
// that may nest otherwise may not once one of them chooses its files.
TEST_F(FolderNestingTest, ASwitchToSelectiveSyncMayNotNest) {
  BaseTransfer* outer = AddExisting(Real("a/b"), ReadWriteKey(), 0);
  const TransferHost* host = GetTransferHost();
  ASSERT_NE(host, nullptr);
  EXPECT_EQ(host->CheckSelectiveFolderLocation(*outer, outer->GetPath()), VAVO_ERROR::SE_NO_ERROR)
      << "alone, and not its own duplicate";
  BaseTransfer* inner = AddExisting(Real("a/b/c"), ReadWriteKey(), 0);
  FolderCreateParams plain;
  plain.path = Real("a/b/c/d");
  plain.key = ReadWriteKey();
  EXPECT_EQ(manager_->CheckFolderNesting(inner, plain, FolderLocation(plain.path)), VAVO_ERROR::SE_NO_ERROR)
      << "read/write folders nest";
  EXPECT_NE(host->CheckSelectiveFolderLocation(*outer, outer->GetPath()), VAVO_ERROR::SE_NO_ERROR);
  EXPECT_NE(host->CheckSelectiveFolderLocation(*inner, inner->GetPath()), VAVO_ERROR::SE_NO_ERROR);
  EXPECT_EQ(host->CheckSelectiveFolderLocation(*inner, inner->GetPath()),
            manager_->CheckSelectiveFolderLocation(*inner, inner->GetPath()));
}

// A folder moving to another directory meets the rules in its own mode, and
// takes no other folder's path; its own path is no other folder's.
TEST_F(FolderNestingTest, AMovingFolderMeetsTheRulesInItsOwnMode) {
  BaseTransfer* outer = AddExisting(Real("a/b"), ReadWriteKey(), 0);
  BaseTransfer* moving = AddExisting(Real("x"), ReadWriteKey(), 0);
  const TransferHost* host = GetTransferHost();
  ASSERT_NE(host, nullptr);
  EXPECT_EQ(host->CheckFolderLocation(*moving, FolderLocation(Real("a/b/c")), false), VAVO_ERROR::SE_NO_ERROR)
      << "read/write folders nest";
  EXPECT_NE(host->CheckFolderLocation(*moving, FolderLocation(Real("a/b/c")), true), VAVO_ERROR::SE_NO_ERROR)
      << "a selective one may not";
  EXPECT_EQ(host->CheckFolderLocation(*moving, FolderLocation(Real("a/b")), false), VAVO_ERROR::SE_SM_DUPLICATE_FOLDER);
  EXPECT_EQ(host->CheckFolderLocation(*moving, FolderLocation(moving->GetPath()), false), VAVO_ERROR::SE_NO_ERROR);
  EXPECT_TRUE(host->IsPathOfOtherFolder(*moving, outer->GetPath()));
  EXPECT_FALSE(host->IsPathOfOtherFolder(*moving, moving->GetPath()));
  EXPECT_FALSE(host->IsPathOfOtherFolder(*moving, Real("a/b/c")));
}

TEST_F(FolderNestingTest, InProcessCopyStaysApartFromItsOrigin) {
  std::shared_ptr<FolderKey> key = ReadWriteKey();
  BaseTransfer* origin = AddExisting(Real("a/b"), key, std::nullopt);
  struct Case {
    std::string path;
    VAVO_ERROR expected;
  };
  const Case cases[] = {
      {Real("a/b/c"), VAVO_ERROR::SE_SM_FOLDER_INSIDE_VAVO_FOLDER},
      {Real("a"), VAVO_ERROR::SE_SM_VAVO_FOLDER_INSIDE_FOLDER},
      {Real("a/bc"), VAVO_ERROR::SE_NO_ERROR},
      // A copy shares the origin's share id: no duplicate for it.
      {"", VAVO_ERROR::SE_NO_ERROR},
  };
  for (const Case& c : cases) {
    FolderCreateParams params;
    params.path = c.path;
    params.key = key;
    params.origin_folder = origin;
    params.mode = 2;
    EXPECT_EQ(manager_->CheckFolderNesting(nullptr, params, FolderLocation(params.path)), c.expected)
        << c.path;
  }
}

}  // namespace

}  // namespace zuza
