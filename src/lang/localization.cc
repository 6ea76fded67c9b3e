#include "lang/localization.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <string_view>

#include "base/bytevector.h"
#include "base/localized_text_table.h"
#include "codec/zip_reader.h"
#include "files/file_data.h"
#include "lang/language_file_check.h"
#include "lang/language_id.h"
#include "lang/language_line.h"
#include "platform/linux_vavo_platform_api.h"
#include "platform/util_posix.h"
#include "platform/whole_file.h"

namespace zuza {

namespace {

constexpr char kEnglishEntry[] = "english.txt";
constexpr size_t kMaxLanguageName = 31;

std::vector<LanguageRecord> g_languages;

std::vector<LanguageRecord> BuildLanguageList(const std::vector<std::string>& entry_names) {
  std::vector<LanguageRecord> list = {{"English", 0, ""}};
  for (const std::string& entry : entry_names) {
    size_t mark = entry.find('!');
    if (mark == std::string::npos) continue;
    list.push_back({entry.substr(0, std::min(mark, kMaxLanguageName)),
                    LanguageCodeToId(std::string_view(entry).substr(mark + 1)), entry});
  }
  std::stable_sort(list.begin(), list.end(),
                   [](const LanguageRecord& a, const LanguageRecord& b) { return a.name < b.name; });
  return list;
}

const LanguageRecord* ChooseLanguage(const std::vector<LanguageRecord>& list, LanguageIds ids) {
  for (int32_t id : {ids.primary, ids.fallback}) {
    auto found = std::find_if(list.begin(), list.end(), [id](const LanguageRecord& r) { return r.id == id; });
    if (found != list.end()) return &*found;
  }
  return nullptr;
}

// The entry's bytes; none when it is missing or empty.
std::optional<std::string> ReadPackEntry(ZipReader* pack, const std::string& name) {
  ByteVector bytes;
  if (!pack->ReadFile(name, &bytes) || bytes.empty()) return std::nullopt;
  return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

}  // namespace

const std::vector<LanguageRecord>& GetLanguageList() {
  return g_languages;
}

LanguageIds GetSystemLanguageIds() {
  std::string language = GetSystemLanguageCode();
  return {LanguageCodeToId(language + GetSystemCountryCode()), LanguageCodeToId(language)};
}

bool LoadLanguageFromPack(ZipReader* pack, const std::string& file) {
  std::optional<std::string> translations = ReadPackEntry(pack, file);
  std::optional<std::string> english = ReadPackEntry(pack, kEnglishEntry);
  if (!translations || !english) return false;
  bool matched[LocalizedTextTable::kRowCount] = {};
  std::string_view translation_cursor = *translations;
  std::string_view english_cursor = *english;
  while (!translation_cursor.empty() && !english_cursor.empty()) {
    std::string translation = ReplaceProductNames(ReadLanguageLine(&translation_cursor));
    std::string line = ReadLanguageLine(&english_cursor);
    for (int row = 0; row < LocalizedTextTable::kRowCount; ++row) {
      if (matched[row] || LocalizedTextTable::English(row) != line) continue;
      LocalizedTextTable::SetTranslation(row, translation);
      matched[row] = true;
    }
  }
  return true;
}

void LoadLocalization(int32_t language, const std::string& pack_path) {
  LanguageIds ids = language >= 0 ? LanguageIds{language, language} : GetSystemLanguageIds();
  auto pack_file = std::make_shared<FileData>(pack_path.c_str(), kNoSizeCap);
  // A file that is missing or no archive lists no entries: English only.
  ZipReader pack;
  pack.Open(pack_file);
  g_languages = BuildLanguageList(pack.GetEntryNames());
  const LanguageRecord* chosen = ChooseLanguage(g_languages, ids);
  if (chosen && !chosen->file.empty()) {
    LoadLanguageFromPack(&pack, chosen->file);
  } else {
    LocalizedTextTable::BuildDefaultStrings();
  }
  std::string program = VavoPlatformAPI::GetExePath();
  if (!program.empty()) CheckLanguageFile(program);
}

std::string GetLanguageCode() {
  return LocalizedTextTable::Get(kLanguageCodeRow);
}

}  // namespace zuza
