#include "base/transport.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace zuza {

namespace {

TEST(TransportTest, Names) {
  const char* const names[] = {"RELAY", "TCP", "uTP", "uTP2", "uTP3", "INPROC", "UNKNOWN"};
  for (int32_t value = 0; value <= 6; ++value) {
    EXPECT_STREQ(GetTransportName(static_cast<TRANSPORT>(value)), names[value]) << value;
  }
}

}  // namespace

}  // namespace zuza
