#include "util/exit_status.h"

#include <atomic>
#include <mutex>

namespace {

std::atomic<int32_t> g_exit_code{0};
std::mutex g_message_mutex;
std::string g_exit_message;  // guarded by g_message_mutex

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
