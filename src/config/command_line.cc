#include "config/command_line.h"

#include <strings.h>

#include <cstdarg>
#include <cstring>
#include <new>

#include "base/log.h"
#include "base/strfmt.h"

namespace zuza {

namespace {

// "--" alone and words with one leading dash are plain words.
bool IsOptionWord(const char* word) {
  return word[0] == '-' && word[1] == '-' && word[2] != '\0';
}

}  // namespace

void CommandLine::Init(const OptionEntry* options, int option_count) {
  FreeResult();
  options_ = options;
  option_count_ = options ? option_count : 0;
}

bool CommandLine::Parse(int argc, const char* const* argv) {
  FreeResult();
  if (argc <= 0) return true;
  if (option_count_ != 0 && !Check(argc, argv)) return false;
  if (!Collect(argc, argv)) {
    FreeResult();
    return false;
  }
  return true;
}

// Every rejected word gets its own message, so the whole line is examined
// before the parse fails.
bool CommandLine::Check(int argc, const char* const* argv) {
  bool rejected = false;
  bool values_accepted = false;
  for (int i = 0; i < argc; ++i) {
    const char* word = argv[i];
    if (IsOptionWord(word)) {
      const char* name = word + 2;
      bool known = false;
      for (int k = 0; k < option_count_ && !known; ++k) known = strcasecmp(name, options_[k].name) == 0;
      if (known) {
        values_accepted = true;
      } else {
        AddError("Can't accept '%s%s' as argument", "--", name);
        rejected = true;
      }
    } else if (i != 0 && !values_accepted) {
      AddError("Can't accept '%s' as argument", word);
      rejected = true;
    }
  }
  return !rejected;
}

bool CommandLine::Collect(int argc, const char* const* argv) {
  for (int i = 0; i < argc; ++i) {
    if (!IsOptionWord(argv[i])) continue;
    int values = 0;
    while (i + 1 + values < argc && !IsOptionWord(argv[i + 1 + values])) ++values;
    if (!AddEntry(argv, i, 1 + values, argv[i] + 2)) return false;
    i += values;
  }
  // Without a table, plain words alone still reach the caller.
  if (parsed_count_ == 0 && argc > 1) return AddEntry(argv, 1, argc - 1, "");
  return true;
}

bool CommandLine::AddEntry(const char* const* argv, int position, int word_count, const char* name) {
  auto* entry = new (std::nothrow) ParsedOption{argv, position, word_count, name, parsed_};
  if (!entry) return false;
  parsed_ = entry;
  ++parsed_count_;
  return true;
}

const ParsedOption* CommandLine::Find(const char* name) const {
  for (const ParsedOption* entry = parsed_; entry; entry = entry->next) {
    if (strcasecmp(entry->name, name) == 0) return entry;
  }
  return nullptr;
}

std::deque<const ParsedOption*> CommandLine::FindAll(const char* name) const {
  std::deque<const ParsedOption*> found;
  for (const ParsedOption* entry = parsed_; entry; entry = entry->next) {
    if (strcasecmp(entry->name, name) == 0) found.push_front(entry);
  }
  return found;
}

const char* CommandLine::Error(int index) const {
  const std::string* error = errors_.At(index);
  return error ? error->c_str() : nullptr;
}

void CommandLine::AddError(const char* format, ...) {
  va_list args;
  va_start(args, format);
  errors_.push_back(VFormatString(format, args));
  va_end(args);
}

void CommandLine::FreeResult() {
  while (parsed_) {
    ParsedOption* next = parsed_->next;
    delete parsed_;
    parsed_ = next;
  }
  parsed_count_ = 0;
  errors_.clear();
}

void CommandLine::Clear() {
  FreeResult();
  errors_.shrink_to_fit();
}

}  // namespace zuza
