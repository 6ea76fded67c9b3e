#include "base/cloud_path.h"

#include <iterator>
#include <utility>

#include "base/path_text.h"
#include "base/string.h"

namespace zuza {

std::string CloudPath::RootPath() const {
  return JoinPathComponents({"cloud:/", provider, account, container}, '/');
}

std::string CloudPath::ToString() const {
  return JoinPathComponents({"cloud:/", provider, account, container, key}, '/');
}

void CloudPath::SetKey(std::string_view text) {
  key.assign(text);
  keyTokens = SplitNonEmpty(text, '/');
}

bool CloudPath::IsValid() const {
  bool served = provider == "s3" || provider == "azure" || provider == "af" || provider == "gs";
  return served && !account.empty() && !container.empty();
}

CloudPath ParseCloudPath(std::string_view path) {
  CloudPath parsed;
  std::vector<std::string> parts = SplitNonEmpty(path, '/');
  if (parts.size() < 4 || parts[0] != "cloud:") return parsed;
  parsed.provider = std::move(parts[1]);
  parsed.account = std::move(parts[2]);
  parsed.container = std::move(parts[3]);
  parsed.keyTokens.assign(std::make_move_iterator(parts.begin() + 4), std::make_move_iterator(parts.end()));
  parsed.key = JoinPathComponents(parsed.keyTokens, '/');
  return parsed;
}

}  // namespace zuza
