#include "platform/thread_name.h"

#include <pthread.h>

#include <string>

namespace zuza {

void SetCurrentThreadName(std::string_view name) {
  // The kernel keeps 16 bytes with the terminating zero.
  const std::string cut(name.substr(0, 15));
  pthread_setname_np(pthread_self(), cut.c_str());
}

}  // namespace zuza
