#include "platform/system_helpers.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "base/log.h"
#include "platform/linux_vavo_platform_api.h"
#include "platform/monotonic_clock.h"
#include "platform/random_bytes.h"
#include "platform/thread_record.h"

namespace zuza {

namespace {
std::atomic<bool> g_entry_point_running{false};
}  // namespace

bool ShowMessageBoxAsync(MessageBoxRequest* request, const std::string& title, const std::string& text) {
  if (title.empty() || text.empty()) return false;
  bool idle = false;
  if (!request->busy.compare_exchange_strong(idle, true, std::memory_order_acq_rel)) return false;
  request->title = title;
  request->message = text;
  if (!StartDetachedThread(MessageBoxThreadBody, request)) {
    // No thread will release the request: release it here so it is not busy forever.
    request->title.clear();
    request->message.clear();
    request->busy.store(false, std::memory_order_release);
    return false;
  }
  return true;
}

void MarkEntryPointRunning() { g_entry_point_running.store(true, std::memory_order_release); }

void SeedRandom() {
  unsigned char bytes[4];
  unsigned seed;
  if (ReadRandomBytes(bytes, sizeof bytes) == sizeof bytes) {
    memcpy(&seed, bytes, sizeof seed);
  } else {
    if (g_entry_point_running.load(std::memory_order_acquire)) FatalAssert(__FILE__, __LINE__);
    seed = static_cast<unsigned>(GetWallClockSeconds()) ^ (static_cast<unsigned>(getpid()) << 16);
  }
  srand(seed);
}

}  // namespace zuza
