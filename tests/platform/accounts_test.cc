#include "platform/accounts.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <optional>
#include <string>

namespace zuza {

namespace {

TEST(Accounts, TheProcessOwnerIsFoundBothWays) {
  std::optional<std::string> user = LookUpUserName(geteuid());
  ASSERT_TRUE(user.has_value());
  EXPECT_EQ(LookUpUserId(*user), geteuid());

  std::optional<std::string> group = LookUpGroupName(getegid());
  ASSERT_TRUE(group.has_value());
  EXPECT_EQ(LookUpGroupId(*group), getegid());
}

TEST(Accounts, MissingAccountsAreNone) {
  const std::string unknown = "no-such-account-of-zuza";
  EXPECT_FALSE(LookUpUserId(unknown).has_value());
  EXPECT_FALSE(LookUpGroupId(unknown).has_value());
  // Ids near the top of the range are never handed out.
  EXPECT_FALSE(LookUpUserName(4294967290u).has_value());
  EXPECT_FALSE(LookUpGroupName(4294967290u).has_value());
}

}  // namespace

}  // namespace zuza
