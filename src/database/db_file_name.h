#pragma once
// The rule that names a folder database's companion files after its main
// database: the main path up to its trailing '.', 'd' and 'b' characters (a
// set, not the suffix ".db": the names the daemon makes end in a digit before
// ".db"), then the companion's suffix.

#include <string>
#include <string_view>

namespace zuza {

// The entries database of a folder (vavo_db.h), and the temporary name it is
// built under while an old folder database is upgraded.
inline constexpr char kFilesDbSuffix[] = ".files.db";
inline constexpr char kUpgradeDbSuffix[] = ".upgrade.db";

// suffix starts with its dot: ".files.db".
std::string DbFileNameWithSuffix(std::string_view main_path, std::string_view suffix);

}  // namespace zuza
