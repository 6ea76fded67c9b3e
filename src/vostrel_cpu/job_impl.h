#pragma once
// VostrelCpu::IJobImpl: the agent command processor's side of one workflow
// run, the least of it the workflow's transfer needs: it cancels what is
// still pending when the workflow goes, is told of the folders the policy
// allocates to the workflow, runs the console's commands for it and names it.
//
// Threads: the core message thread.

#include <memory>
#include <string>

#include "codec/benc_dict.h"

namespace zuza {

class FolderKey;

namespace VostrelCpu {

class IJobImpl {
 public:
  virtual ~IJobImpl();

  // Cancels every request in progress; true once none is left.
  virtual bool CancelAll() = 0;
  // The policy entry (a "workflowTransfer") gives the folder of the key to
  // this workflow.
  virtual void OnNewTransfer(std::shared_ptr<FolderKey> key, const BencodedDict& policy) = 0;
  // Runs or queues a console command addressed to the workflow; a command
  // that cannot be run throws std::exception.
  virtual void ProcessCommand(const BencodedDict& command) = 0;
  virtual std::string GetJobId() const = 0;
};

}  // namespace VostrelCpu
}  // namespace zuza
