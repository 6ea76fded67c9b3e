#pragma once
// SerializedEntity: the serialised form of a key or certificate (its bytes)
// with the encoder's status, and ISerializable, the interface through which
// identities, access lists and invites turn any key or certificate into bytes.
// A serialisation is usable only when status is 0 and the bytes are non-empty.

#include <cstdint>
#include <utility>

#include "base/bytevector.h"

namespace zuza {

class SerializedEntity : public ByteVector {
 public:
  // 0: the bytes are the serialised form. -1: there was nothing to serialise.
  // Any other value: the non-positive result of the encoder that failed.
  // The bytes are empty unless status is 0.
  int32_t status = -1;

  SerializedEntity() = default;
  explicit SerializedEntity(ByteVector bytes) : ByteVector(std::move(bytes)), status(0) {}
  // A failed serialisation: no bytes.
  static SerializedEntity Failure(int32_t status) {
    SerializedEntity result;
    result.status = status;
    return result;
  }
  ~SerializedEntity() override = default;

  bool IsUsable() const { return status == 0 && !empty(); }
};

class ISerializable {
 public:
  virtual SerializedEntity Serialize() const = 0;

 protected:
  // Not deleted through this interface: the classes that are destroyed through
  // a base pointer declare their own virtual destructor.
  ~ISerializable() = default;
};

}  // namespace zuza
