#include "support/scoped_env.h"

#include <cstdlib>

namespace zuza {

ScopedEnv::ScopedEnv(const char* name, const char* value) : name_(name) {
  if (const char* old = getenv(name)) previous_ = old;
  value ? setenv(name, value, 1) : unsetenv(name);
}

ScopedEnv::~ScopedEnv() {
  previous_ ? setenv(name_, previous_->c_str(), 1) : unsetenv(name_);
}

}  // namespace zuza
