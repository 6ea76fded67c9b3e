#pragma once
// Running one web UI action in-process, as the action message does: query
// parameters as strings, the reply's dictionary and status.

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

#include "codec/benc_dict.h"
#include "webui/base_js_api.h"

namespace zuza {

struct ActionReply {
  unsigned code = 0;
  BencodedDict result;

  std::string Error() const { return result.GetString("error"); }
  bool HasStatus() const { return result.Find("status") != nullptr; }
  int64_t Status() const { return result.GetInt64("status", -1); }
  const BencodedDict* Value() const { return result.GetDictConst("value"); }
};

using ActionParams = std::initializer_list<std::pair<const char*, const char*>>;

inline ActionReply RunAction(WebuiActionProcessor& api, std::string_view action, ActionParams params = {},
                             VavoApiActionSource source = VavoApiActionSource::kWebuiMessage) {
  BencodedDict dict;
  for (const auto& [key, value] : params) dict.SetTextCStr(key, value);
  ActionReply reply;
  reply.code = api.ProcessAction(action, dict, reply.result, source);
  return reply;
}

}  // namespace zuza
