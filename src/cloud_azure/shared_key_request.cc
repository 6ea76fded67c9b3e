#include "cloud_azure/shared_key_request.h"

#include <algorithm>

namespace zuza {

void SharedKeyRequest::SetHeader(std::string_view name, std::string_view value) {
  headers_.insert_or_assign(std::string(name), std::string(value));
}

void SharedKeyRequest::AddQueryParam(std::string_view name, std::string_view value) {
  query_.emplace_back(std::string(name), std::string(value));
}

void SharedKeyRequest::RemoveQueryParam(std::string_view name) {
  std::erase_if(query_, [name](const auto& parameter) { return parameter.first == name; });
}

void SharedKeyRequest::SetRange(uint64_t offset, uint64_t length) {
  range_offset_ = offset;
  range_length_ = length;
}

bool SharedKeyRequest::FollowNextMarker(std::string_view next, bool allPages, std::string& nextMarker) {
  if (next.empty()) return true;
  nextMarker = std::string(next);
  if (!allPages) return true;
  AddQueryParam("marker", next);
  return false;
}

void SharedKeyRequest::PrepareSharedKey(HttpRequest& out, int32_t method, ByteVector body,
                                        const SharedKeyService& service, const SharedKeyAccount& account) const {
  const SharedKeyRequestParts parts{path_, range_offset_, range_length_, &headers_, query_};
  PrepareSharedKeyRequest(out, method, std::move(body), service, account, parts);
}

}  // namespace zuza
