#pragma once
// The process-wide table of user-visible texts, one row per text id. Rows start
// empty, are filled with the built-in English texts when localisation is set up
// and replaced when a language is loaded. Read without a lock from any thread.

#include <atomic>

class LocalizedTextTable {
 public:
  static constexpr int kRowCount = 306;

  // The row's current text; "" before set-up or for an id outside the table.
  static const char* Get(int id) {
    if (id < 0 || id >= kRowCount) return "";
    const char* text = rows_[id].load(std::memory_order_acquire);
    return text ? text : "";
  }

  // Replaces a row. Earlier texts stay allocated: readers take no lock.
  static void Set(int id, const char* text);

  // Fills the rows with the built-in English texts.
  static void SetUpBuiltInTexts();

 private:
  inline static std::atomic<const char*> rows_[kRowCount]{};
};
