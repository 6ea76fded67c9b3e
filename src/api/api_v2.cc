#include "api/api_v2.h"

#include <strings.h>

#include <string>
#include <utility>

#include "api/api_reply.h"
#include "api/vavo_api.h"
#include "base/log.h"
#include "codec/benc_dict.h"
#include "manager/core_entry.h"
#include "manager/vavo_manager.h"
#include "platform/vavo_error.h"

namespace zuza {

namespace {

int32_t RunSteps(std::string_view name, const std::span<const std::string_view>* allowed,
                 const BencodedDict& params, std::string& content_type, std::string& body,
                 const VavoDevApiV2::Body& run) {
  LogMaskedStrict(kLogHttpApi, "Dispatching %s", std::string(name).c_str());
  BencodedDict reply;
  const CoreEntry entry(CoreEntry::Lock::kTake);
  if (const int32_t loading = VavoDevApiV2::PrepareReply(entry.Manager(), params, reply, content_type, body))
    return loading;
  int32_t status = allowed ? ValidateParameters(*allowed, params, reply) : 0;
  if (status == 0) status = run(params, reply);
  WriteJsonReply(body, reply, content_type);
  return status;
}

}  // namespace

int32_t VavoDevApiV2::PrepareReply(const VavoManager* manager, const BencodedDict& params,
                                   BencodedDict& reply, std::string& content_type, std::string& body) {
  for (const auto& [from, to] : {std::pair{"##PATH", "path"}, std::pair{"##METHOD", "method"}}) {
    size_t length = 0;
    if (const char* text = params.GetStringPtr(from, &length))
      reply.SetStringObj(to, std::string(text, length));
  }
  if (manager && manager->IsStateLoaded()) return 0;
  reply.SetInt64("status", 1);
  reply.SetStringObj("message", "The application is currently loading.");
  WriteJsonReply(body, reply, content_type);
  return 503;
}

void VavoDevApiV2::CheckParamResult(std::string_view name, ApiParamRead status, bool required,
                                    int32_t& result, BencodedDict& reply) {
  if (result != 0) return;
  switch (status) {
    case ApiParamRead::kOk:
      return;
    case ApiParamRead::kAbsent:
      if (required) result = ReplyMissingParameter(name, reply);
      return;
    case ApiParamRead::kWrongType:
    case ApiParamRead::kUnparsable:
      result = ReplyInvalidValue(name, reply);
      return;
  }
}

int32_t VavoDevApiV2::Handle(std::string_view name, std::span<const std::string_view> allowed,
                             const BencodedDict& params, std::string& content_type, std::string& body,
                             const Body& run) {
  return RunSteps(name, &allowed, params, content_type, body, run);
}

int32_t VavoDevApiV2::HandleUnchecked(std::string_view name, const BencodedDict& params,
                                      std::string& content_type, std::string& body, const Body& run) {
  return RunSteps(name, nullptr, params, content_type, body, run);
}

void VavoDevApiV2::SetSuccess(BencodedDict& reply) {
  reply.SetInt64("status", 0);
}

BencodedDict& VavoDevApiV2::ReplyData(BencodedDict& reply) {
  SetSuccess(reply);
  return *reply.AddDict("data");
}

bool VavoDevApiV2::IsPut(const BencodedDict& params) {
  const char* method = params.GetStringPtr("##METHOD");
  return method && strcasecmp(method, "PUT") == 0;
}

int32_t VavoDevApiV2::ReplyWebConnectionOnly(BencodedDict& reply) {
  SetApiError(static_cast<int32_t>(VAVO_ERROR::SE_OPERATION_DENIED),
              "events function only available through a web connection.", reply);
  return 400;
}

template <typename T>
std::optional<T> VavoDevApiV2::ParamReader::Take(std::string_view name, ApiParamRead status, T value) {
  CheckParamResult(name, status, required_, result_, reply_);
  if (status != ApiParamRead::kOk) return std::nullopt;
  return value;
}

std::optional<bool> VavoDevApiV2::ParamReader::Bool(std::string_view name) {
  bool value = false;
  const ApiParamRead status = ReadBoolParam(name, params_, value);
  return Take(name, status, value);
}

std::optional<std::string> VavoDevApiV2::ParamReader::String(std::string_view name,
                                                             bool (*valid)(std::string_view)) {
  std::string value;
  ApiParamRead status = ReadStringParam(name, params_, value);
  if (status == ApiParamRead::kOk && valid && !valid(value)) status = ApiParamRead::kUnparsable;
  return Take(name, status, std::move(value));
}

std::optional<int64_t> VavoDevApiV2::ParamReader::Int(std::string_view name, bool (*valid)(int64_t)) {
  int64_t value = 0;
  ApiParamRead status = ReadInt64Param(name, params_, value);
  if (status == ApiParamRead::kOk && valid && !valid(value)) status = ApiParamRead::kUnparsable;
  return Take(name, status, value);
}

std::optional<uint64_t> VavoDevApiV2::ParamReader::UInt(std::string_view name, bool (*valid)(uint64_t)) {
  uint64_t value = 0;
  ApiParamRead status = ReadUInt64Param(name, params_, value);
  if (status == ApiParamRead::kOk && valid && !valid(value)) status = ApiParamRead::kUnparsable;
  return Take(name, status, value);
}

void VavoDevApiV2::ParamReader::Refuse(std::string_view name) {
  CheckParamResult(name, ApiParamRead::kUnparsable, required_, result_, reply_);
}

}  // namespace zuza
