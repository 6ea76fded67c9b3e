// The folder registry: which folders hold a notifier subscription as folders
// come and go (seen in the scanner's log and in the changes that still
// arrive over real inotify), and the tree queries.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "folder_scanner/scanner_fixture.h"

namespace zuza {

namespace {

class RegistryFixture : public ScannerFixture {
 protected:
  std::vector<std::string> SubscriptionLines() const {
    std::vector<std::string> found;
    for (const std::string& line : LogLinesWith(" notifier "))
      found.push_back(line.substr(line.find("VavoFolderScanner:")));
    return found;
  }
  // Touches the files and lets the scanner dispatch them.
  void Change(std::initializer_list<const char*> files) {
    journal_.Clear();
    for (const char* file : files) TouchForOneEvent(dir_.Path(file));
    Settle();
    Tick();
  }
};

TEST_F(RegistryFixture, OuterFolderTakesOverTheSubscriptionOfTheInnerOne) {
  dir_.MakeDirs("a/b");
  dir_.WriteFile("a/b/f", "x");
  log_.Clear();
  Register("a/b");
  Register("a");
  EXPECT_EQ(SubscriptionLines(),
            (std::vector<std::string>{
                "VavoFolderScanner: Adding notifier \"a/b\", name \"a/b\", subscribe_recursively = 1",
                "VavoFolderScanner: Removing notifier \"a/b\"",
                "VavoFolderScanner: Adding notifier \"a\", name \"a\", subscribe_recursively = 1",
            }));
  Change({"a/b/f"});
  EXPECT_EQ(journal_.Lines(), (std::vector<std::string>{"a: event a/b/f", "a/b: event a/b/f"}));
}

TEST_F(RegistryFixture, InnerFolderAddedLaterGetsNoSubscription) {
  dir_.MakeDirs("a/b");
  Register("a", false);
  log_.Clear();
  Register("a/b");
  EXPECT_EQ(SubscriptionLines(),
            (std::vector<std::string>{
                "VavoFolderScanner: Not adding notifier for \"a/b\", found parent path \"a\""}));
}

// Removing the outer folder drops its watches, those below included, before
// the topmost folders below it are subscribed: their changes keep arriving.
TEST_F(RegistryFixture, RemovingTheOuterFolderResubscribesTheTopmostBelowIt) {
  dir_.MakeDirs("a/b/c");
  dir_.WriteFile("a/b/c/f", "x");
  dir_.WriteFile("a/b/g", "x");
  const auto a = Register("a");
  Register("a/b");
  Register("a/b/c");
  log_.Clear();
  scanner_->RemoveFilesController(*a);
  EXPECT_EQ(SubscriptionLines(), (std::vector<std::string>{"VavoFolderScanner: Removing notifier \"a\"",
                                                           "VavoFolderScanner: Adding notifier \"a/b\""}));
  Change({"a/b/c/f", "a/b/g"});
  EXPECT_EQ(journal_.Lines(),
            (std::vector<std::string>{"a/b: event a/b/c/f", "a/b/c: event a/b/c/f", "a/b: event a/b/g"}));
}

TEST_F(RegistryFixture, RemovingAnInnerOrUnknownFolderTouchesNoSubscription) {
  dir_.MakeDirs("a/b");
  dir_.WriteFile("a/b/f", "x");
  Register("a");
  const auto b = Register("a/b");
  const RecordingFolder stranger(dir_.Path("a/other"), journal_);
  log_.Clear();
  scanner_->RemoveFilesController(*b);
  scanner_->RemoveFilesController(*b);
  scanner_->RemoveFilesController(stranger);
  EXPECT_EQ(SubscriptionLines(), std::vector<std::string>{});
  Change({"a/b/f"});
  EXPECT_EQ(journal_.Lines(), std::vector<std::string>{"a: event a/b/f"});
}

// A folder registered again at a path keeps it when the one it replaced
// leaves.
TEST_F(RegistryFixture, ReplacedFolderLeavingDoesNotRemoveItsSuccessor) {
  dir_.MakeDirs("a");
  dir_.WriteFile("a/f", "x");
  const auto first = Register("a");
  const auto second = Register("a");
  scanner_->RemoveFilesController(*first);
  Change({"a/f"});
  EXPECT_EQ(journal_.Lines(), std::vector<std::string>{"a: event a/f"});
  EXPECT_FALSE(first->Saw(dir_.Path("a/f")));
}

TEST_F(RegistryFixture, NestedFoldersAreFoundAboveAndBelow) {
  Register("solo");
  Register("a");
  Register("a/b/c");
  struct Case {
    std::string path;
    bool nested;
  };
  const Case cases[] = {
      {dir_.Path("solo"), false},
      {dir_.Path("a"), true},
      {dir_.Path("a/b"), true},
      {dir_.Path("a/b/c"), true},
      {dir_.Path("a/b/c/d"), false},
      {dir_.Path("missing"), false},
      {"", false},
      {"cloud://s3/acct/bucket", false},
  };
  for (const Case& c : cases) EXPECT_EQ(scanner_->HasNestedFolders(c.path), c.nested) << c.path;
}

// The recording folders ignore names ending in ".ignored".
TEST_F(RegistryFixture, PathIsIgnoredUnlessSomeFolderOnItsWayKeepsIt) {
  Register("a");
  struct Case {
    std::string path;
    bool ignored;
  };
  const Case cases[] = {
      {dir_.Path("a"), false},
      {dir_.Path("a/kept"), false},
      {dir_.Path("a/x.ignored"), true},
      {dir_.Path("outside"), true},
  };
  for (const Case& c : cases) EXPECT_EQ(scanner_->IsPathIgnored(c.path), c.ignored) << c.path;
}

}  // namespace

}  // namespace zuza
