#include "fs/util/osfile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "support/temp_dir.h"

namespace {

TEST(GetDescriptorSize, MeasuresTheOpenFileAndFlagsFailureWithAllOnesIn32Bits) {
  TempDir dir;
  std::string path = dir.WriteFile("f", std::string(5000, 'x'));
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_NE(fd, -1);
  EXPECT_EQ(GetDescriptorSize(fd), 5000u);
  // The size follows the file, not what this descriptor has read.
  ASSERT_EQ(truncate(path.c_str(), 12), 0);
  EXPECT_EQ(GetDescriptorSize(fd), 12u);
  close(fd);
  EXPECT_EQ(GetDescriptorSize(fd), 0xFFFFFFFFu);
}

}  // namespace
