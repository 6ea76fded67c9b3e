#include "base/instance_id.h"

#include <mutex>

namespace zuza {

namespace {
std::mutex g_instance_id_mutex;
std::string g_instance_id;  // guarded by g_instance_id_mutex
}  // namespace

void SetInstanceId(const std::string& id) {
  std::lock_guard<std::mutex> lock(g_instance_id_mutex);
  g_instance_id = id;
}

std::string GetInstanceId() {
  std::lock_guard<std::mutex> lock(g_instance_id_mutex);
  return g_instance_id;
}

}  // namespace zuza
