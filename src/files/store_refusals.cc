#include "files/store_refusals.h"

#include <deque>
#include <map>
#include <mutex>
#include <tuple>
#include <utility>

#include "base/cloud_path.h"
#include "base/no_destructor.h"
#include "base/url.h"
#include "platform/linux_vavo_platform_api.h"

namespace zuza {

namespace {

// Enough to name the request of each status a folder's files meet at once,
// for as many stores as a daemon keeps folders in.
constexpr size_t kRefusalsPerStore = 16;
constexpr size_t kStores = 64;

struct Refusal {
  int32_t code;  // the status, or an unanswered unsigned request's error
  std::string request;  // "PUT /bkt/f/a.txt"
  bool was_signed;
  uint64_t order = 0;  // of noting, across stores
};

using StoreKey = std::tuple<std::string, std::string, std::string>;

class RefusalTable {
 public:
  void Note(const CloudStoreName& store, Refusal refusal) {
    const std::lock_guard<std::mutex> lock(mutex_);
    StoreKey key{store.provider, store.account, store.container};
    if (!refusals_.contains(key) && refusals_.size() >= kStores) {
      // The store that refused nothing for the longest goes.
      auto quietest = refusals_.begin();
      for (auto store = refusals_.begin(); store != refusals_.end(); ++store) {
        if (store->second.back().order < quietest->second.back().order) quietest = store;
      }
      refusals_.erase(quietest);
    }
    std::deque<Refusal>& noted = refusals_[std::move(key)];
    refusal.order = ++noted_;
    noted.push_back(std::move(refusal));
    if (noted.size() > kRefusalsPerStore) noted.pop_front();
  }

  // The latest refusal of the status by the store of path (filed with its
  // account, or by container alone, or, made without credentials, by
  // provider alone).
  std::optional<Refusal> FindOfStore(const CloudPath& path, int32_t status) const {
    const std::lock_guard<std::mutex> lock(mutex_);
    for (const StoreKey& key : {StoreKey{path.provider, path.account, path.container},
                                StoreKey{path.provider, "", path.container}, StoreKey{path.provider, "", ""}}) {
      const auto found = refusals_.find(key);
      if (found == refusals_.end()) continue;
      for (auto refusal = found->second.rbegin(); refusal != found->second.rend(); ++refusal) {
        if (refusal->code == status) return *refusal;
      }
    }
    return std::nullopt;
  }

  // Of any store, the latest refusal of the status whose request's path,
  // decoded, ends with ending, else the latest of the status.
  std::optional<Refusal> FindOfObject(std::string_view ending, int32_t status) const {
    const std::lock_guard<std::mutex> lock(mutex_);
    const Refusal* of_object = nullptr;
    const Refusal* latest = nullptr;
    for (const auto& [key, noted] : refusals_) {
      for (const Refusal& refusal : noted) {
        if (refusal.code != status) continue;
        if (!latest || refusal.order > latest->order) latest = &refusal;
        if ((!of_object || refusal.order > of_object->order) && UrlDecode(refusal.request).ends_with(ending))
          of_object = &refusal;
      }
    }
    if (of_object) return *of_object;
    if (latest) return *latest;
    return std::nullopt;
  }

 private:
  mutable std::mutex mutex_;
  std::map<StoreKey, std::deque<Refusal>> refusals_;
  uint64_t noted_ = 0;
};

RefusalTable& Refusals() {
  // Never freed: worker threads may note a refusal while statics go.
  static NoDestructor<RefusalTable> table;
  return *table;
}

// A code a cloud handle reported that is a store's failure status rather
// than a system error number.
bool IsStoreStatus(int32_t code) { return code >= 300 && code <= 599; }

const char* ReasonPhrase(int32_t status) {
  switch (status) {
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Content Too Large";
    case 414: return "URI Too Long";
    case 416: return "Range Not Satisfiable";
    case 423: return "Locked";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return nullptr;
  }
}

// What the user can do about the answer: set the credentials a request
// went without, whatever the store answered it; mend a key the store
// refused. Empty when the answer tells nothing of the credentials.
std::string Advice(int32_t status, std::optional<bool> was_signed) {
  if (was_signed == false) {
    return ": no credentials are set for this store, so the request went unsigned; set the credentials with "
           "set_cloud_credentials";
  }
  if (status != 401 && status != 403) return {};
  if (!was_signed) return "; set the credentials with set_cloud_credentials if none are set or the key changed";
  return ": the store refused the key; set the right one with set_cloud_credentials";
}

std::string AnswerText(int32_t code, const std::optional<Refusal>& refusal) {
  std::string text = "the store answered " + std::to_string(code);
  if (const char* reason = ReasonPhrase(code)) text = text + " " + reason;
  if (refusal) text += " to " + refusal->request;
  return text + Advice(code, refusal ? std::optional<bool>(refusal->was_signed) : std::nullopt);
}

}  // namespace

void NoteStoreRefusal(const CloudStoreName& store, int32_t code, std::string request_line, bool was_signed) {
  Refusals().Note(store, Refusal{code, std::move(request_line), was_signed});
}

std::optional<std::string> DescribeStoreAnswer(std::string_view cloud_path, int32_t code) {
  if (!IsCloudPath(cloud_path)) return std::nullopt;
  const std::optional<Refusal> refusal = Refusals().FindOfStore(ParseCloudPath(cloud_path), code);
  if (IsStoreStatus(code)) return AnswerText(code, refusal);
  if (!refusal || refusal->was_signed) return std::nullopt;
  return refusal->request + " got no answer; no credentials are set for this store, so it went unsigned to the "
                            "service's public address: set the credentials with set_cloud_credentials";
}

std::string DescribeFileError(std::string_view relative_path, int32_t code) {
  if (!IsStoreStatus(code)) return GetErrorString(code);
  return AnswerText(code, Refusals().FindOfObject("/" + std::string(relative_path), code));
}

}  // namespace zuza
