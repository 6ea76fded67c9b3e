#pragma once
// The second-generation transport's rate controllers. Each socket owns one
// BaseCongestion: its send loop asks for the spacing between packets and
// the packets allowed in flight, its acknowledgement processing reports
// samples, and its timeout check and missing lists set the timed-out and
// overflow flags. CubicCongestion moves a rate in packets per second along a
// cubic curve driven by measured loss; ConstCongestion sends at a fixed
// rate. Rates are set in bytes per second and kept in packets per second
// with the packet size of that moment. One thread, as the socket's.

#include <cstdint>
#include <functional>
#include <string>

namespace zuza {

class BaseCongestion {
 public:
  virtual ~BaseCongestion() = default;

  // Packets first sent, acknowledged and lost during the sample, its round
  // trip and the packets in flight when the sampled packet left.
  virtual void OnAckSample(uint32_t sent, uint32_t acknowledged, uint32_t lost, uint64_t rtt_us,
                           uint32_t in_flight) = 0;
  virtual void SetOverflow(bool overflow) = 0;
  virtual void SetTimedOut(bool timed_out) = 0;
  // Microseconds between packets.
  virtual float GetSendInterval() const = 0;
  // Packets allowed in flight.
  virtual uint32_t GetWindow() const = 0;
  // Bytes per second.
  virtual uint64_t GetRate() const = 0;
  virtual void SetPacketSize(uint32_t bytes) = 0;
  virtual void SetMaxRate(uint64_t bytes_per_second) = 0;
  virtual void SetInitialRate(uint64_t bytes_per_second) = 0;
  virtual void SetRttCorrection(uint32_t us) = 0;
  virtual void SetMinRate(uint64_t bytes_per_second) = 0;
  virtual void SetMaxLoss(uint32_t per_mille) = 0;
  // The controller's state for the log lines.
  virtual std::string Dump() const = 0;
};

class ConstCongestion final : public BaseCongestion {
 public:
  void OnAckSample(uint32_t sent, uint32_t acknowledged, uint32_t lost, uint64_t rtt_us, uint32_t in_flight) override;
  void SetOverflow(bool) override {}
  void SetTimedOut(bool timed_out) override { timed_out_ = timed_out; }
  float GetSendInterval() const override;
  uint32_t GetWindow() const override;
  uint64_t GetRate() const override;
  void SetPacketSize(uint32_t bytes) override { packet_size_ = bytes; }
  void SetMaxRate(uint64_t bytes_per_second) override;
  void SetInitialRate(uint64_t) override {}
  void SetRttCorrection(uint32_t us) override { rtt_correction_ = us; }
  void SetMinRate(uint64_t) override {}
  void SetMaxLoss(uint32_t) override {}
  std::string Dump() const override;

  float rate() const { return rate_; }

 private:
  uint32_t rtt_correction_ = 10000;
  uint32_t window_multiplier_ = 1;
  uint32_t min_window_ = 10;
  uint32_t max_window_ = 100000;
  float rate_ = 1000;
  uint32_t packet_size_ = 1500;
  uint64_t min_rtt_ = 0;
  bool timed_out_ = false;
};

class CubicCongestion final : public BaseCongestion {
 public:
  // The context's microsecond clock.
  using Clock = std::function<uint64_t()>;

  explicit CubicCongestion(Clock clock);

  void OnAckSample(uint32_t sent, uint32_t acknowledged, uint32_t lost, uint64_t rtt_us, uint32_t in_flight) override;
  void SetOverflow(bool overflow) override;
  void SetTimedOut(bool timed_out) override;
  float GetSendInterval() const override;
  uint32_t GetWindow() const override;
  uint64_t GetRate() const override;
  void SetPacketSize(uint32_t bytes) override { packet_size_ = bytes; }
  void SetMaxRate(uint64_t bytes_per_second) override;
  void SetInitialRate(uint64_t bytes_per_second) override;
  void SetRttCorrection(uint32_t us) override { rtt_correction_ = us; }
  void SetMinRate(uint64_t bytes_per_second) override;
  void SetMaxLoss(uint32_t per_mille) override;
  std::string Dump() const override;

  // The curve: 1 + (0.058 x)^3.
  static double Curve(double x);

  // Packets per second.
  float rate() const { return rate_; }
  float base_rate() const { return base_rate_; }
  float max_rate() const { return max_rate_; }
  float min_rate() const { return min_rate_; }
  float max_loss() const { return max_loss_; }
  float x() const { return x_; }
  bool growing() const { return growing_; }
  float average_loss() const;

 private:
  void UpdateRate();

  Clock clock_;
  float max_loss_ = 0.05f;
  uint32_t rtt_correction_ = 10000;
  uint32_t loss_window_rtts_ = 3;
  uint32_t window_multiplier_ = 1;
  uint32_t min_window_ = 10;
  uint32_t max_window_ = 100000;
  float max_rate_ = 100000;
  float min_rate_ = 100;
  float rate_ = 1000;
  float base_rate_ = 1000;
  float send_rate_ = 0;
  float receive_rate_ = 0;
  float highest_receive_rate_ = 0;
  float loss_area_ = 0;
  uint64_t loss_time_ = 0;
  float last_loss_ = 0;
  uint64_t last_sample_time_ = 0;
  uint64_t loss_window_ = 0;
  bool overflow_ = false;
  bool timed_out_ = false;
  float x_ = 0;
  bool growing_ = true;
  uint64_t last_update_;
  uint32_t packet_size_ = 1500;
  uint64_t min_rtt_ = 0;
  uint64_t average_rtt_ = 0;
};

}  // namespace zuza
