#include "base/main_thread_command.h"

#include <atomic>

namespace zuza {

namespace {
std::atomic<MainThreadCommandPoster> g_poster{nullptr};
}  // namespace

MainThreadCommandPoster SetMainThreadCommandPoster(MainThreadCommandPoster poster) {
  return g_poster.exchange(poster, std::memory_order_acq_rel);
}

int PostMainThreadCommand(uint32_t code, void* argument) {
  MainThreadCommandPoster poster = g_poster.load(std::memory_order_acquire);
  return poster ? poster(code, argument) : 0;
}

}  // namespace zuza
