#pragma once
// VostrelCpu::IJobImpl: the agent command processor's side of one workflow
// run, the least of it the workflow's transfer needs: it is told of the
// transfers allocated to the workflow, runs the console's requests for it,
// names it and cancels what is still pending when the workflow goes.
//
// Threads: the core message thread.

#include <memory>
#include <string>

#include "codec/benc_dict.h"

namespace zuza {

class BaseTransfer;

namespace VostrelCpu {

class IJobImpl {
 public:
  virtual ~IJobImpl();

  // A transfer of this workflow was allocated from the policy entry.
  virtual void OnNewTransfer(std::shared_ptr<BaseTransfer> transfer, const BencodedDict& policy) = 0;
  // Runs or queues a console request addressed to the workflow.
  virtual void ProcessRequest(const BencodedDict& request) = 0;
  virtual std::string GetJobId() const = 0;
  // Cancels every pending request; true once the pending list is empty.
  virtual bool CancelRequests() = 0;
};

}  // namespace VostrelCpu
}  // namespace zuza
