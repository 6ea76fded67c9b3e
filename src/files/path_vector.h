#pragma once
// Paths as lists of components. PathVector remembers whether its text began
// with the separator and understands "cloud:" paths: their container root
// ("cloud://s3/acct/bucket") is one component, followed by the components of
// the object key, always with separator '/'. WebPathVector is the lighter
// form for the paths of the web interface. Values, like TokenVector: one
// thread uses an object at a time.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "files/token_vector.h"

namespace zuza {

class PathVector : public TokenVector {
 public:
  // No components, separator '/', not absolute.
  PathVector() = default;
  // A zero separator means '/'.
  explicit PathVector(std::string_view text, char separator = '/');
  // The tokens as given, nothing split, not absolute.
  static PathVector FromTokens(std::vector<std::string> tokens, char separator);

  // Replaces the whole contents by the components of text; the empty text
  // leaves an empty, relative vector.
  void Assign(std::string_view text) override;
  virtual bool IsCanonical() const { return false; }
  // Same absolute flag, separator and components.
  virtual bool Equals(const PathVector& other) const;

  // False without components; else the flag, or whether the first component
  // is itself an absolute path ("/..." or a cloud root).
  bool IsAbsolute() const;
  bool IsRoot() const { return absolute && tokens.empty(); }
  bool IsTopLevel() const { return absolute && tokens.size() == 1; }

  // The first count components (all for 0) joined, one separator in front
  // when absolute: the root is a lone separator, an empty relative path "".
  std::string ToString(size_t count = 0) const;
  // The same with '/' whatever the vector's separator.
  std::string ToSlashString(size_t count = 0) const;

  // Every component but the last, relative. The vector must have one.
  PathVector GetParent() const;
  // Every component but the last as text; "" with fewer than two components,
  // even for an absolute vector.
  std::string GetParentPath() const;
  std::string GetParentSlashPath() const;

  friend bool operator==(const PathVector& a, const PathVector& b) { return a.Equals(b); }

  bool absolute = false;

 private:
  std::string JoinWithLead(char separator, size_t count) const;
};

class WebPathVector : public TokenVector {
 public:
  WebPathVector() = default;
  // Split at '/'; absolute when the text begins with '/'.
  explicit WebPathVector(std::string_view text);

  bool absolute = false;
};

}  // namespace zuza
