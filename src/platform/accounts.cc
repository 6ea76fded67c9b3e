#include "platform/accounts.h"

#include <grp.h>
#include <pwd.h>

#include <cerrno>
#include <utility>
#include <vector>

namespace zuza {

namespace {

constexpr size_t kLookupBuffer = 4096;

// The *_r look-ups share one shape: a key, a record, a work buffer that is
// grown while the call answers ERANGE, and a found-record pointer. The
// record points into the buffer, so what is wanted is read out here.
template <typename Record, typename Key, typename Lookup, typename Read>
auto LookUp(Key key, Lookup lookup, Read read)
    -> std::optional<decltype(read(std::declval<const Record&>()))> {
  std::vector<char> buffer(kLookupBuffer, '\0');
  Record record;
  Record* found = nullptr;
  int result;
  while ((result = lookup(key, &record, buffer.data(), buffer.size(), &found)) == ERANGE)
    buffer.assign(buffer.size() * 2, '\0');
  if (result != 0 || !found) return std::nullopt;
  return read(*found);
}

}  // namespace

std::optional<std::string> LookUpUserName(uint32_t uid) {
  return LookUp<passwd>(static_cast<uid_t>(uid), getpwuid_r,
                        [](const passwd& entry) { return std::string(entry.pw_name); });
}

std::optional<std::string> LookUpGroupName(uint32_t gid) {
  return LookUp<group>(static_cast<gid_t>(gid), getgrgid_r,
                       [](const group& entry) { return std::string(entry.gr_name); });
}

std::optional<uint32_t> LookUpUserId(const std::string& name) {
  return LookUp<passwd>(name.c_str(), getpwnam_r,
                        [](const passwd& entry) { return static_cast<uint32_t>(entry.pw_uid); });
}

std::optional<uint32_t> LookUpGroupId(const std::string& name) {
  return LookUp<group>(name.c_str(), getgrnam_r,
                       [](const group& entry) { return static_cast<uint32_t>(entry.gr_gid); });
}

}  // namespace zuza
