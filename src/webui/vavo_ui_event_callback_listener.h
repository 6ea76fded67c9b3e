#pragma once
// VavoUIEventCallbackListener: the common base of the receivers of user
// interface events (a web UI session, the script bridge). Core notifications
// become numbered callbacks, each one call of CallCallback with the id agreed
// with the user interface and a JSON text (or an empty one).
//
// Threads: called as core listeners are, on the core message thread or under
// the core lock. The text is a temporary of the caller: an implementation
// that hands it to another thread copies it.

#include <cstdint>
#include <string_view>

#include "core/vavo_core_listener.h"

namespace zuza {

class VavoUIEventCallbackListener : public VavoCoreListener {
 public:
  virtual ~VavoUIEventCallbackListener() = default;
  // can_defer: the callback may be kept and delivered later when nobody is
  // attached to receive it now. The result goes back to the notifier.
  virtual bool CallCallback(int32_t id, std::string_view text, bool can_defer) = 0;
};

}  // namespace zuza
