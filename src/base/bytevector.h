#pragma once
// StringSerializable, the interface of everything that prints itself (the
// format engine's %O), and ByteVector, the program's byte buffer.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zuza {

class StringSerializable {
 public:
  virtual ~StringSerializable() = default;
  virtual std::string ToString() const = 0;
  virtual std::string ToBasicString() const { return ToString(); }
};

// The argument the format functions' %O takes for object.
inline const StringSerializable* Printable(const StringSerializable& object) {
  return &object;
}

// An allocator whose value-initialisation leaves bytes uninitialised: most
// buffers are filled right after they grow (file reads, decoders).
template <typename T, typename A = std::allocator<T>>
class default_init_allocator : public A {
  using traits = std::allocator_traits<A>;

 public:
  template <typename U>
  struct rebind {
    using other = default_init_allocator<U, typename traits::template rebind_alloc<U>>;
  };
  using A::A;

  template <typename U>
  void construct(U* ptr) noexcept(std::is_nothrow_default_constructible_v<U>) {
    ::new (static_cast<void*>(ptr)) U;
  }
  template <typename U, typename... Args>
  void construct(U* ptr, Args&&... args) {
    traits::construct(static_cast<A&>(*this), ptr, std::forward<Args>(args)...);
  }
};

// Prints as two upper-case hex digits per byte, nothing between them.
class ByteVector : public StringSerializable,
                   public std::vector<uint8_t, default_init_allocator<uint8_t>> {
 public:
  using Base = std::vector<uint8_t, default_init_allocator<uint8_t>>;
  using Base::Base;
  ByteVector() = default;
  ByteVector(const void* data, size_t size)
      : Base(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size) {}

  std::string ToString() const override;
  std::string ToBasicString() const override;

  void Append(const void* bytes, size_t n) {
    insert(end(), static_cast<const uint8_t*>(bytes), static_cast<const uint8_t*>(bytes) + n);
  }

  friend bool operator==(const ByteVector& a, const ByteVector& b) {
    return static_cast<const Base&>(a) == static_cast<const Base&>(b);
  }
};

}  // namespace zuza
