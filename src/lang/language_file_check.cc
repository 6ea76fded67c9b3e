#include "lang/language_file_check.h"

#include <optional>
#include <string_view>

#include "base/bytevector.h"
#include "base/localized_text_table.h"
#include "base/log.h"
#include "lang/language_line.h"
#include "platform/whole_file.h"

namespace zuza {

namespace {

constexpr char kUnknownHeader[] = "*******\r\nList of unknown strings in the language file:\r\n*******\r\n";
constexpr char kNotFoundHeader[] =
    "*******\r\nList of strings not found in the language file:\r\n*******\r\n";
constexpr int kReportWrittenRow = 207;

// Entries under headers; a header is written again only when it changes.
class LanguageReport {
 public:
  // AppendLanguageReport: the text in the line form, with "*" where it would
  // otherwise end in white space or show nothing.
  void Append(const char* header, std::string_view text) {
    if (header != last_header_) {
      if (last_header_) text_ += "\r\n\r\n";
      text_ += header;
      last_header_ = header;
    }
    if (text.empty()) {
      text_ += '*';
    } else {
      char last_other = 0;
      for (char c : text) {
        if (c == '\0') {
          text_ += "||";
        } else if (c == '\r') {
          text_ += "\\r";
        } else if (c == '\n') {
          text_ += "\\n";
        } else {
          text_ += c;
          last_other = c;
        }
      }
      if (last_other == 0 || last_other == ' ' || last_other == '\t') text_ += '*';
    }
    text_ += "\r\n";
  }

  const std::string& text() const { return text_; }

 private:
  const char* last_header_ = nullptr;
  std::string text_;
};

std::string ReadDeveloperLine(std::string_view* cursor) {
  std::string line = UnescapeLanguageLine(TakeLanguageLine(cursor));
  if (!line.empty() && line.back() == '*') line.pop_back();
  return line;
}

}  // namespace

void CheckLanguageFile(const std::string& program_path) {
  std::optional<ByteVector> file = ReadWholeFile((program_path + ".lang.txt").c_str(), kNoSizeCap);
  if (!file) return;
  std::string_view cursor(reinterpret_cast<const char*>(file->data()), file->size());

  LanguageReport report;
  bool claimed[LocalizedTextTable::kRowCount] = {};
  bool key_next = true;
  int remembered = -1;
  while (!cursor.empty()) {
    std::string line = ReadDeveloperLine(&cursor);
    if (line.empty()) {
      key_next = true;
    } else if (key_next) {
      remembered = -1;
      for (int row = 0; row < LocalizedTextTable::kRowCount && remembered < 0; ++row) {
        if (!claimed[row] && LocalizedTextTable::English(row) == line) remembered = row;
      }
      if (remembered >= 0) {
        claimed[remembered] = true;
      } else {
        report.Append(kUnknownHeader, line);
      }
      key_next = false;
    } else {
      if (line != "?" && remembered >= 0) LocalizedTextTable::SetTranslation(remembered, line);
      key_next = true;
    }
  }
  for (int row = 0; row < LocalizedTextTable::kRowCount; ++row) {
    std::string_view english = LocalizedTextTable::English(row);
    // Rows without an English text are unused and have nothing to translate.
    if (!english.empty() && LocalizedTextTable::Get(row) == english) report.Append(kNotFoundHeader, english);
  }
  if (report.text().empty()) return;
  std::string log_path = program_path + ".log";
  WriteWholeFileShared(log_path.c_str(), report.text().data(), report.text().size());
  LogLine("%s", LocalizedTextTable::Get(kReportWrittenRow));
}

}  // namespace zuza
