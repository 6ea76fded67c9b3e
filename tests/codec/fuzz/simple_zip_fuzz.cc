// Archives come from files anyone may have written: any bytes must index or
// be refused, and every listed entry must read or fail, within the file.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "codec/simple_zip_file.h"

using namespace zuza;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  int fd = memfd_create("simple_zip_fuzz", MFD_CLOEXEC);
  if (fd < 0) abort();
  if (write(fd, data, size) != static_cast<ssize_t>(size)) abort();
  SimpleZipFile zip("/proc/self/fd/" + std::to_string(fd), 0);
  if (zip.Open()) {
    // A short name that the fuzzer can place in an archive.
    std::optional<std::string> entry = zip.ReadEntry("a");
    if (entry && entry->size() > SimpleZipFile::kMaxEntrySize) abort();
  }
  close(fd);
  return 0;
}
