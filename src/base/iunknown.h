#pragma once
// The reference-counted root of the objects the web UI's script bridge hands
// around. A holder owns exactly one reference: it takes it with AddRef and
// gives it back with Release; the object frees itself at the last Release.
// QueryInterface hands out the object under another of its interfaces, with
// a reference the caller owns.

#include <cstdint>

namespace zuza {

// An interface identifier, in the 16-byte GUID layout.
struct GUID {
  uint32_t data1;
  uint16_t data2;
  uint16_t data3;
  uint8_t data4[8];

  friend bool operator==(const GUID&, const GUID&) = default;
};
static_assert(sizeof(GUID) == 16);

// {00000000-0000-0000-C000-000000000046}
inline constexpr GUID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
// The all-zero identifier, passed where an identifier is asked for and none
// is meant.
inline constexpr GUID IID_NULL = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};

class IUnknown {
 public:
  virtual ~IUnknown() = default;
  // 0 with *object set and a reference added; a failure code (negative) with
  // *object untouched when the object has no such interface.
  virtual int32_t QueryInterface(const GUID& iid, void** object) = 0;
  // The references held after the call.
  virtual uint32_t AddRef() = 0;
  // The references left.
  virtual uint32_t Release() = 0;
};

}  // namespace zuza
