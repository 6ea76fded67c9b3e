#include "netconfig/network_state.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace zuza {

namespace {

using Type = NetworkState::ConnectionType;

TEST(NetworkState, NamesAndLanTypes) {
  struct Case {
    int32_t value;
    const char* name;
    bool lan;
  };
  const Case cases[] = {
      {0, "NO_NETWORK", false},    {1, "MOBILE_NETWORK", false}, {2, "WIFI_NETWORK", true},
      {3, "WIRED_NETWORK", true},  {7, "UNKNOWN", false},        {-1, "UNKNOWN", false},
  };
  for (const Case& c : cases) {
    NetworkState state;
    state.type = static_cast<Type>(c.value);
    EXPECT_STREQ(GetConnectionTypeName(state.type), c.name) << c.value;
    EXPECT_EQ(state.IsLanType(), c.lan) << c.value;
  }
}

TEST(NetworkState, CurrentStateIsOneWiredStateMadeOnFirstUse) {
  NetworkState& current = NetworkState::GetCurrent();
  EXPECT_EQ(&current, &NetworkState::GetCurrent());
  EXPECT_EQ(current.type, Type::WIRED_NETWORK);
  EXPECT_TRUE(current.IsLanType());
  const NetworkState fresh;
  EXPECT_EQ(fresh.type, Type::WIRED_NETWORK);
  EXPECT_TRUE(fresh.ssid.empty());
}

}  // namespace

}  // namespace zuza
