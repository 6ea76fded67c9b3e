#pragma once
// PatternList::FeedRegistry: the one place feeds are made, by type or by the
// name saved state gives. Every feed type of the system is registered when
// the registry is first used; afterwards it is only read, so any thread may
// use it. It lives until the process ends.
//
// A type's key is the hash code of its run-time type name: stable for the
// life of the process, so saved state names feeds rather than keys.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <typeinfo>

#include "base/no_destructor.h"
#include "pattern_lists/pattern_list.h"
#include "pattern_lists/pattern_list_feed.h"

namespace zuza {

class PatternList::FeedRegistry {
 public:
  using Factory = std::unique_ptr<Feed> (*)();

  static const FeedRegistry& Get();

  template <typename T>
  static uint64_t KeyOf() {
    return typeid(T).hash_code();
  }

  // A new, empty feed of the type, with its type key; null for a type that
  // is not registered.
  std::unique_ptr<Feed> MakeByKey(uint64_t type_key) const;
  // The same by the name the type's feeds give; null for an unknown name.
  std::unique_ptr<Feed> MakeByName(std::string_view name) const;
  template <typename T>
  std::unique_ptr<T> Make() const {
    // The factory registered under T's key makes a T.
    return std::unique_ptr<T>(static_cast<T*>(MakeByKey(KeyOf<T>()).release()));
  }

 private:
  friend class NoDestructor<FeedRegistry>;
  FeedRegistry();

  template <typename T>
  void Register() {
    Register(KeyOf<T>(), [] { return std::unique_ptr<Feed>(new T); });
  }
  void Register(uint64_t type_key, Factory factory);

  std::map<uint64_t, Factory> factories_;
  std::map<std::string, uint64_t, std::less<>> keys_by_name_;
};

}  // namespace zuza
