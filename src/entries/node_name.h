#pragma once
// The order of node names in a tree: bytewise, as strcmp orders NUL-terminated
// names, with no case folding and no normalisation ("B" sorts before "a").

#include <string_view>

namespace zuza {

// Negative, zero or positive as the stored NUL-terminated name sorts before,
// equal to or after key. A key holding a NUL byte never equals a stored name.
int CompareNodeName(const char* stored, std::string_view key);

}  // namespace zuza
