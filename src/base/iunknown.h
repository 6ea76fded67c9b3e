#pragma once
// The reference-counted root of the objects the web UI's script bridge hands
// around. A holder owns exactly one reference: it takes it with AddRef and
// gives it back with Release; the object frees itself at the last Release.

#include <cstdint>

namespace zuza {

class IUnknown {
 public:
  virtual ~IUnknown() = default;
  virtual void AddRef() = 0;
  // The references left.
  virtual uint32_t Release() = 0;
};

}  // namespace zuza
