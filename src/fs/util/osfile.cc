#include "fs/util/osfile.h"

#include <sys/stat.h>

namespace {

constexpr uint64_t kFailedSize = 0xFFFFFFFF;

}  // namespace

uint64_t GetDescriptorSize(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0) return kFailedSize;
  return static_cast<uint64_t>(st.st_size);
}
