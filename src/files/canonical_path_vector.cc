#include "files/canonical_path_vector.h"

#include <optional>
#include <string>

#include "base/log.h"
#include "platform/util_posix.h"

namespace zuza {

namespace {

// Both given and not empty; null is a caller's mistake, empty names nothing.
bool UsablePaths(const char* parent, const char* child) {
  return LOG_ASSERT(parent && child) && *parent && *child;
}

}  // namespace

CanonicalPathVector::CanonicalPathVector(std::string_view path) {
  CanonicalPathVector::Assign(path);
}

CanonicalPathVector::CanonicalPathVector(const PathVector& other) {
  CanonicalPathVector::Assign(other.ToSlashString());
}

void CanonicalPathVector::Assign(std::string_view text) {
  tokens.clear();
  absolute = false;
  if (text.empty()) return;
  std::optional<std::string> canonical = MakeAbsolutePath(text);
  if (!LOG_ASSERT(canonical)) return;
  PathVector::Assign(*canonical);
}

bool CanonicalPathVector::Equals(const PathVector& other) const {
  if (other.IsCanonical()) return PathVector::Equals(other);
  return PathVector::Equals(CanonicalPathVector(other));
}

bool TokenVector::IsAncestorOfPath(const PathVector& path) const {
  return IsStrictPrefixOf(CanonicalPathVector(path));
}

bool IsPathStrictlyUnder(const char* parent, const char* child) {
  if (!UsablePaths(parent, child)) return false;
  CanonicalPathVector canonical_parent(parent);
  CanonicalPathVector canonical_child(child);
  // The root "/" has no components: the flag keeps cloud paths out from
  // under it.
  return canonical_parent.absolute == canonical_child.absolute &&
         canonical_parent.IsAncestorOfPath(canonical_child);
}

bool IsPathUnderOrEqual(const char* parent, const char* child) {
  if (!UsablePaths(parent, child)) return false;
  CanonicalPathVector canonical_parent(parent);
  CanonicalPathVector canonical_child(child);
  return canonical_parent.absolute == canonical_child.absolute &&
         (canonical_parent.IsAncestorOfPath(canonical_child) || canonical_parent.Equals(canonical_child));
}

}  // namespace zuza
