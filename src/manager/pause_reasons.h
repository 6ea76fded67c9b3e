#pragma once
// PauseReasons: why transfers are stopped or paused, by source (1 is the
// user). A source may carry a resume timer in seconds that counts down once a
// second; when it runs out, the source's callback runs. The manager holds one
// for stop sources and one for pause sources. Used under the core lock.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <vector>

namespace zuza {

// Who stopped or paused all transfers: the keys of the manager's stop and
// pause sources.
struct SuspendState {
  enum class Source : int32_t {
    kUser = 1,           // the user interfaces and the local API; saved as "paused"
    kApiTimer = 3,       // the API's pause with a resume timer (pause and stop together)
    kSpeedSchedule = 4,  // the weekly speed schedule
    kNetworkReload = 5,  // a network change, until the network is back
  };
};

class PauseReasons {
 public:
  using Callback = std::function<void(int32_t source)>;

  static constexpr int32_t kAnySource = 0;
  static constexpr int32_t kUserSource = 1;

  // kAnySource asks whether any source is present.
  bool Has(int32_t source) const;
  // Whether the source is present and no other is.
  bool HasOnly(int32_t source) const;
  // An existing entry keeps its timer and callback. A timer of 0 never fires.
  void Add(int32_t source, int32_t timer, Callback callback);
  // The number of entries removed (0 or 1).
  size_t Remove(int32_t source);
  bool IsEmpty() const { return entries_.empty(); }
  // The source's remaining timer (0: none); none when the source is absent.
  std::optional<int32_t> GetTimer(int32_t source) const;
  // The sources present, ascending.
  std::vector<int32_t> GetSources() const;

  // Counts every timer down by one; callbacks of timers that reach 0 run
  // after the walk, in source order, so they may add or remove sources. The
  // entries stay: only a callback's own action removes its source.
  void Tick();

 private:
  struct Entry {
    int32_t timer = 0;
    Callback callback;
  };
  std::map<int32_t, Entry> entries_;
};

}  // namespace zuza
