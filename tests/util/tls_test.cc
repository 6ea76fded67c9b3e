#include "util/tls.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <thread>

namespace {

bool IsZeroed(const ThreadLocalBuffers* buffers) {
  static const ThreadLocalBuffers kZero{};
  return memcmp(buffers, &kZero, sizeof kZero) == 0;
}

TEST(ThreadLocalBuffers, OneZeroedRecordPerThread) {
  ThreadLocalBuffers* mine = GetThreadLocalBuffers();
  EXPECT_EQ(GetThreadLocalBuffers(), mine);
  ReplaceThreadTemp(&mine->keep_temp, strdup("kept"));

  ThreadLocalBuffers* other = nullptr;
  bool zeroed = false;
  std::thread thread([&] {
    other = GetThreadLocalBuffers();
    zeroed = IsZeroed(other);
  });
  thread.join();
  EXPECT_NE(other, mine);
  EXPECT_TRUE(zeroed);
  EXPECT_STREQ(mine->keep_temp, "kept");
  ReplaceThreadTemp<char>(&mine->keep_temp, nullptr);
}

}  // namespace
