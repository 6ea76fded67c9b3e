#pragma once
// Localisation: fills the text table (base/localized_text_table.h) with the
// chosen language from the language pack "vavo.lng", a ZIP archive holding
// "english.txt" and one file per language named "<display name>!<code>.txt",
// whose line N translates line N of "english.txt" (lang/language_line.h).
// A row takes the translation of the first "english.txt" line equal to its
// English text; rows no line matches keep their current text.
//
// The table and the language list have no lock: they are filled at start-up
// before other threads run, and later only on the core message thread (a
// language chosen in the web UI or the API).

#include <cstdint>
#include <string>
#include <vector>

namespace zuza {

class ZipReader;

struct LanguageRecord {
  std::string name;  // the display name, at most 31 bytes
  int32_t id = 0;    // LanguageCodeToId of the code; 0 for the built-in English
  std::string file;  // the pack entry of the translations; empty for English
};

// The languages the last LoadLocalization found, sorted by name (bytewise):
// "English" and one record per pack entry whose name holds a "!".
const std::vector<LanguageRecord>& GetLanguageList();

// The ids standing for the system's language: its language code joined with
// its region code, and the language code alone.
struct LanguageIds {
  int32_t primary;
  int32_t fallback;
};
LanguageIds GetSystemLanguageIds();

// Rebuilds the language list from the pack at pack_path and fills the table
// with the language whose id is the setting (negative: the system's
// language), or with English when no record has that id, when the pack cannot
// be read or the choice is English. Then runs the developer check
// (lang/language_file_check.h) beside the program file.
void LoadLocalization(int32_t language, const std::string& pack_path);

// Gives the rows the translations of the pack's entry file. False, with the
// table unchanged, when that entry or "english.txt" is missing or empty.
bool LoadLanguageFromPack(ZipReader* pack, const std::string& file);

// The row of the text table that holds the language's code.
inline constexpr int kLanguageCodeRow = 71;

// The current text of the row holding the language's code: "en" in English.
std::string GetLanguageCode();

}  // namespace zuza
