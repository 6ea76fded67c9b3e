#pragma once
// Address(text): the numeric address with port that a test writes as text
// ("192.0.2.1:80", "[2001:db8::1]:80"); a text that does not parse fails the
// test that wrote it.

#include <gtest/gtest.h>

#include "base/sockaddr.h"

namespace zuza {

inline SockAddr Address(const char* text) {
  bool ok = false;
  SockAddr address = SockAddr::Parse(text, &ok);
  EXPECT_TRUE(ok) << text;
  return address;
}

}  // namespace zuza
