#include "base/version.h"

#include <cstdio>

#include "base/log.h"
#include "base/strfmt.h"
#include "program_version.h"

namespace zuza {

namespace {

// Negative parts (from text such as "-1") rank above every non-negative one.
int Compare(const Version& a, const Version& b) {
  const int32_t left[] = {a.major, a.minor, a.patch, a.build};
  const int32_t right[] = {b.major, b.minor, b.patch, b.build};
  for (int i = 0; i < 4; ++i) {
    uint32_t l = static_cast<uint32_t>(left[i]);
    uint32_t r = static_cast<uint32_t>(right[i]);
    if (l != r) return l < r ? -1 : 1;
  }
  return 0;
}

}  // namespace

int Version::Parse(const char* text) {
  *this = Version();
  if (!text) return -1;
  return sscanf(text, "%d.%d.%d.%d", &major, &minor, &patch, &build);
}

void Version::FromPacked(uint32_t packed) {
  major = static_cast<int32_t>(packed >> 24);
  minor = static_cast<int32_t>(packed >> 16 & 0xFF);
  patch = static_cast<int32_t>(packed & 0xFF);
}

std::string Version::ToString(int n) const {
  switch (n) {
    case 1:
      return FormatString("%d", major);
    case 2:
      return FormatString("%d.%d", major, minor);
    case 3:
      return FormatString("%d.%d.%d", major, minor, patch);
    case 4:
      return FormatString("%d.%d.%d.%d", major, minor, patch, build);
    default:
      LOG_ASSERT(false);
      return {};
  }
}

bool Version::Less(const Version& other) const {
  return Compare(*this, other) < 0;
}
bool Version::Greater(const Version& other) const {
  return Compare(*this, other) > 0;
}
bool Version::Equals(const Version& other) const {
  return Compare(*this, other) == 0;
}

Version MakeVersion(int32_t major, int32_t minor, int32_t patch, int32_t build) {
  Version version;
  version.major = major;
  version.minor = minor;
  version.patch = patch;
  version.build = build;
  return version;
}

Version GetProgramVersion() {
  return MakeVersion(ZUZA_VERSION_MAJOR, ZUZA_VERSION_MINOR, ZUZA_VERSION_PATCH, 0);
}

uint32_t GetPackedProgramVersion() {
  const Version version = GetProgramVersion();
  return (static_cast<uint32_t>(version.major) << 24) | (static_cast<uint32_t>(version.minor & 0xff) << 16) |
         static_cast<uint32_t>(version.patch & 0xffff);
}

Version GetProgramVersionWithBuild() {
  return MakeVersion(ZUZA_VERSION_MAJOR, ZUZA_VERSION_MINOR, ZUZA_VERSION_PATCH, ZUZA_BUILD_NUMBER);
}

}  // namespace zuza
