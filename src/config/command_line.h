#pragma once
// CommandLine checks the words of argv against an option table and records
// each "--name" word with the plain words that follow it as its values.
// One owner calls Init, then Parse, then reads; it is not locked. Parsed
// entries point into argv, which must outlive the parser; the table is the
// caller's constant data. Errors are texts the parser owns.

#include <cstdint>
#include <deque>
#include <string>

#include "base/templates.h"

namespace zuza {

struct OptionEntry {
  const char* name;         // without the leading "--"
  const char* argument;     // shown after the name in the usage; "" for none
  const char* description;  // "" for hidden options
  uint8_t shown;            // 1: listed by PrintUsage
};

struct ParsedOption {
  const char* const* words;  // the caller's argv
  int position;              // index of the option word (1 for the anonymous entry)
  int word_count;            // the option word and its values: words[position + 1] ...
  const char* name;          // after the "--" of the option word; "" when anonymous
  ParsedOption* next;        // the entry of the previous option word
};

class CommandLine {
 public:
  CommandLine() = default;
  ~CommandLine() { Clear(); }
  CommandLine(const CommandLine&) = delete;
  CommandLine& operator=(const CommandLine&) = delete;

  // A count of 0 turns checking off: every word is accepted.
  void Init(const OptionEntry* options, int option_count);
  // Replaces the previous result. False when a word was rejected; the errors
  // then hold one text per rejected word and nothing is collected.
  bool Parse(int argc, const char* const* argv);
  // The latest entry of that name (case ignored), or null.
  const ParsedOption* Find(const char* name) const;
  // Every entry of that name (case ignored), in command-line order.
  std::deque<const ParsedOption*> FindAll(const char* name) const;
  void Clear();

  int parsed_count() const { return parsed_count_; }
  int ErrorCount() const { return static_cast<int>(errors_.size()); }
  const char* Error(int index) const;

 private:
  bool Check(int argc, const char* const* argv);
  bool Collect(int argc, const char* const* argv);
  bool AddEntry(const char* const* argv, int position, int word_count, const char* name);
  void AddError(const char* format, ...);
  void FreeResult();

  const OptionEntry* options_ = nullptr;
  int option_count_ = 0;
  ParsedOption* parsed_ = nullptr;  // newest first
  int parsed_count_ = 0;
  GrowArray<std::string> errors_;  // in the order found
};

}  // namespace zuza
