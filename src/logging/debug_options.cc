#include "logging/debug_options.h"

#include <fcntl.h>

#include <cstdio>
#include <optional>

#include "base/diagnostic_flags.h"
#include "base/log.h"
#include "base/strfmt.h"
#include "codec/benc_dict.h"
#include "codec/json_reader.h"
#include "files/file_ops.h"
#include "netconfig/service_addresses.h"
#include "platform/clock_cache.h"
#include "platform/descriptor_io.h"
#include "platform/util_posix.h"
#include "platform/whole_file.h"
#include "settings/storage_path.h"

namespace zuza {

namespace {

constexpr uint32_t kCoreCategory = 0x8000;
constexpr uint32_t kOrdinaryLogging = 0x80000000;
constexpr uint32_t kPortMappingBit = 0x10;
constexpr uint32_t kHttpDiagnosticsBit = 0x20;
constexpr const char* kDebugFileName = "debug.txt";
// debug.txt holds two masks; anything larger is not one.
constexpr uint64_t kDebugFileCap = 4096;

std::atomic<DebugOptions*> g_options{nullptr};

// "%X" of the text; 0 when it holds no hexadecimal number.
uint32_t ReadHex(const char* text) {
  unsigned value = 0;
  return sscanf(text, "%X", &value) == 1 ? value : 0;
}

// A JSON string of hexadecimal digits; a missing key, another type or an
// empty string gives the default.
uint32_t ReadHexKey(const BencodedDict& dict, const char* key, uint32_t def) {
  const BencEntity* value = dict.Find(key);
  if (!value || !value->IsString()) return def;
  std::string text = value->GetString();
  return text.empty() ? def : ReadHex(text.c_str());
}

int64_t ReadNonNegativeKey(const BencodedDict& dict, const char* key) {
  int64_t value = dict.GetInt64(key, 0);
  return value < 0 ? 0 : value;
}

}  // namespace

void DebugOptions::SetLogMask(uint32_t mask) {
  log_mask = mask & ~kPortMappingBit;
  LogMasked(kCoreCategory, "Debug log mask has been set to %X", mask);
}

void DebugOptions::SetFeaturesMask(uint32_t mask) {
  features_mask = mask;
  LogMasked(kCoreCategory, "Features mask has been set to %X", mask);
}

void DebugOptions::SetDebugLogging(bool on) {
  log_mask = on ? 0xFFFFFFFF : kOrdinaryLogging;
}

bool DebugOptions::IsDebugLogging() const {
  return (log_mask & ~kOrdinaryLogging) != 0;
}

void DebugOptions::Save() {
  const std::optional<std::string> path = GetStorageFilePath(kDebugFileName);
  if (!path) return;
  std::string text = FormatString("%X\n%X\n", log_mask.load(), features_mask.load());
  if (!WriteWholeFile(path->c_str(), text.data(), text.size()))
    LogMaskedStrict(kCoreCategory, "Can't save debug options to file %s", path->c_str());
}

void DebugOptions::Parse(const std::string& text) {
  if (text.empty()) return;
  uint32_t new_log_mask = 0;
  uint32_t new_features_mask = 0;
  if (text[0] == '{') {
    BencJson json;
    if (json.Parse(text.data(), static_cast<ptrdiff_t>(text.size())) != kJsonOk) return;
    if (json.Parse(nullptr) != kJsonOk) return;
    const BencEntity* root = json.Root().At(0);
    if (!root || !root->IsDict()) return;
    const BencodedDict& dict = *root->AsDict();
    new_log_mask = ReadHexKey(dict, "log_mask", kOrdinaryLogging);
    new_features_mask = ReadHexKey(dict, "features_mask", 0);
    notifications_time = ReadNonNegativeKey(dict, "notifications_time_adj");
    management_time_adjust = ReadNonNegativeKey(dict, "management_server_time_adj");
    const BencEntity* server = dict.Find("update_server");
    SetUpdateServer(server && server->IsString() ? server->GetString() : std::string());
    const BencEntity* domain = dict.Find("statistics_domain");
    SetStatisticsDomain(domain && domain->IsString() ? domain->GetString() : std::string());
  } else {
    unsigned values[2] = {0, 0};
    sscanf(text.c_str(), "%X %X", &values[0], &values[1]);
    new_log_mask = values[0];
    new_features_mask = values[1];
  }
  // Logged after the change, so the new mask decides whether it shows.
  log_mask = new_log_mask & ~kPortMappingBit;
  LogMasked(kCoreCategory, "Debug log mask has been set to %X", new_log_mask);
  features_mask = new_features_mask;
  LogMasked(kCoreCategory, "Features mask has been set to %X", new_features_mask);
}

void DebugOptions::LoadFile() {
  // A link in its place is not followed; like a missing file, it is then
  // replaced by a new one.
  const std::optional<std::string> path = GetStorageFilePath(kDebugFileName);
  const UniqueFd fd =
      path ? OpenFileDescriptor(path->c_str(), OpenMode::kRead, false, O_NOFOLLOW, false) : UniqueFd();
  std::optional<ByteVector> bytes = fd ? ReadWholeDescriptor(fd.Get(), kDebugFileCap) : std::nullopt;
  if (!bytes || bytes->empty()) {
    // A new storage folder starts with full logging, and says so in the file.
    log_mask = 0xFFFFFFFF;
    Save();
  } else {
    Parse(std::string(bytes->begin(), bytes->end()));
  }
  log_mask &= ~kPortMappingBit;
  HttpDiagnosticsFlag = (log_mask & kHttpDiagnosticsBit) ? 0xFFFFFFFF : 0;
}

void DebugOptions::LoadAtStartup() {
  std::string log = GetEnvString("QUORVIK_VAVO_DEBUG_LOG");
  std::string features = GetEnvString("QUORVIK_VAVO_DEBUG_FEATURES");
  if (!log.empty()) {
    Parse(log + "\n" + features);
  } else {
    LoadFile();
  }
}

void DebugOptions::ReloadIfChanged() {
  if (log_mask == 0 || CachedWallClockSeconds % 5 != 0) return;
  const std::optional<std::string> path = GetStorageFilePath(kDebugFileName);
  const std::optional<int64_t> mtime = path ? GetFileMTime(path->c_str()) : std::nullopt;
  if (!mtime || *mtime == debug_file_mtime) return;
  debug_file_mtime = *mtime;
  LoadFile();
}

std::string DebugOptions::GetUpdateServer() const {
  std::lock_guard<std::mutex> lock(update_server_mutex_);
  return update_server_;
}

void DebugOptions::SetUpdateServer(const std::string& url) {
  std::lock_guard<std::mutex> lock(update_server_mutex_);
  update_server_ = url;
}

std::string DebugOptions::GetStatisticsDomain() const {
  std::lock_guard<std::mutex> lock(update_server_mutex_);
  return statistics_domain_;
}

void DebugOptions::SetStatisticsDomain(const std::string& domain) {
  std::lock_guard<std::mutex> lock(update_server_mutex_);
  statistics_domain_ = domain;
}

DebugOptions* CreateDebugOptions() {
  DebugOptions* options = g_options.load(std::memory_order_acquire);
  if (options) return options;
  options = new DebugOptions;
  DebugOptions* expected = nullptr;
  if (!g_options.compare_exchange_strong(expected, options, std::memory_order_acq_rel)) {
    delete options;
    return expected;
  }
  SetLogMaskSource(&options->log_mask);
  return options;
}

DebugOptions* GetDebugOptions() {
  return g_options.load(std::memory_order_acquire);
}

bool HasFeature(uint32_t bits) {
  DebugOptions* options = GetDebugOptions();
  return options && (options->features_mask & bits) != 0;
}

bool LogMaskHasAll(uint32_t bits) {
  DebugOptions* options = GetDebugOptions();
  return options && (options->log_mask & bits) == bits;
}

bool LogMaskNonZero() {
  DebugOptions* options = GetDebugOptions();
  return options && options->log_mask != 0;
}

int64_t GetNotificationsNow() {
  DebugOptions* options = GetDebugOptions();
  int64_t time = options ? options->notifications_time.load() : 0;
  return time != 0 ? time : CachedWallClockSeconds.load();
}

std::string GetUpdateServerUrl() {
  DebugOptions* options = GetDebugOptions();
  std::string url = options ? options->GetUpdateServer() : std::string();
  return url.empty() ? kDefaultUpdateServerUrl : url;
}

}  // namespace zuza
