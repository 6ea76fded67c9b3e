#include "platform/path_macros.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/linux_vavo_platform_api.h"
#include "platform/util_posix.h"
#include "support/scoped_env.h"

namespace zuza {

namespace {

class PathMacrosTest : public ::testing::Test {
 protected:
  void TearDown() override { SetFoldersStoragePathValue(""); }
};

TEST_F(PathMacrosTest, HomeAndDownloadsStayAsFirstSeenWhileUserProfileFollowsHome) {
  PathMacros first = GetPathMacros({});
  ASSERT_EQ(first.size(), 4u);
  EXPECT_EQ(first["%DOWNLOADS%"],
            first["%HOME%"].empty() ? "Quorvik Zuza" : first["%HOME%"] + "/Quorvik Zuza");

  ScopedEnv home("HOME", "/home/changed");
  PathMacros later = GetPathMacros({});
  EXPECT_EQ(later["%HOME%"], first["%HOME%"]);
  EXPECT_EQ(later["%DOWNLOADS%"], first["%DOWNLOADS%"]);
  EXPECT_EQ(later["%USERPROFILE%"], "/home/changed");
  EXPECT_EQ(ExpandPathMacros("%USERPROFILE%/x", {}), "/home/changed/x");
}

TEST_F(PathMacrosTest, FoldersStorageIsReadOnEveryCall) {
  EXPECT_EQ(GetFoldersStoragePath(), "");
  EXPECT_EQ(GetPathMacros({})["%FOLDERS_STORAGE%"], "");
  SetFoldersStoragePathValue("/srv/folders");
  EXPECT_EQ(GetFoldersStoragePath(), "/srv/folders");
  EXPECT_EQ(ExpandPathMacros("%FOLDERS_STORAGE%/Photos", {}), "/srv/folders/Photos");
}

TEST_F(PathMacrosTest, EveryOccurrenceIsExpandedOnePerPass) {
  ScopedEnv home("HOME", "/home/u");
  EXPECT_EQ(ExpandPathMacros("%USERPROFILE%:%USERPROFILE%", {}), "/home/u:/home/u");
  EXPECT_EQ(ExpandPathMacros("%A%/%A%/%A%", {{"%A%", "x"}}), "x/x/x");
  // A value bringing in another name: expanded by a later pass.
  EXPECT_EQ(ExpandPathMacros("%OUTER%", {{"%OUTER%", "%INNER%/o"}, {"%INNER%", "i"}}), "i/o");
  // Unknown names and lone percent signs stay.
  EXPECT_EQ(ExpandPathMacros("%NOPE%/100%", {}), "%NOPE%/100%");
}

TEST_F(PathMacrosTest, SelfReferringValueStopsAfterSixteenPasses) {
  EXPECT_EQ(ExpandPathMacros("%X%", {{"%X%", "a%X%"}}), std::string(16, 'a') + "%X%");
}

TEST_F(PathMacrosTest, SlashMacroIsSkippedForCloudPaths) {
  PathMacros extra{{"/", "\\"}};
  EXPECT_EQ(ExpandPathMacros("/a", extra), "\\a");
  EXPECT_EQ(ExpandPathMacros("cloud://s3/acct/a", extra), "cloud://s3/acct/a");
}

TEST_F(PathMacrosTest, ExtraMacrosCompleteOnlyTheirOwnCall) {
  ScopedEnv home("HOME", "/home/u");
  PathMacros extra{{"%PROJECT%", "/work/p"}, {"%USERPROFILE%", "/elsewhere"}, {"%FOLDERS_STORAGE%", "/fs"}};
  PathMacros macros = GetPathMacros(extra);
  EXPECT_EQ(macros["%PROJECT%"], "/work/p");
  EXPECT_EQ(macros["%FOLDERS_STORAGE%"], "/fs");
  EXPECT_EQ(macros["%USERPROFILE%"], "/home/u");
  // One folder's macros do not show in another folder's paths.
  EXPECT_EQ(GetPathMacros({}).count("%PROJECT%"), 0u);
  EXPECT_EQ(ExpandPathMacros("%PROJECT%/a", {}), "%PROJECT%/a");
}

TEST_F(PathMacrosTest, EmptyMacrosOccurringInTheTextAreListedInNameOrder) {
  ScopedEnv home("HOME", nullptr);
  PathMacros extra{{"%B%", ""}, {"%A%", ""}, {"%SET%", "v"}};
  EXPECT_EQ(FindEmptyPathMacros("%USERPROFILE%/%B%/%A%/%SET%/%C%", extra),
            (std::vector<std::string>{"%A%", "%B%", "%USERPROFILE%"}));
  EXPECT_EQ(FindEmptyPathMacros("/plain/path", extra), std::vector<std::string>{});
  EXPECT_EQ(FindEmptyPathMacros("%FOLDERS_STORAGE%", {}), std::vector<std::string>{"%FOLDERS_STORAGE%"});
  EXPECT_EQ(FindEmptyPathMacros("x", {{"", ""}}), std::vector<std::string>{});
}

}  // namespace

}  // namespace zuza
