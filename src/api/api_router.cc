#include "api/api_router.h"
#include "base/no_destructor.h"

#include <algorithm>
#include <utility>

namespace zuza {

namespace {

// Network lock.
std::vector<const ApiRouter*>& Registry() {
  // Lives until exit: route sets may unregister from static destructors.
  static NoDestructor<std::vector<const ApiRouter*>> registry;
  return *registry;
}

struct SplitPath {
  std::string_view segment;
  std::string_view rest;
};

// The first segment ends at the first "/" or "?"; only a "/" leaves a rest.
SplitPath Split(std::string_view path) {
  const size_t end = path.find_first_of("/?");
  if (end == std::string_view::npos) return {path, {}};
  return {path.substr(0, end), path[end] == '/' ? path.substr(end + 1) : std::string_view()};
}

bool IsPlaceholder(std::string_view segment) {
  return segment.size() > 2 && segment.front() == '{' && segment.back() == '}';
}

// The base path after a row with this template: what the two share, cut
// after its last "/".
void ShortenBasePath(std::string& base, std::string_view path) {
  if (path.empty() || path.front() == '{' || base.empty() || path.front() != base.front()) {
    base.resize(std::min<size_t>(base.size(), 1));
    return;
  }
  size_t matched = 0;
  while (matched < base.size() && matched < path.size() && path[matched] != '{' &&
         path[matched] == base[matched]) {
    ++matched;
  }
  if (matched == base.size()) return;
  const size_t slash = std::string_view(base).substr(0, matched).rfind('/');
  base.resize(slash == std::string_view::npos ? 1 : slash + 1);
}

}  // namespace

std::string_view GetRequestMethodName(uint64_t method) {
  switch (method) {
    case kApiMethodGet:
      return "GET";
    case kApiMethodHead:
      return "HEAD";
    case kApiMethodDelete:
      return "DELETE";
    case kApiMethodPost:
      return "POST";
    case kApiMethodPut:
      return "PUT";
    case kApiMethodPatch:
      return "PATCH";
    case kApiMethodAny:
      return "ANY";
    default:
      return {};
  }
}

bool ApiRouteNode::Fits(std::string_view segment, uint64_t method, bool placeholders) const {
  if (placeholders && IsPlaceholder(segment_)) return method == method_;
  return segment == segment_ && method == method_;
}

const ApiRouteNode* ApiRouteNode::FindChild(std::string_view path, uint64_t method, bool placeholders) const {
  const SplitPath split = Split(path);
  if (!split.rest.empty()) method = kApiMethodAny;
  for (const std::unique_ptr<ApiRouteNode>& child : children_) {
    if (child->Fits(split.segment, method, placeholders)) return child.get();
  }
  return nullptr;
}

ApiRouteNode* ApiRouteNode::FindChildMutable(std::string_view path, uint64_t method) {
  return const_cast<ApiRouteNode*>(FindChild(path, method, /*placeholders=*/false));
}

const ApiRouteNode* ApiRouteNode::Match(std::string_view path, uint64_t method, BencodedDict* params) const {
  const SplitPath split = Split(path);
  const ApiRouteNode* result = nullptr;
  if (!split.rest.empty()) {
    if (!Fits(split.segment, kApiMethodAny, /*placeholders=*/true)) return nullptr;
    const ApiRouteNode* child = FindChild(split.rest, method, /*placeholders=*/true);
    if (!child) return nullptr;
    result = child->Match(split.rest, method, params);
  } else if (Fits(split.segment, method, /*placeholders=*/true)) {
    result = this;
  }
  if (result && params && IsPlaceholder(segment_)) {
    const std::string key = "#" + segment_.substr(1, segment_.size() - 2);
    params->Remove(key.c_str());
    params->SetString(key.c_str(), split.segment.data(), static_cast<ptrdiff_t>(split.segment.size()));
  }
  return result;
}

void ApiRouteNode::Insert(std::string_view path, uint64_t method, uint64_t user_value,
                          ApiRouteHandler handler) {
  if (ApiRouteNode* child = FindChildMutable(path, method)) {
    const std::string_view rest = Split(path).rest;
    // An empty rest is a second row for the same route: the first keeps it.
    if (!rest.empty()) child->Insert(rest, method, user_value, handler);
    return;
  }
  children_.push_back(Build(path, method, user_value, handler));
}

std::unique_ptr<ApiRouteNode> ApiRouteNode::Build(std::string_view path, uint64_t method, uint64_t user_value,
                                                  ApiRouteHandler handler) {
  const SplitPath split = Split(path);
  auto node = std::make_unique<ApiRouteNode>(split.segment);
  if (split.rest.empty()) {
    node->method_ = method;
    node->handler_ = handler;
    node->user_value_ = user_value;
  } else {
    node->Insert(split.rest, method, user_value, handler);
  }
  return node;
}

ApiRouter::ApiRouter(std::span<const ApiRouteEntry> rows) {
  if (!rows.empty()) base_path_ = rows.front().path;
  for (const ApiRouteEntry& row : rows) {
    const std::string_view path =
        std::string_view(row.path).substr(std::min<size_t>(1, std::string_view(row.path).size()));
    const SplitPath split = Split(path);
    const uint64_t method = split.rest.empty() ? row.method : kApiMethodAny;
    auto top = std::find_if(nodes_.begin(), nodes_.end(), [&](const std::unique_ptr<ApiRouteNode>& node) {
      return node->Fits(split.segment, method, /*placeholders=*/false);
    });
    if (top != nodes_.end()) {
      if (!split.rest.empty()) (*top)->Insert(split.rest, row.method, row.user_value, row.handler);
    } else {
      nodes_.push_back(ApiRouteNode::Build(path, row.method, row.user_value, row.handler));
    }
    ShortenBasePath(base_path_, row.path);
  }
}

ApiRouter::~ApiRouter() {
  std::vector<const ApiRouter*>& registry = Registry();
  const auto it = std::find(registry.begin(), registry.end(), this);
  if (it != registry.end()) registry.erase(it);
}

int32_t ApiRouter::Dispatch(std::string_view path, uint64_t method, int32_t auth_state, BencodedDict& params,
                            std::string& content_type, std::string& body,
                            VavoApiConnection* connection) const {
  std::string_view text = path;
  const size_t doubled = path.size() > 1 ? path.rfind("//") : std::string_view::npos;
  if (doubled != std::string_view::npos) {
    text = path.substr(doubled + 2);
  } else if (text.starts_with('/')) {
    text.remove_prefix(1);
  }
  for (const std::unique_ptr<ApiRouteNode>& node : nodes_) {
    const ApiRouteNode* leaf = node->Match(text, method, &params);
    if (!leaf) continue;
    // An inner node has no handler, yet a request whose method code is that
    // of inner nodes ends on one; it is no route.
    if (!leaf->handler()) return 0;
    return leaf->handler()(leaf->user_value(), auth_state, params, content_type, body, connection);
  }
  return 0;
}

std::unique_ptr<ApiRouter> CreateApiRouter(std::span<const ApiRouteEntry> rows) {
  auto router = std::make_unique<ApiRouter>(rows);
  Registry().push_back(router.get());
  return router;
}

bool IsRestPath(std::string_view path) {
  return std::any_of(Registry().begin(), Registry().end(),
                     [&](const ApiRouter* router) { return path.starts_with(router->base_path()); });
}

int32_t RouteRestRequest(std::string_view path, uint64_t method, int32_t auth_state, BencodedDict& params,
                         std::string& content_type, std::string& body, VavoApiConnection* connection) {
  path = path.substr(0, path.find('?'));
  params.SetString("##PATH", path.data(), static_cast<ptrdiff_t>(path.size()));
  const std::string_view name = GetRequestMethodName(method);
  params.SetString("##METHOD", name.data(), static_cast<ptrdiff_t>(name.size()));
  // A handler may not change the registry; copied all the same, so that
  // doing so cannot invalidate the walk.
  const std::vector<const ApiRouter*> routers = Registry();
  for (const ApiRouter* router : routers) {
    if (!path.starts_with(router->base_path())) continue;
    const int32_t status = router->Dispatch(path, method, auth_state, params, content_type, body, connection);
    if (status != 0) return status;
  }
  return 0;
}

}  // namespace zuza
