#include "management_agent/message_log_mask.h"

#include <string_view>
#include <utility>

#include "webui/log_redaction.h"

namespace zuza {

std::string MaskAgentMessageForLog(std::string text) {
  text = RedactSecretsInManagementJson(std::move(text));
  static constexpr std::string_view kMarker = "\"bootstrap_token\":\"";
  static constexpr std::string_view kReplacement = "[bootstrap_token]\"";
  size_t from = 0;
  for (;;) {
    const size_t start = text.find(kMarker, from);
    if (start == std::string::npos) return text;
    const size_t value = start + kMarker.size();
    const size_t quote = text.find('"', value);
    const size_t end = quote == std::string::npos ? text.size() : quote + 1;
    text.replace(value, end - value, kReplacement);
    from = value + kReplacement.size();
  }
}

}  // namespace zuza
