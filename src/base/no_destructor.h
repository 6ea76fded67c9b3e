#pragma once
// NoDestructor<T>: a process-wide object that is made on first use and never
// destroyed, for the function-local statics that other threads (the network
// thread, pool threads, a late log line) may still reach while the process
// ends: a destroyed one would be used after its end.
//
//   SocketTable& SocketTable::Get() {
//     static NoDestructor<SocketTable> table;
//     return *table;
//   }
//
// The object lives in the static's own storage, which the leak check scans,
// so it is neither leaked nor freed.

#include <new>
#include <utility>

namespace zuza {

template <typename T>
class NoDestructor {
 public:
  template <typename... Args>
  explicit NoDestructor(Args&&... args) {
    new (storage_) T(std::forward<Args>(args)...);
  }
  // Never runs T's destructor.
  ~NoDestructor() = default;
  NoDestructor(const NoDestructor&) = delete;
  NoDestructor& operator=(const NoDestructor&) = delete;

  T& operator*() { return *get(); }
  const T& operator*() const { return *get(); }
  T* operator->() { return get(); }
  const T* operator->() const { return get(); }
  T* get() { return std::launder(reinterpret_cast<T*>(storage_)); }
  const T* get() const { return std::launder(reinterpret_cast<const T*>(storage_)); }

 private:
  alignas(T) unsigned char storage_[sizeof(T)];
};

}  // namespace zuza
