#pragma once
// The usage text of the daemon's command line: product and version, the
// shown rows of the option table padded to one column, and the help centre.
// Any thread may call these; they keep no state.

#include <string>

namespace zuza {

// The usage text with the given program file name in it.
std::string UsageText(const char* program_name);

// Prints the usage text, named after the program file, to standard output.
void PrintUsage();

}  // namespace zuza
