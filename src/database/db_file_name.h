#pragma once
// The rule that names a folder database's companion files after its main
// database: the main path up to its trailing '.', 'd' and 'b' characters (a
// set, not the suffix ".db": the names the daemon makes end in a digit before
// ".db"), then the companion's suffix.

#include <string>
#include <string_view>

namespace zuza {

// suffix starts with its dot: ".files.db".
std::string DbFileNameWithSuffix(std::string_view main_path, std::string_view suffix);

}  // namespace zuza
