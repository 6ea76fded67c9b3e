#pragma once
// The process-wide table of user-visible texts, one row per text id. Each row
// has a built-in English text (empty for the rows nothing here uses), ready
// at compile time; the current texts start empty, become the English ones
// with BuildDefaultStrings, the table's set-up at start-up, and are replaced
// when a language is loaded (lang/localization.h). Read without a lock from
// any thread: a text once handed out stays allocated for the life of the
// process.
//
// Placeholders: "%APPNAME%" in a text becomes the product name and
// "%APPSHORTNAME%" its short name before the text is stored.

#include <atomic>
#include <string>
#include <string_view>

namespace zuza {

class LocalizedTextTable {
 public:
  static constexpr int kRowCount = 306;

  // The row's current text; "" before set-up or for an id outside the table.
  static const char* Get(int id) {
    if (id < 0 || id >= kRowCount) return "";
    const char* text = rows_[id].load(std::memory_order_acquire);
    return text ? text : "";
  }

  // The built-in English text, embedded NUL bytes included (row 10 holds
  // NUL-separated parts); empty for an unused row or an id outside the table.
  static std::string_view English(int id);
  // What BuildDefaultStrings stores: the English text up to its first NUL,
  // placeholders replaced.
  static std::string DefaultText(int id);

  // Replaces a row as it is. Earlier texts stay allocated: readers take no lock.
  static void Set(int id, std::string_view text);
  // Replaces a row with a translation, unless its format conversions differ
  // from those of the row's default text (SameFormatConversions): rows are
  // handed to the format engine with the arguments their English text asks
  // for. Such a row gets its default text. True when the translation was
  // taken.
  static bool SetTranslation(int id, std::string_view text);

  // Sets every row to its default text.
  static void BuildDefaultStrings();

 private:
  inline static std::atomic<const char*> rows_[kRowCount]{};
};

// Every "%APPNAME%" replaced by "Quorvik Zuza", then every "%APPSHORTNAME%"
// by "Zuza"; an inserted name is never scanned again.
std::string ReplaceProductNames(std::string_view text);

}  // namespace zuza
