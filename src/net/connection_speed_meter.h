#pragma once
// ConnectionSpeedMeter: the upload and download rates of one transport
// connection, from the byte totals its transport layer counts. Updates
// closer than a second apart are ignored; a rate is the mean of the newest
// run of non-zero samples (at most three), and drops to 0 at once when an
// update sees no traffic. One thread (the transport's) updates and reads it;
// the transport copies the rates into its pipe's speed fields.

#include <cstdint>

namespace zuza {

class ConnectionSpeedMeter {
 public:
  // now: monotonic microseconds; totals: bytes since the connection began.
  void Update(uint64_t now, uint64_t up_total, uint64_t down_total);
  uint32_t GetUpSpeed() const { return upload_.Rate(); }
  uint32_t GetDownSpeed() const { return download_.Rate(); }

 private:
  class Estimator {
   public:
    void Update(uint64_t total, uint64_t elapsed);
    // Bytes per second.
    uint32_t Rate() const;

   private:
    uint64_t last_total_ = 0;
    uint32_t samples_[3] = {};  // bytes per second, newest first
  };

  uint64_t last_update_ = 0;
  Estimator upload_;
  Estimator download_;
};

}  // namespace zuza
