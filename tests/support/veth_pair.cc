#include "support/veth_pair.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/unique_fd.h"

namespace zuza {

namespace {

constexpr const char* kOwnEnd = "zv0";
constexpr const char* kFarEnd = "zv1";

std::string WithEndNames(std::string commands) {
  for (const auto& [mark, name] : {std::pair<std::string, std::string>{"%own", kOwnEnd}, {"%far", kFarEnd}}) {
    for (size_t at = commands.find(mark); at != std::string::npos; at = commands.find(mark, at + name.size())) {
      commands.replace(at, mark.size(), name);
    }
  }
  return commands;
}

}  // namespace

VethPair::VethPair(const std::string& own_commands, const std::string& far_commands,
                   const std::function<bool()>& open_far_sockets) {
  if (!own_side_.entered()) return;
  UniqueFd own_namespace(open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC));
  if (!own_namespace) return;
  {
    ScopedNetworkNamespace far_side;
    if (!far_side.entered()) return;
    const std::string make = "ip link set lo up && ip link add " + std::string(kFarEnd) +
                             " type veth peer name " + kOwnEnd + " netns /proc/" + std::to_string(getpid()) +
                             "/fd/" + std::to_string(own_namespace.Get()) + " && ip link set " + kFarEnd +
                             " up && " + WithEndNames(far_commands);
    if (system(make.c_str()) != 0) return;
    if (!open_far_sockets()) return;
  }
  const std::string own =
      "ip link set lo up && ip link set " + std::string(kOwnEnd) + " up && " + WithEndNames(own_commands);
  ready_ = system(own.c_str()) == 0;
}

}  // namespace zuza
