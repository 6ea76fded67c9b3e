#pragma once
// CoreAction: the opening every web UI and agent action that works on core
// state shares, the handlers' entry (manager/core_entry.h) in the actions'
// words. It holds the core lock for its lifetime (or the registry mutex, for
// a poll that never waits for the core thread's work); each lookup first
// answers the shutting-down refusal ("Zuza is shutting down"), then finds
// the one thing asked for. A lookup that fails has written the result's
// "error" and answers null, so the handler returns BaseJSApi::kFailed at
// once:
//
//   CoreAction core(*this, result);
//   BaseTransfer* transfer = core.Transfer(params, kNoTransfer);
//   if (!transfer) return kFailed;
//
// Threads: any thread that may take the core lock (the lock is recursive, so
// the core message thread running a web UI message may too).

#include <mutex>

#include "manager/core_entry.h"

namespace zuza {

class BaseJSApi;
class BaseTransfer;
class BencodedDict;
class VavoManager;

class CoreAction {
 public:
  // Takes the core lock; refuses at once when the registry has shut down.
  CoreAction(const BaseJSApi& api, BencodedDict& result);
  // The same under the registry's mutex (handed in by the registry's own
  // handler) instead of the core lock.
  CoreAction(const BaseJSApi& api, BencodedDict& result, std::mutex& registry);
  CoreAction(const CoreAction&) = delete;
  CoreAction& operator=(const CoreAction&) = delete;

  // True once refused, or once a lookup found nothing (its "error" written).
  bool Failed() const { return failed_; }
  // The manager; null once refused or when none exists (also "Zuza is
  // shutting down": a core torn down or not yet made).
  VavoManager* Manager();
  // The folder, or the transfer job when "isfolder" reads false, that "id"
  // names; null with "error" = missing when none.
  BaseTransfer* Transfer(const BencodedDict& params, const char* missing);
  // The folder whose id the parameter name holds; null with "error" =
  // missing when none.
  BaseTransfer* Folder(const BencodedDict& params, const char* name, const char* missing);
  // The folder or transfer job, of either kind ("isfolder" is not read),
  // that "id" names: null after Manager's answer when there is no manager,
  // else with "error" = missing when none.
  BaseTransfer* AnyTransfer(const BencodedDict& params, const char* missing);
  // What a lookup of the handler's own found: null (after the refusal, or
  // with "error" = missing) when it found nothing.
  template <typename T>
  T* Require(T* found, const char* missing) {
    if (failed_) return nullptr;
    if (!found) Fail(missing);
    return found;
  }

 private:
  void Fail(const char* text);

  CoreEntry entry_;
  BencodedDict& result_;
  bool failed_ = false;
};

}  // namespace zuza
