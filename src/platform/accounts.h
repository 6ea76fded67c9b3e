#pragma once
// Look-ups in the user and group databases. Each answers none when there is no
// such account or the database cannot be read. Any thread may call them.

#include <cstdint>
#include <optional>
#include <string>

namespace zuza {

std::optional<std::string> LookUpUserName(uint32_t uid);
std::optional<std::string> LookUpGroupName(uint32_t gid);
std::optional<uint32_t> LookUpUserId(const std::string& name);
std::optional<uint32_t> LookUpGroupId(const std::string& name);

}  // namespace zuza
