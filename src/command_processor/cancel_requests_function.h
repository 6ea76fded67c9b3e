#pragma once
// VostrelCpu::CancelRequestsFunction: the "cancel" command. Its member
// "cancel" lists the ids of requests to end; each id ends the first request
// in progress that has it, without a reply for that request, and the command
// itself answers "ok". A list that is missing, or an element that is not a
// dictionary, is answered with an error; requests named before that element
// stay cancelled.
//
// Threads: the core message thread.

#include "command_processor/abstract_request.h"

namespace zuza {
namespace VostrelCpu {

class CancelRequestsFunction final : public AbstractRequest {
 public:
  using AbstractRequest::AbstractRequest;

  bool Execute(RequestList& active) override;
  // Nothing to end: the command replies within Execute.
  void Cancel(bool /*remove_folder*/) override {}
};

}  // namespace VostrelCpu
}  // namespace zuza
