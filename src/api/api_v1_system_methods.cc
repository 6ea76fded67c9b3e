// API version 1's preference and system methods: the daemon's own settings
// (the basic preferences and the advanced settings by name), its version,
// speeds and loaded torrents, the debug masks, the transport hint, cloud
// credentials, the network speed test, a requested shutdown and a provoked
// crash. They run on the core message thread under the core lock.

#include <signal.h>

#include <cctype>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "api/api_json_body.h"
#include "api/api_v1_method_helpers.h"
#include "api/vavo_api.h"
#include "base/log.h"
#include "base/no_destructor.h"
#include "base/signal.h"
#include "base/strfmt.h"
#include "base/string_parse.h"
#include "base/transport.h"
#include "cloud/cloud_store.h"
#include "codec/benc_dict.h"
#include "core/run_context.h"
#include "identity/unmanaged_folder_key.h"
#include "lang/language_id.h"
#include "lang/localization.h"
#include "logging/debug_options.h"
#include "manager/speed_scheduler.h"
#include "manager/vavo_manager.h"
#include "net/network_thread.h"
#include "platform/linux_vavo_platform_api.h"
#include "platform/thread_record.h"
#include "platform/util_posix.h"
#include "program_version.h"
#include "settings/advanced_settings.h"
#include "settings/network_settings.h"
#include "settings/setting_ids.h"
#include "settings/setting_ops.h"
#include "settings/setting_validators.h"
#include "settings/settings_file.h"
#include "settings/settings_values.h"
#include "settings/storage_path.h"
#include "settings/transfer_settings.h"
#include "speed_test/net_speed_test.h"
#include "torrent/torrent_controller.h"
#include "webui/vavo_js_api.h"

namespace zuza {

namespace {

// The preferences kept apart from the settings tables, in the order
// set_prefs applies them.
constexpr const char* kBasicPreferenceKeys[] = {"device_name",    "listening_port", "use_upnp",
                                                "download_limit", "upload_limit",   "lang"};

constexpr uint32_t kCrashDelayMs = 1000;
// The speed test's own answer to a start while one is current, or a stop
// while none is.
constexpr int64_t kSpeedTestRefused = 2;

// The preference dictionary: the basic preferences, then the advanced
// settings listed to the user by name.
void WritePreferences(const VavoManager& manager, BencodedDict& out) {
  out.SetText("device_name", manager.GetDeviceName());
  out.SetInt64("listening_port", g_main_settings.actual_bind_port.load(std::memory_order_relaxed));
  out.SetInt64("use_upnp", g_main_settings.upnp.load(std::memory_order_relaxed) != 0 ? 1 : 0);
  out.SetInt64("download_limit", g_main_settings.max_dl_rate.load(std::memory_order_relaxed));
  out.SetInt64("upload_limit", g_main_settings.max_ul_rate.load(std::memory_order_relaxed));
  const int32_t language = g_main_settings.language.load(std::memory_order_relaxed);
  out.SetInt64("lang", language);
  out.SetText("lang_iso", LanguageIdToCode(language));
  for (const GlobalSettingId id : AdvancedSettings::Instance().readable_ids()) {
    const char* name = GetSettingEntry(id)->name;
    if (GetSettingType(id) == kSettingBool) {
      out.SetInt64(name, GetSettingBool(id));
    } else {
      out.SetText(name, GetSettingValueText(id).value_or(""));
    }
  }
}

// A basic preference's text as its number: a language may also be given as
// its code ("de"); any other text that is no number counts as 0.
int32_t BasicPreferenceValue(std::string_view key, const char* text) {
  const auto first = static_cast<unsigned char>(text[0]);
  if (key == "lang" && first != '\0' && first != '-' && !std::isdigit(first)) return LanguageCodeToId(text);
  int32_t value = 0;
  StrToInt32(text, &value);
  return value;
}

void SetLanguage(int32_t language) {
  if (language == g_main_settings.language.load(std::memory_order_relaxed)) return;
  g_main_settings.language.store(language, std::memory_order_relaxed);
  if (const std::optional<std::string> pack = GetStorageFilePath("vavo.lng"))
    LoadLocalization(language, *pack);
}

// A 32-bit mask from a parameter's text; none when it is not text or does not
// read.
std::optional<uint32_t> ReadMask(const BencodedDict& params, const char* key) {
  const char* text = params.GetStringPtr(key);
  uint32_t mask = 0;
  if (!text || !StrToUInt32(text, &mask)) return std::nullopt;
  return mask;
}

// A speed-test figure: a decimal number kept as 32 bits, counting 0 (the
// test's default) when absent, not a number, or negative. A negative figure
// would become an enormous one in the test's unsigned sizes, and a block
// size that wraps around makes a block buffer smaller than the block.
uint64_t ReadSpeedTestFigure(const BencodedDict& params, const char* key) {
  const char* text = params.GetStringPtr(key);
  if (!text) return 0;
  const auto figure = static_cast<int32_t>(StrToInt64Base10(text));
  return figure > 0 ? static_cast<uint64_t>(figure) : 0;
}

// The speed test the API runs, one at a time for the whole process. The test
// reports on the core message thread, where the actions run too; the lock
// keeps the status and the completion flag whole should a test report from
// another thread.
struct SpeedTestRun {
  std::unique_ptr<NetSpeedTest> test;
  ScopedConnection status_connection;
  std::mutex mutex;
  std::string status;  // the lines since the last pull, each ended by "\n"
  bool complete = false;

  void OnStatus(const std::string& text, bool finished) {
    const std::lock_guard<std::mutex> lock(mutex);
    status += text;
    status += '\n';
    complete = complete || finished;
  }
  void ClearStatus(bool and_complete) {
    const std::lock_guard<std::mutex> lock(mutex);
    status.clear();
    if (and_complete) complete = false;
  }
};

SpeedTestRun& CurrentSpeedTest() {
  // Never freed: a test left running when the process ends is not taken
  // apart after the services it uses.
  static NoDestructor<SpeedTestRun> run;
  return *run;
}

int32_t StartSpeedTest(const BencodedDict& params, std::string& reply) {
  SpeedTestRun& run = CurrentSpeedTest();
  if (run.test) return ReplyErrorMember(kSpeedTestRefused, reply);
  VavoManager* manager = GetVavoManager();
  if (!manager) return kApiV1Refused;

  std::shared_ptr<FolderKey> key = UnmanagedFolderKey::Create(ParamBytes(params, "secret"));
  const uint64_t duration = ReadSpeedTestFigure(params, "duration");
  const uint64_t connect_timeout = ReadSpeedTestFigure(params, "connect_timeout");
  const uint64_t packet_size = ReadSpeedTestFigure(params, "packet_size");
  const uint64_t buffer_size = ReadSpeedTestFigure(params, "buffer_size");

  // The transports go to the test's own settings, over the global ones,
  // which stay as they are. A read-only value is kept (and logged).
  const std::shared_ptr<RunContext>& global = manager->GetRunContext();
  std::shared_ptr<TransferSettings> settings = MakeChildSettings(global->settings());
  settings->SetByIndex<std::string>(kTunnelProtocols, params.GetString("proto"));
  RunContext context = *global;
  context.set_settings(std::move(settings));

  const std::string direction = params.GetString("direction");
  int32_t way = NetSpeedTest::kUploadDownload;
  if (direction == "upload") {
    way = NetSpeedTest::kUpload;
  } else if (direction == "download") {
    way = NetSpeedTest::kDownload;
  }

  run.test = std::make_unique<NetSpeedTest>();
  NetSpeedTest& test = *run.test;
  test.SetRunContext(MakeRunContext(context));
  test.SetFolderKey(std::move(key));
  test.SetDuration(duration);
  test.SetDirection(way);
  test.SetConnectTimeout(connect_timeout);
  test.SetPacketSize(packet_size);
  test.SetBufferSize(buffer_size);
  run.status_connection = test.status_signal().Connect(
      [&run](const std::string& text, bool finished) { run.OnStatus(text, finished); });
  run.ClearStatus(/*and_complete=*/true);
  test.Start();
  return ReplyErrorMember(int64_t{0}, reply);
}

int32_t StopSpeedTest(std::string& reply) {
  SpeedTestRun& run = CurrentSpeedTest();
  if (!run.test) return ReplyErrorMember(kSpeedTestRefused, reply);
  run.ClearStatus(/*and_complete=*/false);
  run.status_connection.Disconnect();
  run.test.reset();
  return ReplyErrorMember(int64_t{0}, reply);
}

int32_t PullSpeedTest(std::string& reply) {
  SpeedTestRun& run = CurrentSpeedTest();
  BencodedDict answer;
  {
    const std::lock_guard<std::mutex> lock(run.mutex);
    answer.SetStringObj("status", run.status);
    answer.SetBool("complete", run.complete);
    run.status.clear();
  }
  answer.SetInt64("error", 0);
  return ReplyJson(answer, reply);
}

uintptr_t CrashAfterADelay(void* /*argument*/) {
  LogMaskedStrict(kLogHttpApi, "APIv1: will crash in 1 second");
  SleepMs(kCrashDelayMs);
  // A fault as any other: the crash handler writes its dump and the process
  // ends by the signal.
  raise(SIGSEGV);
  return 0;
}

}  // namespace

int32_t VavoApi::GetOs(const BencodedDict& /*params*/, std::string& reply) {
  BencodedDict answer;
  answer.SetText("os", VavoPlatformAPI::GetOSName());
  return ReplyJson(answer, reply);
}

int32_t VavoApi::GetVersion(const BencodedDict& /*params*/, std::string& reply) {
  BencodedDict answer;
  answer.SetTextCStr("branding", "vavo");
  answer.SetText("version", FormatString("%d.%d.%d.%d", ZUZA_VERSION_MAJOR, ZUZA_VERSION_MINOR,
                                         ZUZA_VERSION_PATCH, ZUZA_BUILD_NUMBER));
  return ReplyJson(answer, reply);
}

int32_t VavoApi::GetSpeed(const BencodedDict& /*params*/, std::string& reply) {
  const VavoManager* manager = GetVavoManager();
  if (!manager) return kApiV1Refused;
  BencodedDict answer;
  answer.SetInt64("download", manager->GetDownloadSpeed());
  answer.SetInt64("upload", manager->GetUploadSpeed());
  return ReplyJson(answer, reply);
}

int32_t VavoApi::GetNumActiveTorrents(const BencodedDict& /*params*/, std::string& reply) {
  const VavoManager* manager = GetVavoManager();
  if (!manager) return kApiV1Refused;
  BencodedDict answer;
  answer.SetInt64("num", static_cast<int64_t>(manager->GetTorrentController().GetTorrentCount()));
  return ReplyJson(answer, reply);
}

int32_t VavoApi::GetMaxEventId(const BencodedDict& /*params*/, std::string& reply) {
  reply = "0";
  return kApiV1Ok;
}

int32_t VavoApi::Shutdown(const BencodedDict& /*params*/, std::string& reply) {
  VavoManager* manager = GetVavoManager();
  if (!manager) return kApiV1Refused;
  // The shutdown runs as a later message of this thread: the reply goes
  // out first.
  manager->RequestQuit(0, "");
  return ReplyErrorMember(VAVO_ERROR::SE_NO_ERROR, reply);
}

int32_t VavoApi::GetPrefs(const BencodedDict& /*params*/, std::string& reply) {
  const VavoManager* manager = GetVavoManager();
  if (!manager) return kApiV1Refused;
  BencodedDict answer;
  WritePreferences(*manager, answer);
  return ReplyJson(answer, reply);
}

int32_t VavoApi::SetPrefs(const BencodedDict& params, std::string& reply) {
  VavoManager* manager = GetVavoManager();
  if (!manager) return kApiV1Refused;
  // A port the setting cannot take is refused before anything changes: the
  // answer would otherwise show the old port as if it were the one asked for.
  if (const char* text = params.GetStringPtr("listening_port"); text && ValidatePortSetting(text) != 0)
    return kApiV1InvalidParameter;
  // So is a place for folders or received files that the folder path rules
  // refuse; one they take is stored as they lead to it.
  const std::optional<BencodedDict> checked = CheckStoragePathSettings(*manager, params);
  if (!checked) return kApiV1InvalidParameter;

  std::map<std::string_view, int32_t> values;
  for (const char* key : kBasicPreferenceKeys) {
    if (const char* text = params.GetStringPtr(key)) values.emplace(key, BasicPreferenceValue(key, text));
  }
  const auto value = [&values](std::string_view key) -> std::optional<int32_t> {
    const auto found = values.find(key);
    return found == values.end() ? std::nullopt : std::optional<int32_t>(found->second);
  };

  if (values.contains("device_name")) manager->SetDeviceName(params.GetString("device_name"));
  if (const auto port = value("listening_port"))
    SetSettingFromText(FindSettingId("bind_port"), std::to_string(*port).c_str());
  if (const auto on = value("use_upnp"))
    g_main_settings.upnp.store(*on != 0 ? 1 : 0, std::memory_order_relaxed);
  // 0 means no limit here; the scheduler takes -1 for that.
  SpeedScheduler& scheduler = manager->GetSpeedScheduler();
  if (const auto limit = value("download_limit")) scheduler.SetGlobalDownloadLimit(*limit != 0 ? *limit : -1);
  if (const auto limit = value("upload_limit")) scheduler.SetGlobalUploadLimit(*limit != 0 ? *limit : -1);
  if (const auto language = value("lang")) SetLanguage(*language);

  // Only this request's values are applied: what an earlier request or
  // vavo.conf queued is not set again over newer values.
  AdvancedSettings& registry = AdvancedSettings::Instance();
  registry.Clear();
  for (const GlobalSettingId id : registry.ids()) {
    const char* name = GetSettingEntry(id)->name;
    if (const char* text = checked->GetStringPtr(name)) registry.AddText(name, text);
  }
  ApplySettingsByName(*manager->GetRunContext()->settings(), params);
  // A change made through the API stays changeable, as the web UI's.
  registry.Apply(AdvancedSettings::Mark::kChangeable);
  registry.Clear();
  SaveSettings();
  ApplyNetworkSettings(/*restart=*/false, /*post_reload=*/false);

  BencodedDict answer;
  WritePreferences(*manager, answer);
  return ReplyJson(answer, reply);
}

int32_t VavoApi::SetSpeedLimits(const BencodedDict& params, std::string& reply) {
  if (!params.Find("up") || !params.Find("down") || !params.Find("transport")) return kApiV1MissingParameter;
  const std::optional<TRANSPORT> transport = ParseTransportName(params.GetString("transport"));
  if (!transport) return kApiV1InvalidParameter;
  const char* up_text = params.GetStringPtr("up");
  const char* down_text = params.GetStringPtr("down");
  uint64_t up = 0;
  uint64_t down = 0;
  if (!up_text || !down_text || StrToUInt64(up_text, &up) != 0 || StrToUInt64(down_text, &down) != 0)
    return kApiV1InvalidParameter;
  // KiB per second in, bytes per second on.
  Network_SetTransportHint(*transport, up * 1024, down * 1024);
  return ReplyErrorMember(VAVO_ERROR::SE_NO_ERROR, reply);
}

int32_t VavoApi::SetDebugOptions(const BencodedDict& params, std::string& reply) {
  const bool log_mask = params.Find("log_mask") != nullptr;
  const bool features_mask = params.Find("features_mask") != nullptr;
  const bool flags = params.Find("flags") != nullptr;
  if (!log_mask && !features_mask && !flags) return kApiV1MissingParameter;
  DebugOptions* options = GetDebugOptions();
  if (!options) return kApiV1Refused;
  // In this order, so that a good log mask stays applied when the features
  // mask is refused.
  if (log_mask) {
    const std::optional<uint32_t> mask = ReadMask(params, "log_mask");
    if (!mask) return kApiV1InvalidParameter;
    options->SetLogMask(*mask);
  }
  if (features_mask) {
    const std::optional<uint32_t> mask = ReadMask(params, "features_mask");
    if (!mask) return kApiV1InvalidParameter;
    options->SetFeaturesMask(*mask);
  }
  if (flags) options->Parse(params.GetString("flags"));
  return ReplyErrorMember(VAVO_ERROR::SE_NO_ERROR, reply);
}

int32_t VavoApi::TestNetworkSpeed(const BencodedDict& params, std::string& reply) {
  const std::string action = params.GetString("action");
  if (action == "start") return StartSpeedTest(params, reply);
  if (action == "stop") return StopSpeedTest(reply);
  if (action == "pull") return PullSpeedTest(reply);
  return ReplyErrorMember(int64_t{0}, reply);
}

int32_t VavoApi::SimulateUnhandledException(const BencodedDict& /*params*/, std::string& reply) {
  LOG_ASSERT(StartDetachedThread(&CrashAfterADelay, nullptr));
  return ReplyErrorMember(VAVO_ERROR::SE_NO_ERROR, reply);
}

int32_t VavoApi::SetCloudCredentials(const BencodedDict& params, std::string& reply) {
  if (!params.Find("provider")) return kApiV1MissingParameter;
  const std::optional<CloudStore> store = FindCloudStore(params.GetString("provider"));
  if (!store || !store->setCredentials) return kApiV1InvalidParameter;
  // 2 for a record that lacks a required field.
  if (!store->setCredentials(params)) return kApiV1MissingParameter;
  return ReplyErrorMember(VAVO_ERROR::SE_NO_ERROR, reply);
}

}  // namespace zuza
