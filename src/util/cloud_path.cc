#include "util/cloud_path.h"

#include <iterator>
#include <utility>

#include "util/string/string.h"

namespace {

// Every non-empty part, followed by the separator unless it is the last of the
// list, even when all that follow it are empty.
std::string JoinNonEmpty(const std::vector<std::string>& parts, char separator) {
  std::string joined;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (parts[i].empty()) continue;
    joined += parts[i];
    if (i + 1 < parts.size()) joined += separator;
  }
  return joined;
}

}  // namespace

std::string CloudPath::RootPath() const {
  return JoinNonEmpty({"cloud:/", provider, account, container}, '/');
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
  parsed.key = JoinNonEmpty(parsed.keyTokens, '/');
  return parsed;
}
