#include <malloc.h>
#include <unistd.h>

#include <clocale>
#include <cstdint>
#include <cstdlib>

#include "base/strfmt.h"
#include "daemon/startup.h"
#include "logging/crash_dump.h"
#include "platform/recycled_blocks.h"
#include "platform/system_helpers.h"

namespace {

// The second number starts at an odd address. Volatile, so the comparison
// happens on the machine that runs the program, not in the compiler.
#pragma pack(push, 1)
struct AlignmentProbe {
  uint64_t aligned;
  uint8_t gap;
  uint64_t unaligned;
};
#pragma pack(pop)
volatile AlignmentProbe g_alignment_probe = {0x0807060504030201ull, 0, 0x0807060504030201ull};

}  // namespace

int main(int argc, char** argv) {
  zuza::MarkEntryPointRunning();
  mallopt(M_MMAP_THRESHOLD, static_cast<int>(zuza::kHeapMappingThreshold));
  zuza::InstallCrashHandler(zuza::GetCrashHandlerHolder());
  setlocale(LC_ALL, "");

  uint64_t aligned = g_alignment_probe.aligned;
  uint64_t unaligned = g_alignment_probe.unaligned;
  if (aligned != unaligned) {
    zuza::PrintFormatted("Alignment error\n");
    exit(1);
  }
  // One readable device is enough; start-up opens it later.
  if (access("/dev/urandom", R_OK) != 0 && access("/dev/random", R_OK) != 0) {
    zuza::PrintFormatted("Unable to read neither /dev/urandom nor /dev/random, exit\n");
    exit(1);
  }
  return zuza::RunDaemon(nullptr, argc, argv);
}
