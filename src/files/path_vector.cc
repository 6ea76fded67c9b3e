#include "files/path_vector.h"

#include <utility>

#include "base/cloud_path.h"
#include "base/log.h"
#include "platform/util_posix.h"

namespace zuza {

PathVector::PathVector(std::string_view text, char separator) {
  this->separator = separator ? separator : '/';
  PathVector::Assign(text);
}

PathVector PathVector::FromTokens(std::vector<std::string> tokens, char separator) {
  PathVector path;
  path.tokens = std::move(tokens);
  path.separator = separator ? separator : '/';
  return path;
}

void PathVector::Assign(std::string_view text) {
  if (!separator) separator = '/';
  if (IsCloudPath(text)) {
    // The root keeps its own slashes inside one component, so joining the
    // vector gives the path back and the root is never split again.
    separator = '/';
    absolute = false;
    CloudPath cloud = ParseCloudPath(text);
    tokens.clear();
    tokens.push_back(cloud.RootPath());
    for (std::string& token : cloud.keyTokens) tokens.push_back(std::move(token));
    return;
  }
  absolute = !text.empty() && text[0] == separator;
  TokenVector::Assign(text);
}

bool PathVector::Equals(const PathVector& other) const {
  return absolute == other.absolute && static_cast<const TokenVector&>(*this) == other;
}

bool PathVector::IsAbsolute() const {
  if (tokens.empty()) return false;
  return absolute || IsAbsolutePath(tokens[0].c_str());
}

std::string PathVector::JoinWithLead(char separator, size_t count) const {
  std::string joined = Join(separator, count);
  if (absolute) joined.insert(joined.begin(), separator);
  return joined;
}

std::string PathVector::ToString(size_t count) const {
  return JoinWithLead(separator, count);
}

std::string PathVector::ToSlashString(size_t count) const {
  return JoinWithLead('/', count);
}

PathVector PathVector::GetParent() const {
  PathVector parent;
  parent.separator = separator;
  if (!LOG_ASSERT(!tokens.empty())) return parent;
  parent.tokens.assign(tokens.begin(), tokens.end() - 1);
  return parent;
}

std::string PathVector::GetParentPath() const {
  return tokens.size() < 2 ? std::string() : ToString(tokens.size() - 1);
}

std::string PathVector::GetParentSlashPath() const {
  return tokens.size() < 2 ? std::string() : ToSlashString(tokens.size() - 1);
}

WebPathVector::WebPathVector(std::string_view text) : TokenVector(text, '/') {
  absolute = !text.empty() && text[0] == '/';
}

}  // namespace zuza
