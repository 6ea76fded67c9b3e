#include "database/db_file_name.h"

namespace zuza {

std::string DbFileNameWithSuffix(std::string_view main_path, std::string_view suffix) {
  const size_t stem = main_path.find_last_not_of(".db");
  std::string name(main_path.substr(0, stem == std::string_view::npos ? 0 : stem + 1));
  name += suffix;
  return name;
}

}  // namespace zuza
