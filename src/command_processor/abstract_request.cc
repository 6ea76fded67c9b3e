#include "command_processor/abstract_request.h"

#include <utility>

#include "base/no_destructor.h"
#include "command_processor/response_cache.h"

namespace zuza {
namespace VostrelCpu {

namespace {

const BencodedDict& IdOf(const BencodedDict& command) {
  static const NoDestructor<BencodedDict> kNoId;
  const BencodedDict* id = command.GetDictConst("id");
  return id ? *id : *kNoId;
}

std::string_view Trimmed(std::string_view text) {
  constexpr std::string_view kBlanks = " \r\n\t";
  const size_t first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

}  // namespace

ITaskCallback::~ITaskCallback() = default;

AbstractRequest::AbstractRequest(const BencodedDict& command, ITaskCallback* callback)
    : id_(IdOf(command)), callback_(callback), command_(command) {}

AbstractRequest::~AbstractRequest() = default;

void AbstractRequest::Cancel(bool /*remove_folder*/) { callback_->RemoveRequest(shared_from_this()); }

void AbstractRequest::Complete(std::string_view text) {
  const std::string value(Trimmed(text));
  SendReply([&value](BencodedDict& reply) { reply.SetText("value", value); }, true);
}

void AbstractRequest::Complete(BencView value) {
  SendReply([value](BencodedDict& reply) { reply.SetCopy("value", value); }, true);
}

void AbstractRequest::CompleteWithError(std::string_view text) {
  SendReply([text](BencodedDict& reply) { reply.SetString("error", text.data(), static_cast<ptrdiff_t>(text.size())); },
            false);
}

void AbstractRequest::SendReply(const std::function<void(BencodedDict&)>& filler, bool cacheable) {
  BencodedDict reply;
  reply.SetCopy("reqId", BencView(id_.GetId()));
  filler(reply);
  if (cacheable) callback_->GetResponseCache().Store(id_, reply);
  callback_->OnReply(shared_from_this(), reply);
}

}  // namespace VostrelCpu
}  // namespace zuza
