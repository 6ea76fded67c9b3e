#pragma once
// The management-agent client as the manager sees it: the manager makes one
// through the installed maker when a management server is configured or its
// saved state names one, keeps it until its shutdown, writes its part of
// vavo.dat, stops it for a network reload and resumes it after, and
// disconnects it on shutdown. The client itself lives in a library above the
// manager.
//
// Threads: the core message thread, under the core lock.

#include <functional>
#include <memory>
#include <string_view>

#include "config/vavo_config.h"
#include "vostrel_cpu/server_msg_callback.h"

namespace zuza {

class BaseTransfer;
class BencodedDict;
class RunContext;
class VavoSerializer;

class ManagementAgent : public VostrelCpu::IServerMsgCallback {
 public:
  // saved: the client's dictionary of vavo.dat ("VYX"), none on a first run.
  virtual void Init(const BencodedDict* saved, std::shared_ptr<const VavoConfig::Vyx> configuration) = 0;
  // Pings or reconnects as due; force connects at once where a connection
  // may be made.
  virtual void CheckConnection(bool force) = 0;
  // Writes the keys of the client's dictionary in vavo.dat; the caller
  // opens and closes the dictionary.
  virtual void SaveState(VavoSerializer& out) = 0;
  // Around a network reload: no connection between the two.
  virtual void Stop() = 0;
  virtual void Resume() = 0;
  // Closes the console connection (the manager's shutdown).
  virtual void Disconnect(std::string_view detail) = 0;
  // A folder or job by the id the console knows it by; null when none.
  virtual BaseTransfer* FindTransferById(std::string_view id) const = 0;
};

// Makes the client from the manager's run context.
using ManagementAgentMaker = std::function<std::shared_ptr<ManagementAgent>(std::shared_ptr<RunContext>)>;

}  // namespace zuza
