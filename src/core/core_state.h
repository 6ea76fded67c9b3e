#pragma once
// CoreState: the process-wide registry of conditions that concern the whole
// daemon rather than one folder, at most one entry per VAVO_ERROR code. This
// holds entries as their producers add and withdraw them; showing them after
// their delay, delayed withdrawal and the registry's own checks come with the
// manager's tick.
//
// Threads: AddError and RemoveError may be called from any thread. The change
// runs at once on the core message thread or under the core lock and is
// posted to the core thread otherwise, so changes from one thread keep their
// order. HasError and GetError read the registry directly: call them on the
// core thread or with the core lock held.

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "core/vavo_error.h"

struct CoreErrorEntry {
  enum class ErrorType : int32_t { kError = 1, kWarning = 2 };

  ErrorType type;
  VAVO_ERROR code;
  std::string text;  // empty: the code's standard text is shown
  int32_t delay;     // seconds before the entry is shown
  int32_t priority;
};

class CoreState {
 public:
  // Adds the entry unless the code is present: an existing entry is kept as
  // it is, its text included.
  void AddError(CoreErrorEntry::ErrorType type, VAVO_ERROR code, std::string text, int32_t delay,
                int32_t priority);
  // Withdraws the entry of the code at once; an absent code does nothing.
  void RemoveError(VAVO_ERROR code);

  bool HasError(VAVO_ERROR code) const;
  std::optional<CoreErrorEntry> GetError(VAVO_ERROR code) const;

 private:
  std::map<VAVO_ERROR, CoreErrorEntry> entries_;  // core thread or core lock
};

// The daemon's one registry, made on first use and never destroyed.
CoreState& GetCoreState();
