#pragma once
// AgentJSApi: the web UI action set of a user interface that talks to an
// agent: the shared actions of BaseJSApi and five of the agent's own, the
// files being transferred now ("getactivefiles"), the files waiting to be
// transferred ("getfilesqueue"), the managed client's state
// ("getmanagedclientstate"), the management server address
// ("setserveraddr") and the notification setting ("setsettings").
//
// Nothing in the daemon makes one; whoever does owns it (a shared pointer
// when a proxy is coupled, as BaseJSApi says).
//
// Threads: any caller of ProcessAction; each handler takes the core lock for
// its whole run (it is recursive) and answers "Zuza is shutting down" once
// Shutdown has run.

#include "webui/base_js_api.h"

namespace zuza {

class BaseTransfer;

class AgentJSApi final : public BaseJSApi {
 public:
  AgentJSApi();

  // The transfer named by "id" ("isfolder" false: a transfer id, else a
  // folder id); null when "id" is missing, not a number, 0 or names
  // nothing. Under the core lock.
  static BaseTransfer* GetTransferFromRequest(const BencodedDict& params);

 private:
  unsigned ApiGetActiveFiles(const BencodedDict& params, BencodedDict& result, VavoApiActionSource source);
  unsigned ApiGetFilesQueue(const BencodedDict& params, BencodedDict& result, VavoApiActionSource source);
  unsigned ApiGetManagedClientState(const BencodedDict& params, BencodedDict& result, VavoApiActionSource source);
  unsigned ApiSetSettings(const BencodedDict& params, BencodedDict& result, VavoApiActionSource source);
  unsigned ApiSetServerAddr(const BencodedDict& params, BencodedDict& result, VavoApiActionSource source);
};

}  // namespace zuza
