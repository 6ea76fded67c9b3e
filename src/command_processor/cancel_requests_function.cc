#include "command_processor/cancel_requests_function.h"

#include <memory>
#include <stdexcept>

#include "codec/benc_list.h"

namespace zuza {
namespace VostrelCpu {

namespace {

constexpr char kMalformedCancel[] = "cancel function is incorrectly formatted";

}  // namespace

bool CancelRequestsFunction::Execute(RequestList& active) {
  const BencodedList* ids = GetCommand().GetListConst("cancel");
  if (!ids) throw std::runtime_error(kMalformedCancel);
  for (size_t i = 0; i < ids->Size(); ++i) {
    const BencodedDict* id = ids->GetDictConst(i);
    if (!id) throw std::runtime_error(kMalformedCancel);
    const RequestId wanted(*id);
    // A cancelled request leaves the list: hold it, not its place.
    std::shared_ptr<AbstractRequest> found;
    for (const std::shared_ptr<AbstractRequest>& request : active) {
      if (request->GetId() == wanted) {
        found = request;
        break;
      }
    }
    if (found) found->Cancel(true);
  }
  Complete("ok");
  return false;
}

}  // namespace VostrelCpu
}  // namespace zuza
