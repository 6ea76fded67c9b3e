#include "support/scoped_time_zone.h"

#include <cstdlib>
#include <ctime>

namespace zuza {

ScopedTimeZone::ScopedTimeZone(const char* zone) {
  const char* previous = getenv("TZ");
  had_zone_ = previous != nullptr;
  if (had_zone_) previous_zone_ = previous;
  Set(zone);
}

ScopedTimeZone::~ScopedTimeZone() {
  if (had_zone_)
    setenv("TZ", previous_zone_.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
}

void ScopedTimeZone::Set(const char* zone) {
  setenv("TZ", zone, 1);
  tzset();
}

}  // namespace zuza
