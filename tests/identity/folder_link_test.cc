#include "identity/folder_link.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "platform/clock_cache.h"
#include "support/fake_clock.h"

namespace zuza {

namespace {

TEST(FolderLink, UsableOnlyWithoutErrorAndWithAType) {
  struct Case {
    int32_t error;
    int32_t type;
    bool valid;
  } cases[] = {
      {0, 1, true},    {0, 2, true},    {0, 6, true},    {0, 0, false},
      {800, 1, false}, {801, 0, false}, {800, 0, false},
  };
  for (const Case& c : cases) {
    FolderLink link;
    link.error = c.error;
    link.type = c.type;
    EXPECT_EQ(link.IsValid(), c.valid) << "error " << c.error << ", type " << c.type;
  }
  EXPECT_FALSE(FolderLink().IsValid());
}

TEST(FolderLink, ExpiryComparesWithTheCachedWallClock) {
  constexpr int64_t kNow = 1700000000;
  FakeClock clock(1000000000000ull, kNow);
  RefreshClockCache();
  struct Case {
    int64_t ttl;
    bool expired;
  } cases[] = {
      {0, false},       {-1, false},   {INT64_MIN, false}, {1, true},
      {kNow - 1, true}, {kNow, false}, {kNow + 1, false},  {INT64_MAX, false},
  };
  for (const Case& c : cases) {
    FolderLink link;
    link.ttl = c.ttl;
    EXPECT_EQ(link.IsExpired(), c.expired) << "ttl " << c.ttl;
  }

  // The clocks themselves are not read: a link expires once the cache moves on.
  FolderLink link;
  link.ttl = kNow;
  clock.AdvanceSeconds(1);
  EXPECT_FALSE(link.IsExpired());
  RefreshClockCache();
  EXPECT_TRUE(link.IsExpired());
}

TEST(FolderLink, SanitizeNameReplacesUnsafeCharacters) {
  struct Case {
    std::string name;
    std::string cleaned;
  } cases[] = {
      {"a/b\\c", "a_b_c"},
      {"x/y", "x_y"},
      {"x\\y", "x_y"},
      {"x<y", "x_y"},
      {"x>y", "x_y"},
      {"x;y", "x_y"},
      {"x,y", "x_y"},
      {"x%y", "x_y"},
      {"/\\<>;,%", "_______"},
      {"%%2F..", "__2F.."},
      {"My Photos", "My Photos"},
      {"..", ".."},
      {"r\xC3\xA9sum\xC3\xA9 (1) & co_", "r\xC3\xA9sum\xC3\xA9 (1) & co_"},
      {std::string("a\0b", 3), std::string("a\0b", 3)},
      {"", ""},
  };
  for (const Case& c : cases) {
    std::string name = c.name;
    EXPECT_EQ(FolderLink::SanitizeName(&name), c.name == c.cleaned) << c.name;
    EXPECT_EQ(name, c.cleaned);
  }
}

}  // namespace

}  // namespace zuza
