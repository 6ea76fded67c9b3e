#pragma once
// A stand-in LAN for tests: the calling thread moves into a network
// namespace of its own (ScopedNetworkNamespace) joined by a veth pair to a
// second namespace, the far side, where a test keeps its stand-in gateway.
// The far side's sockets are opened by `open_far_sockets` while the thread
// sits there; they keep that namespace alive once the thread has left.
// Needs root; ready() tells the caller to skip when no pair can be made.
//
// own_commands and far_commands run through the shell in their namespace
// once the pair's ends are up; "%own" and "%far" in them stand for the
// names of the two ends.

#include <functional>
#include <string>

#include "support/net_namespace.h"

namespace zuza {

class VethPair {
 public:
  VethPair(const std::string& own_commands, const std::string& far_commands,
           const std::function<bool()>& open_far_sockets);
  VethPair(const VethPair&) = delete;
  VethPair& operator=(const VethPair&) = delete;

  bool ready() const { return ready_; }

 private:
  ScopedNetworkNamespace own_side_;
  bool ready_ = false;
};

}  // namespace zuza
