#include <gtest/gtest.h>

#include <clocale>
#include <filesystem>
#include <string>
#include <vector>

#include "core/storage_path.h"
#include "core/vavo_manager.h"
#include "settings/global_settings_test.h"
#include "support/capture_log.h"
#include "support/scoped_log_mask.h"
#include "support/scoped_working_directory.h"
#include "support/temp_dir.h"

namespace {

constexpr uint32_t kLogCore = 0x8000;

constexpr FolderPathPurpose kPurposes[] = {FolderPathPurpose::kLocation, FolderPathPurpose::kBrowse,
                                           FolderPathPurpose::kCreate};
constexpr DirectoryRootPolicy kPolicies[] = {DirectoryRootPolicy::kAll, DirectoryRootPolicy::kBelowRoot};

// A manager that is made but not started: the path rules need nothing else.
// The tree, under the temporary directory T:
//   T/data          the directory root
//   T/data/x, T/data/perm, T/data/perm/sub
//   T/data/l -> T/etc, T/data/perm/out -> T/etc, T/data/plink -> T/etc
//   T/etc
class ManagerPathsTest : public GlobalSettingsTest {
 protected:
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
    for (FolderPathPurpose purpose : kPurposes) EXPECT_TRUE(manager_->ValidateFolderPath(path, purpose)) << path;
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

}  // namespace
