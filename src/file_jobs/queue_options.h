#pragma once
// QueueOptions: how one job is queued on its files controller. Passed by
// value with every queuing call; the defaults queue at the tail of the job's
// class list, for the folder's own drive.

#include <cstdint>

namespace zuza {

struct QueueOptions {
  // Disk-I/O drive for a job whose step is PERFORM_DISK; -1: the folder's.
  int64_t drive = -1;
  // At the head of its class list instead of the tail.
  bool front = false;
  // Started at once, outside the lists, the running limit and the job tree.
  bool independent = false;
  // Handled on a later turn of the core message thread, never in this call.
  bool defer = false;
};

}  // namespace zuza
