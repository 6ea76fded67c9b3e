// The web UI's action table as the manager sees it: the manager keeps one for
// the process's lifetime, web UI action messages run actions through it on the
// core thread, and the manager's shutdown stops it (without the core lock).
#pragma once

#include <string_view>

namespace zuza {

class BencodedDict;

// Who runs an action: the web UI's action message, or the script bridge of an
// embedded view.
enum class VavoApiActionSource { kWebuiMessage = 0, kScriptBridge = 1 };

class WebuiActionProcessor {
 public:
  virtual ~WebuiActionProcessor() = default;
  // Runs the named action; `result` receives the reply's keys. Returns the
  // reply's status code.
  virtual unsigned ProcessAction(std::string_view action,
                                 const BencodedDict& params,
                                 BencodedDict& result,
                                 VavoApiActionSource source) = 0;
  // Refuses every later action; called once while the manager shuts down.
  virtual void Shutdown() = 0;
};

}  // namespace zuza
