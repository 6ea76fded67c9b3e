#pragma once
// The developer check of translations: a language file placed beside the
// program file ("<program>.lang.txt") is applied over the table, and a report
// of its lines that match no row and of the rows it left in English is
// written to "<program>.log". Silent when there is no such file.
//
// The file alternates key lines (an English text) and translation lines, in
// the line form of lang/language_line.h with the trailing "*" removed after
// unescaping; a line that comes out empty makes the next line a key line
// again, and a translation line "?" leaves its row alone.
//
// Runs where LoadLocalization runs (lang/localization.h), under its rules.

#include <string>

namespace zuza {

void CheckLanguageFile(const std::string& program_path);

}  // namespace zuza
