#include "webui/core_action.h"

#include <cstdint>
#include <optional>

#include "codec/benc_dict.h"
#include "manager/vavo_manager.h"
#include "webui/base_js_api.h"
#include "webui/vavo_js_api.h"

namespace zuza {

CoreAction::CoreAction(const BaseJSApi& api, BencodedDict& result)
    : entry_(CoreEntry::Lock::kTake, &api.shutting_down_), result_(result) {
  if (entry_.Refused()) Fail(BaseJSApi::kShuttingDown);
}

CoreAction::CoreAction(const BaseJSApi& api, BencodedDict& result, std::mutex& registry)
    : entry_(registry, api.shutting_down_), result_(result) {
  if (entry_.Refused()) Fail(BaseJSApi::kShuttingDown);
}

void CoreAction::Fail(const char* text) {
  result_.SetTextCStr("error", text);
  failed_ = true;
}

VavoManager* CoreAction::Manager() {
  if (failed_) return nullptr;
  VavoManager* manager = entry_.Manager();
  if (!manager) Fail(BaseJSApi::kShuttingDown);
  return manager;
}

BaseTransfer* CoreAction::Transfer(const BencodedDict& params, const char* missing) {
  return failed_ ? nullptr : Require(FindTransferFromParams(params), missing);
}

BaseTransfer* CoreAction::Folder(const BencodedDict& params, const char* name, const char* missing) {
  return failed_ ? nullptr : Require(FindFolderByIdParam(params, name), missing);
}

BaseTransfer* CoreAction::AnyTransfer(const BencodedDict& params, const char* missing) {
  VavoManager* manager = Manager();
  if (!manager) return nullptr;
  const std::optional<uint64_t> id = IdParam(params, "id");
  return Require(id ? manager->FindTransferById(*id) : nullptr, missing);
}

}  // namespace zuza
