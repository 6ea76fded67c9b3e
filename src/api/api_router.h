#pragma once
// The REST API's route sets. A route set is built from a static table of
// rows (method, path template, handler) into a tree of path segments and
// registered in a process-wide list; the API connection asks IsRestPath
// whether a request path belongs to a registered set, and RouteRestRequest
// finds the route, puts the path's placeholder values ("{fid}" becomes the
// parameter "#fid") into the request parameters and runs the handler.
//
// Matching takes the first fitting child at every level, in the order the
// rows were inserted: a literal segment inserted before a placeholder beside
// it wins ("folders/activity" before "folders/{fid}"), and a method that no
// leaf has finds no route (there is no 405). A path that ends on a node
// without a handler (an inner node, reached with kApiMethodAny, or a row
// whose handler is null) finds no route either.
//
// Threads: the registry and the trees are read and changed under the
// network lock only (the gate on the network thread, the dispatch on the
// core message thread).

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "codec/benc_dict.h"

namespace zuza {

class VavoApiConnection;

// Method codes of requests and routes; kAny marks inner nodes.
inline constexpr uint64_t kApiMethodGet = 0;
inline constexpr uint64_t kApiMethodHead = 1;
inline constexpr uint64_t kApiMethodOptions = 2;
inline constexpr uint64_t kApiMethodDelete = 3;
inline constexpr uint64_t kApiMethodPost = 4;
inline constexpr uint64_t kApiMethodPut = 5;
inline constexpr uint64_t kApiMethodPatch = 6;
inline constexpr uint64_t kApiMethodAny = 7;

// A handler's answer that keeps the request open: it is answered later
// (the event long poll).
inline constexpr int32_t kApiReplyHeld = -256;

// Answers a route: the HTTP status, 0 for "no route here" (answered as not
// found) or kApiReplyHeld. The content type arrives as "application/json"
// and the body empty. The route headers declare their handlers with this
// type ("ApiRoute getClient;"), so the signature is written once.
using ApiRoute = int32_t(uint64_t user_value, int32_t auth_state, BencodedDict& params, std::string& content_type,
                         std::string& body, VavoApiConnection* connection);
using ApiRouteHandler = ApiRoute*;

struct ApiRouteEntry {
  uint64_t method;
  const char* path;  // begins with "/"
  ApiRouteHandler handler;
  uint64_t user_value;
};

// "GET", "HEAD", "DELETE", "POST", "PUT", "PATCH", "ANY"; empty for OPTIONS
// and any other code.
std::string_view GetRequestMethodName(uint64_t method);

class ApiRouteNode {
 public:
  explicit ApiRouteNode(std::string_view segment) : segment_(segment) {}

  // The leaf the path reaches with the method, or null; with params, every
  // placeholder on the way stores its path segment under "#<name>",
  // replacing a value that is there.
  const ApiRouteNode* Match(std::string_view path, uint64_t method, BencodedDict* params) const;
  // The first child, in insertion order, that fits the path's first segment
  // (method kAny when more segments follow).
  const ApiRouteNode* FindChild(std::string_view path, uint64_t method, bool placeholders) const;
  void Insert(std::string_view path, uint64_t method, uint64_t user_value, ApiRouteHandler handler);
  // A node for the path's first segment, with the rest inserted below it.
  static std::unique_ptr<ApiRouteNode> Build(std::string_view path, uint64_t method, uint64_t user_value,
                                             ApiRouteHandler handler);

  bool Fits(std::string_view segment, uint64_t method, bool placeholders) const;

  const std::string& segment() const { return segment_; }
  uint64_t method() const { return method_; }
  ApiRouteHandler handler() const { return handler_; }
  uint64_t user_value() const { return user_value_; }

 private:
  ApiRouteNode* FindChildMutable(std::string_view path, uint64_t method);

  std::string segment_;
  ApiRouteHandler handler_ = nullptr;
  uint64_t method_ = kApiMethodAny;
  uint64_t user_value_ = 0;
  std::vector<std::unique_ptr<ApiRouteNode>> children_;
};

class ApiRouter {
 public:
  // Builds the set without registering it; CreateApiRouter registers.
  explicit ApiRouter(std::span<const ApiRouteEntry> rows);
  // Leaves the registry (network lock held).
  ~ApiRouter();
  ApiRouter(const ApiRouter&) = delete;
  ApiRouter& operator=(const ApiRouter&) = delete;

  int32_t Dispatch(std::string_view path, uint64_t method, int32_t auth_state, BencodedDict& params,
                   std::string& content_type, std::string& body, VavoApiConnection* connection) const;

  // What every row's template begins with, up to its last shared "/".
  const std::string& base_path() const { return base_path_; }

 private:
  std::vector<std::unique_ptr<ApiRouteNode>> nodes_;
  std::string base_path_;
};

// Builds the set and registers it after those registered before (network
// lock held). Destroying it unregisters it.
std::unique_ptr<ApiRouter> CreateApiRouter(std::span<const ApiRouteEntry> rows);

// Whether a registered set's base path begins the path. Network lock.
bool IsRestPath(std::string_view path);

// Adds "##PATH" and "##METHOD" (kept when present) and asks the registered
// sets in order; 0 when none answers. Network lock (and, on the core
// thread, the core lock taken before it).
int32_t RouteRestRequest(std::string_view path, uint64_t method, int32_t auth_state, BencodedDict& params,
                         std::string& content_type, std::string& body, VavoApiConnection* connection);

}  // namespace zuza
