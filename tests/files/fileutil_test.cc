#include "files/fileutil.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "support/temp_dir.h"

namespace zuza {

namespace {

TEST(ListDirectoryMatching, AppendsMatchingNamesHiddenOnesIncluded) {
  TempDir dir;
  dir.WriteFile("vavo.log", "");
  dir.WriteFile("vavo.log.1700000000.zip", "");
  dir.WriteFile("vavo.log.1700000100.zip", "");
  dir.WriteFile("VAVO.LOG.1.ZIP", "");
  dir.WriteFile(".vavo.log.1.zip", "");

  std::vector<std::string> names{"earlier"};
  ASSERT_TRUE(ListDirectoryMatching(&names, dir.path().c_str(), "vavo.log.*.zip"));
  std::sort(names.begin() + 1, names.end());
  EXPECT_EQ(names,
            (std::vector<std::string>{"earlier", "vavo.log.1700000000.zip", "vavo.log.1700000100.zip"}));

  names.clear();
  ASSERT_TRUE(ListDirectoryMatching(&names, dir.path().c_str(), "*"));
  EXPECT_EQ(names.size(), 5u);
  EXPECT_NE(std::find(names.begin(), names.end(), ".vavo.log.1.zip"), names.end());
}

TEST(ListDirectoryMatching, FailsOnAMissingDirectoryLeavingTheListAlone) {
  TempDir dir;
  std::vector<std::string> names{"kept"};
  EXPECT_FALSE(ListDirectoryMatching(&names, dir.Path("missing").c_str(), "*"));
  EXPECT_EQ(names, (std::vector<std::string>{"kept"}));
}

}  // namespace

}  // namespace zuza
