#pragma once
// malloc'd C strings handed back by the code under test.

#include <string>

// The text, freed; "<null>" for null.
std::string TakeCString(char* text);
