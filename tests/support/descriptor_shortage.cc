#include "support/descriptor_shortage.h"

#include <unistd.h>

#include <cerrno>

namespace zuza {

DescriptorShortage::DescriptorShortage() {
  if (getrlimit(RLIMIT_NOFILE, &saved_) != 0) return;
  const int lowest_free = dup(STDERR_FILENO);
  if (lowest_free < 0) return;
  close(lowest_free);
  rlimit lowered = saved_;
  lowered.rlim_cur = static_cast<rlim_t>(lowest_free) + 32;
  if (setrlimit(RLIMIT_NOFILE, &lowered) != 0) return;
  lowered_ = true;
  for (int fd; (fd = dup(STDERR_FILENO)) >= 0;) taken_.push_back(fd);
  if (errno != EMFILE) return;
  // The one left is for the test's client.
  close(taken_.back());
  taken_.pop_back();
}

void DescriptorShortage::Release() {
  for (int fd : taken_) close(fd);
  taken_.clear();
  if (lowered_) setrlimit(RLIMIT_NOFILE, &saved_);
  lowered_ = false;
}

}  // namespace zuza
