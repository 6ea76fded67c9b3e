#include "base/transport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string_view>

namespace zuza {

namespace {

TEST(TransportTest, Names) {
  const char* const names[] = {"RELAY", "TCP", "uTP", "uTP2", "uTP3", "INPROC", "UNKNOWN"};
  for (int32_t value = 0; value <= 6; ++value) {
    EXPECT_STREQ(GetTransportName(static_cast<TRANSPORT>(value)), names[value]) << value;
  }
}

TEST(TransportTest, NamesReadBackExactlyAndUnknownIsNoTransport) {
  for (int32_t value = 0; value < 6; ++value) {
    const auto transport = static_cast<TRANSPORT>(value);
    EXPECT_EQ(ParseTransportName(GetTransportName(transport)), transport) << value;
  }
  const std::string_view others[] = {
      "UNKNOWN", "utp", "UTP2", "tcp", "uTP ", " uTP", "", "uTP4", std::string_view("uTP\0", 4)};
  for (const std::string_view other : others) {
    EXPECT_EQ(ParseTransportName(other), std::nullopt) << other;
  }
}

}  // namespace

}  // namespace zuza
