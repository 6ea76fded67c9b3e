#pragma once
// What a folder's discovery hears from the tracker controller: the replies
// of the trackers for its share, and the failures of the trackers it uses.
// Called on the core message thread.

#include <cstdint>
#include <map>
#include <string>

#include "netconfig/server_list.h"

namespace zuza {

class BencodedDict;

namespace Tracker {

struct ConnectionError {
  int32_t code = 0;
  std::string message;
};

// Slot (0 to 3) to the failure of that connection, for every slot of a
// failed tracker whose record holds an error; empty for a tracker that has
// not failed.
using ConnectionErrors = std::map<int, ConnectionError>;

class IMessageListener {
 public:
  virtual void OnTrackerError(const AddressPair& tracker, const ConnectionErrors& errors) = 0;
  virtual void OnTrackerMessage(const AddressPair& tracker, const BencodedDict& message) = 0;

 protected:
  ~IMessageListener() = default;
};

}  // namespace Tracker
}  // namespace zuza
