#pragma once
// malloc'd C strings handed back by the code under test.

#include <string>

namespace zuza {

// The text, freed; "<null>" for null.
std::string TakeCString(char* text);

}  // namespace zuza
