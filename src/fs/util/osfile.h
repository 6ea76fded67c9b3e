#pragma once
// The file-system layer's primitives on open descriptors and paths, one small
// function per system operation, so that handles, file information and the
// file guard all get the same flags and results. The primitives the platform
// layer needs as well (opening, complete reads and writes, closing, the
// creation mask, link targets) live below it in util/posix/osfile.h.
//
// Failures are results with the cause left in errno; nothing here logs. Any
// thread may call these.

#include <cstdint>

#include "util/posix/osfile.h"

// fstat size; 0xFFFFFFFF when fstat fails, a value callers treat as failure
// although it is also a valid size.
uint64_t GetDescriptorSize(int fd);
