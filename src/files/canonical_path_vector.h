#pragma once
// CanonicalPathVector: a PathVector that always holds the canonical form of
// a path (absolute; empty, "." and ".." components resolved as text, links
// not followed), so that two spellings of one place compare equal and one
// path can be tested to lie inside another. A value: one thread uses an
// object at a time.

#include <string_view>

#include "files/path_vector.h"

namespace zuza {

class CanonicalPathVector : public PathVector {
 public:
  CanonicalPathVector() = default;
  // The empty text gives the empty vector.
  explicit CanonicalPathVector(std::string_view path);
  // The canonical form of the other vector's path, read with "/" whatever
  // its separator.
  explicit CanonicalPathVector(const PathVector& other);

  // A relative text goes under the working directory (MakeAbsolutePath).
  // The empty text, and a text that cannot be made absolute (reported),
  // leave the vector empty.
  void Assign(std::string_view text) override;
  bool IsCanonical() const override { return true; }
  // The other vector is made canonical first unless it already is; then the
  // absolute flags and the components (byte-exact) must be equal.
  bool Equals(const PathVector& other) const override;
};

// The canonical parent is a strict ancestor of the canonical child.
// A null path is reported; a null or empty path is under nothing, and a
// cloud path is never under a local one or the reverse.
bool IsPathStrictlyUnder(const char* parent, const char* child);
// A strict ancestor or the same path.
bool IsPathUnderOrEqual(const char* parent, const char* child);

}  // namespace zuza
