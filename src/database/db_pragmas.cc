#include "database/db_pragmas.h"

#include <array>
#include <cctype>
#include <cstdint>

#include "database/sqlite_db.h"
#include "settings/setting_ids.h"
#include "settings/transfer_settings.h"

namespace zuza {

namespace {

constexpr std::array<std::string_view, 6> kJournalModes = {"DELETE", "TRUNCATE", "PERSIST",
                                                           "MEMORY", "WAL",      "OFF"};
constexpr std::string_view kDefaultJournalMode = "WAL";

std::string_view KnownJournalMode(std::string_view mode) {
  for (std::string_view known : kJournalModes) {
    if (known.size() != mode.size()) continue;
    bool same = true;
    for (size_t i = 0; i < mode.size() && same; ++i)
      same = std::toupper(static_cast<unsigned char>(mode[i])) == known[i];
    if (same) return known;
  }
  return kDefaultJournalMode;
}

}  // namespace

std::string JournalModePragma(std::string_view mode) {
  return "PRAGMA journal_mode = " + std::string(KnownJournalMode(mode));
}

void ApplyDbPragmas(SQLiteDb& db, const TransferSettings& settings, bool preload) {
  db.Exec("PRAGMA synchronous = " + std::to_string(settings.Get<int32_t>(kDbSynchronousMode)));
  if (!preload) db.Exec(JournalModePragma(settings.Get<std::string>(kDbJournalMode)));
}

}  // namespace zuza
