#pragma once
// Passing failures of a disk operation: the process has no descriptor (or no
// memory) left for the moment, a shortage that ends by itself as soon as
// whatever holds them lets go. An entry that failed so is not in error: it
// is tried again within seconds, and its failure is recorded as an entry
// error only once the shortage has lasted (VavoFilesController's
// RetryEntryOperationSoon).

#include <cstdint>

#include "platform/vavo_error.h"

namespace zuza {

// The wait before an entry that failed for want of descriptors is tried
// again: long enough not to spin while the shortage lasts, short enough
// that a folder arriving meanwhile is written moments after it ends.
inline constexpr int32_t kPassingFailureRetrySeconds = 5;
// A shortage that lasts this long is an error of the entries it blocks.
inline constexpr int64_t kPassingFailureReportAfterSeconds = 60;

// EMFILE, ENFILE and ENOMEM.
bool IsPassingSystemError(int32_t code);
// The folder's own access error for a shortage of descriptors
// (SE_TOO_MANY_OPEN_FILES, which its ID-file check records on EMFILE).
bool IsPassingAccessError(VAVO_ERROR code);

}  // namespace zuza
