#pragma once
// The daemon's command-line options, in the order the usage lists them.
// Constant data: any thread may read it.

#include "config/command_line.h"

namespace zuza {

extern const OptionEntry kOptionTable[];
extern const int kOptionCount;

}  // namespace zuza
