#include "api/api_v3_routes.h"

#include <openssl/crypto.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <utility>

#include "api/api_param_readers.h"
#include "api/api_reply.h"
#include "api/api_router.h"
#include "base/log.h"
#include "base/no_destructor.h"
#include "codec/base64.h"
#include "codec/benc_entity.h"
#include "codec/benc_list.h"
#include "core/tag_map.h"
#include "manager/core_entry.h"
#include "manager/pause_reasons.h"
#include "manager/vavo_manager.h"
#include "platform/random_bytes.h"

namespace zuza {

namespace {

constexpr size_t kApiTokenBytes = 16;
constexpr int32_t kNoManager = 503;
constexpr auto kApiSource = SuspendState::Source::kApiTimer;

// Made once and kept until exit: the network thread reads it at any time.
std::atomic<const std::string*> g_api_token{nullptr};

// The registered version 3 set. The holder lives until exit so that no
// static destructor unregisters it without the network lock.
std::unique_ptr<ApiRouter>& V3Routes() {
  static NoDestructor<std::unique_ptr<ApiRouter>> routes;
  return *routes;
}

constexpr std::array<ApiRouteEntry, 5> kV3Routes = {{
    {kApiMethodGet, "/api/v3/token", &ApiV3GetToken, 0},
    {kApiMethodGet, "/api/v3/client", &ApiV3GetClient, 0},
    {kApiMethodPatch, "/api/v3/client", &ApiV3PatchClient, 0},
    {kApiMethodGet, "/api/v3/tags", &ApiV3GetTags, 0},
    {kApiMethodPatch, "/api/v3/tags", &ApiV3PatchTags, 0},
}};

// The resume timer a PATCH asks for: 0 when absent, unreadable or beyond 32
// bits (cutting it to 32 bits would turn a huge value into any other).
int32_t RequestedResumeTimer(const BencodedDict& params) {
  int64_t timer = 0;
  if (ReadInt64Param("resume_timer", params, timer) != ApiParamRead::kOk) return 0;
  if (timer < std::numeric_limits<int32_t>::min() || timer > std::numeric_limits<int32_t>::max()) return 0;
  return static_cast<int32_t>(timer);
}

// The opening every route shares: the handlers' entry, which checks the
// core lock the connection holds (a report names the route), and 503 with no
// body without a manager.
int32_t WithManager(const std::function<int32_t(VavoManager& manager)>& run,
                    const char* route = __builtin_FUNCTION(), const char* file = __builtin_FILE(),
                    int line = __builtin_LINE()) {
  const CoreEntry entry(CoreEntry::Lock::kHeld, nullptr, route, file, line);
  VavoManager* manager = entry.Manager();
  return manager ? run(*manager) : kNoManager;
}

}  // namespace

void EnsureApiToken() {
  if (g_api_token.load(std::memory_order_acquire)) return;
  std::array<uint8_t, kApiTokenBytes> bytes{};
  // The token grants the whole client API: no token rather than a guessable one.
  FATAL_ASSERT(FillCryptoRandomBytes(bytes.data(), bytes.size()));
  auto token = std::make_unique<const std::string>(Base32Encode(bytes));
  const std::string* none = nullptr;
  if (g_api_token.compare_exchange_strong(none, token.get(), std::memory_order_acq_rel)) {
    // Kept until exit: readers hold no reference.
    static_cast<void>(token.release());
  }
}

std::string_view GetApiToken() {
  const std::string* token = g_api_token.load(std::memory_order_acquire);
  return token ? std::string_view(*token) : std::string_view();
}

bool CheckApiToken(std::string_view text) {
  const std::string_view token = GetApiToken();
  return !token.empty() && text.size() == token.size() &&
         CRYPTO_memcmp(text.data(), token.data(), token.size()) == 0;
}

void InitApiV3Routes() {
  V3Routes() = CreateApiRouter(kV3Routes);
}

void DestroyApiV3Routes() {
  V3Routes().reset();
}

int32_t ApiV3GetToken(uint64_t /*user_value*/, int32_t /*auth_state*/, BencodedDict& /*params*/,
                      std::string& content_type, std::string& body, VavoApiConnection* /*connection*/) {
  return WithManager([&](VavoManager&) {
    BencodedDict reply;
    reply.SetStringObj("token", std::string(GetApiToken()));
    WriteJsonReply(body, reply, content_type);
    return 200;
  });
}

int32_t ApiV3GetClient(uint64_t /*user_value*/, int32_t /*auth_state*/, BencodedDict& /*params*/,
                       std::string& content_type, std::string& body, VavoApiConnection* /*connection*/) {
  return WithManager([&](const VavoManager& manager) {
    const PauseReasons& stops = manager.GetStopSources();
    BencodedDict reply;
    reply.SetBool("paused", stops.Has(PauseReasons::kAnySource));
    const std::optional<int32_t> timer = stops.GetTimer(static_cast<int32_t>(kApiSource));
    if (timer && *timer > 0) reply.SetInt("resume_timer", *timer);
    WriteJsonReply(body, reply, content_type);
    return 200;
  });
}

int32_t ApiV3PatchClient(uint64_t /*user_value*/, int32_t /*auth_state*/, BencodedDict& params,
                         std::string& /*content_type*/, std::string& /*body*/,
                         VavoApiConnection* /*connection*/) {
  return WithManager([&](VavoManager& manager) {
    const int32_t resume_timer = RequestedResumeTimer(params);
    bool paused = false;
    if (ReadBoolParam("paused", params, paused) != ApiParamRead::kOk) return 200;
    if (paused) {
      manager.Pause(kApiSource, resume_timer);
      manager.Stop(kApiSource, resume_timer);
    } else {
      manager.StartTransfers(kApiSource);
      manager.SetResumed(kApiSource);
    }
    return 200;
  });
}

int32_t ApiV3GetTags(uint64_t /*user_value*/, int32_t /*auth_state*/, BencodedDict& /*params*/,
                     std::string& content_type, std::string& body, VavoApiConnection* /*connection*/) {
  return WithManager([&](const VavoManager& manager) {
    BencodedList tags = TagsToBencodedList(manager.GetAgentTags());
    for (size_t i = 0; i < tags.Size(); ++i) {
      if (BencodedDict* tag = tags.GetDict(i)) tag->Remove("modified");
    }
    BencodedDict reply;
    reply.Insert("tags", BencEntity(std::move(tags)));
    WriteJsonReply(body, reply, content_type);
    return 200;
  });
}

int32_t ApiV3PatchTags(uint64_t /*user_value*/, int32_t /*auth_state*/, BencodedDict& params,
                       std::string& content_type, std::string& body, VavoApiConnection* /*connection*/) {
  return WithManager([&](VavoManager& manager) {
    const BencodedList* list = params.GetListConst("tags");
    if (!list) return 400;
    std::optional<TagMap> tags = TagsFromBencodedList(*list);
    if (!tags) return 400;
    manager.ReplaceAgentTags(std::move(*tags), /*notify=*/true);
    WriteJsonReply(body, BencodedDict(), content_type);
    return 200;
  });
}

}  // namespace zuza
