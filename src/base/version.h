#pragma once
// Version, the four-part version number (major.minor.patch.build) that the
// daemon compares and prints: its own, and those carried by invitations,
// share links and the my-devices folder. A plain value type; any thread.

#include <cstdint>
#include <string>

namespace zuza {

struct Version {
  int32_t major = 0;
  int32_t minor = 0;
  int32_t patch = 0;
  int32_t build = 0;

  // Zeroes all parts, then reads "%d.%d.%d.%d"; parts the text lacks stay 0.
  // Returns the number of parts read, as sscanf counts them (-1 for an empty
  // text).
  int Parse(const char* text);
  // major from bits 24-31, minor from bits 16-23, patch from bits 0-7; build
  // is kept.
  void FromPacked(uint32_t packed);
  // The first n parts (1 to 4) joined by "."; any other n is reported and
  // gives an empty string.
  std::string ToString(int n) const;

  // Lexicographic over the parts, each compared as an unsigned 32-bit number.
  bool Less(const Version& other) const;
  bool Greater(const Version& other) const;
  bool Equals(const Version& other) const;
};

Version MakeVersion(int32_t major, int32_t minor, int32_t patch, int32_t build);

// The program's version without the build number (build part 0).
Version GetProgramVersion();
Version GetProgramVersionWithBuild();
// The program's version as one number, as device records and the usage
// statistics carry it: major in the top byte, minor in the next, the third
// part in the low 16 bits (50397186 for 3.1.2).
uint32_t GetPackedProgramVersion();

}  // namespace zuza
