#pragma once
// Sets the process's local time zone (a POSIX TZ rule, so no zone database is
// needed) for its lifetime and restores the previous TZ afterwards. Tests
// only: changing TZ is not safe while other threads convert times.

#include <string>

namespace zuza {

class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* zone);
  ~ScopedTimeZone();
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

  void Set(const char* zone);

 private:
  bool had_zone_ = false;
  std::string previous_zone_;
};

}  // namespace zuza
