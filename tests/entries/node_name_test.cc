#include "entries/node_name.h"

#include <gtest/gtest.h>

#include <string_view>

namespace zuza {

namespace {

int Sign(int value) {
  return (value > 0) - (value < 0);
}

TEST(CompareNodeName, BytewiseOrder) {
  using namespace std::string_view_literals;
  const struct {
    const char* stored;
    std::string_view key;
    int order;
  } cases[] = {
      {"a", "a", 0},       {"", "", 0},     {"B", "a", -1},  // no case folding
      {"a", "A", 1},       {"a", "ab", -1}, {"ab", "a", 1},
      {"", "a", -1},       {"a", "", 1},    {"\xC3\xA9", "z", 1},  // bytes compare unsigned
      {"a", "a\0"sv, -1},  // a NUL in the key never matches the end of a name
      {"a", "a\0b"sv, -1},
  };
  for (const auto& c : cases) EXPECT_EQ(Sign(CompareNodeName(c.stored, c.key)), c.order) << c.stored;
}

}  // namespace

}  // namespace zuza
