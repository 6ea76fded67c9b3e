#include "base/exit_status.h"

#include <atomic>
#include <mutex>

namespace zuza {

namespace {

std::atomic<int32_t> g_exit_code{0};
std::mutex g_message_mutex;
std::string g_exit_message;  // guarded by g_message_mutex
std::atomic<bool> g_quit_requested{false};

}  // namespace

void SetExitStatus(int32_t code, const char* message) {
  std::lock_guard<std::mutex> lock(g_message_mutex);
  g_exit_code = code;
  g_exit_message = message ? message : "";
}

int32_t GetExitCode() {
  return g_exit_code;
}

std::string GetExitMessage() {
  std::lock_guard<std::mutex> lock(g_message_mutex);
  return g_exit_message;
}

void SetQuitRequested(bool requested) {
  g_quit_requested.store(requested, std::memory_order_relaxed);
}

bool IsQuitRequested() {
  return g_quit_requested.load(std::memory_order_relaxed);
}

}  // namespace zuza
