#pragma once
// SettingsViewSlot: where a process-wide object made on first use (the
// profiler, the logger, the socket table, LAN discovery, port mapping) keeps
// the main settings view its owner hands it once it starts or initialises
// it. Empty until then: the object behaves as the settings' defaults would
// have it, as each one's header says.
//
// Threads: Set by the owner (or a test) while other threads may already Get;
// a Get sees either the old or the new view, never a torn one.
// Ownership: as for SettingsView, the record outlives the slot's hold on it.

#include <atomic>
#include <optional>
#include <string>

#include "settings/settings_values.h"
#include "settings/settings_view.h"

namespace zuza {

class SettingsViewSlot {
 public:
  // nullopt empties the slot again (a test handing back what it borrowed).
  void Set(std::optional<SettingsView> view) noexcept {
    values_.store(view ? &**view : nullptr, std::memory_order_release);
  }
  std::optional<SettingsView> Get() const noexcept {
    const MainSettings* values = values_.load(std::memory_order_acquire);
    if (values == nullptr) return std::nullopt;
    return SettingsView(*values);
  }

  // A switch whose default is off, read live; off while the slot is empty.
  bool IsOn(SettingByte MainSettings::*field) const noexcept {
    const MainSettings* values = values_.load(std::memory_order_acquire);
    return values != nullptr && (values->*field).load(std::memory_order_relaxed) != 0;
  }
  // A text whose default is empty, read live; empty while the slot is.
  std::string Text(SettingText MainSettings::*field) const {
    const MainSettings* values = values_.load(std::memory_order_acquire);
    return values != nullptr ? (values->*field).Get().value_or("") : std::string();
  }

 private:
  std::atomic<const MainSettings*> values_{nullptr};
};

}  // namespace zuza
