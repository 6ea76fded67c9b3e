#pragma once

namespace zuza {

// Makes one system call fail in the calling process, as on a kernel or file
// system that lacks it, so that fallbacks can be tested. The filter cannot be
// removed: install it only in a child process of a test.

// Every later call of system call `number` fails with `error`. False when
// the process may not filter its system calls.
bool FailSystemCall(long number, int error);

}  // namespace zuza
