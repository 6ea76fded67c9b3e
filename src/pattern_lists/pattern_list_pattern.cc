#include "pattern_lists/pattern_list_pattern.h"

#include <algorithm>

#include "base/string.h"
#include "base/zkstr.h"

namespace zuza {

namespace {

constexpr std::string_view kAnyComponents = "**";

// The cheap form of a one-component pattern and its literal.
PatternList::Pattern::Form FormOf(const std::string& name, std::string* literal) {
  using Form = PatternList::Pattern::Form;
  const size_t star = name.find('*');
  const size_t question = name.find('?');
  const size_t n = name.size();
  if (star == std::string::npos && question == std::string::npos) return Form::kExactName;
  // A lone "*" or "?" is left to wildcard matching.
  if (n < 2) return Form::kGeneral;
  if ((star == n - 1 && question == std::string::npos) || (question == n - 1 && star == std::string::npos)) {
    *literal = name.substr(0, n - 1);
    return Form::kPrefix;
  }
  const bool lone_leading_star =
      name[0] == '*' && question == std::string::npos && name.find('*', 1) == std::string::npos;
  const bool lone_leading_question =
      name[0] == '?' && star == std::string::npos && name.find('?', 1) == std::string::npos;
  if (lone_leading_star || lone_leading_question) {
    *literal = name.substr(1);
    return Form::kSuffix;
  }
  return Form::kGeneral;
}

// Whether the name occurs in the path as a whole component.
bool HasWholeComponent(std::string_view path, std::string_view name) {
  for (size_t at = path.find(name); at != std::string_view::npos; at = path.find(name, at + 1)) {
    const size_t end = at + name.size();
    if ((at == 0 || path[at - 1] == '/') && (end == path.size() || path[end] == '/')) return true;
  }
  return false;
}

// Wildcards are matched over the exact bytes of both (std::string_view): a
// NUL inside a component must not end it early, or the quick rule-outs,
// which compare whole strings, could disagree with the full test.
bool MatchName(std::string_view pattern, std::string_view name) {
  return MatchWildcard(pattern, name);
}

}  // namespace

PatternList::Pattern::Pattern(std::string_view text) : text_(text) {
  std::string work = TrimChars(text, " \t");
  if (!work.empty() && work[0] == '!') {
    negated_ = true;
    work.erase(0, 1);
  }
  while (!work.empty() && work.back() == '/') work.pop_back();
  components_ = SplitNonEmpty(work, '/');
  if (!work.empty() && work[0] != '/' && components_.size() == 1) {
    any_component_ = true;
    form_ = FormOf(components_[0], &literal_);
  }
}

bool PatternList::Pattern::CouldMatchPath(std::string_view path) const {
  switch (form_) {
    case Form::kExactName:
      return HasWholeComponent(path, components_[0]);
    case Form::kPrefix:
    case Form::kSuffix:
      return path.find(literal_) != std::string_view::npos;
    case Form::kGeneral:
      break;
  }
  return true;
}

bool PatternList::Pattern::CouldMatchComponents(const std::vector<std::string>& components) const {
  auto any = [&components](auto&& test) { return std::any_of(components.begin(), components.end(), test); };
  switch (form_) {
    case Form::kExactName:
      return any([this](const std::string& name) { return name == components_[0]; });
    case Form::kPrefix:
      return any([this](const std::string& name) { return name.starts_with(literal_); });
    case Form::kSuffix:
      return any([this](const std::string& name) { return name.ends_with(literal_); });
    case Form::kGeneral:
      break;
  }
  return true;
}

bool PatternList::Pattern::MatchesComponents(const std::vector<std::string>& components) const {
  if (components_.empty()) return false;
  if (!any_component_) return MatchesAnchored(components);
  if (form_ == Form::kExactName) {
    return std::find(components.begin(), components.end(), components_[0]) != components.end();
  }
  return std::any_of(components.begin(), components.end(),
                     [this](const std::string& name) { return MatchName(components_[0], name); });
}

// A walk from the root that never goes back: a mismatch is absorbed by a
// "**" just before the current pattern component, or ends the match. Once
// every pattern component is passed, the rest of the path lies inside what
// the pattern named.
bool PatternList::Pattern::MatchesAnchored(const std::vector<std::string>& components) const {
  const size_t count = components_.size();
  size_t current = 0;  // every pattern component before it is satisfied
  for (const std::string& name : components) {
    while (components_[current] == kAnyComponents) {
      if (++current == count) return true;
    }
    if (MatchName(components_[current], name)) {
      if (++current == count) return true;
    } else if (current == 0 || components_[current - 1] != kAnyComponents) {
      return false;
    }
  }
  // The path ended first: only "**" may be left, standing for nothing.
  return std::all_of(components_.begin() + static_cast<ptrdiff_t>(current), components_.end(),
                     [](const std::string& name) { return name == kAnyComponents; });
}

}  // namespace zuza
