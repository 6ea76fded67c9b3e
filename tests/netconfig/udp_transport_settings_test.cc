#include "netconfig/udp_transport_settings.h"

#include <gtest/gtest.h>

namespace zuza {

namespace {

TEST(UdpTransportSettings, CongestionNamesAreExactWords) {
  for (const char* name : {"wan", "const", "cubic", "linear"})
    EXPECT_EQ(ValidateCongestionName(name), 0) << name;
  for (const char* name : {"Const", "WAN", "wan ", "", "ledbat"})
    EXPECT_EQ(ValidateCongestionName(name), 4) << name;
  EXPECT_EQ(ValidateCongestionName(nullptr), 4);
}

}  // namespace

}  // namespace zuza
