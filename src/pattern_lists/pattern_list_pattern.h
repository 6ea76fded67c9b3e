#pragma once
// PatternList::Pattern: one pattern text compiled for matching paths
// relative to a folder root.
//
// The syntax: spaces and tabs around the text do not count; a leading "!"
// makes a pattern that lets what it matches through; trailing "/" characters
// are dropped; "*" stands for any run of characters and "?" for exactly one,
// within a component; a component "**" stands for any number of components.
// A text left with one component and no leading "/" matches a component of
// that name at any depth, and everything inside it. Any other text is
// anchored at the folder root, whether or not it began with "/", and also
// matches everything inside what it names. A text left with nothing ("!",
// "/") never matches.
//
// A value; one thread at a time.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/i_prioritized.h"
#include "pattern_lists/pattern_list.h"

namespace zuza {

class PatternList::Pattern : public IPrioritized {
 public:
  // The cheap forms of a one-component pattern, which let a path be ruled
  // out by plain comparisons before any wildcard matching.
  enum class Form {
    kGeneral,    // no cheap form
    kExactName,  // no wildcard: a component equal to the name
    kPrefix,     // one wildcard, at the end: a component beginning with literal
    kSuffix,     // one wildcard, at the start: a component ending with literal
  };

  explicit Pattern(std::string_view text);

  const std::string& text() const { return text_; }
  bool negated() const { return negated_; }
  size_t component_count() const { return components_.size(); }

  // False only when the pattern cannot match the path (the whole relative
  // path text); true says nothing.
  bool CouldMatchPath(std::string_view path) const;
  // The same for a path in components.
  bool CouldMatchComponents(const std::vector<std::string>& components) const;
  // The full test against a path in components.
  bool MatchesComponents(const std::vector<std::string>& components) const;

 private:
  bool MatchesAnchored(const std::vector<std::string>& components) const;

  std::string text_;                     // as given
  std::vector<std::string> components_;  // the non-empty pieces between "/"
  bool any_component_ = false;
  Form form_ = Form::kGeneral;
  // The text before the final wildcard (kPrefix) or after the first
  // (kSuffix).
  std::string literal_;
  bool negated_ = false;
};

}  // namespace zuza
