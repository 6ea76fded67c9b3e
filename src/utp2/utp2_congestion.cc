#include "utp2/utp2_congestion.h"

#include <cstdio>
#include <utility>

namespace zuza {

namespace {

// Packets per second from bytes per second; a packet size of 0 counts as 1.
float PerPacket(uint64_t bytes_per_second, uint32_t packet_size) {
  return static_cast<float>(static_cast<double>(bytes_per_second) / (packet_size == 0 ? 1 : packet_size));
}

// NaN counts as below low.
double Limit(double value, double low, double high) {
  return !(value >= low) ? low : value > high ? high : value;
}

// 1,000,000 / rate; a rate of 0 (a maximum rate set to 0) spaces packets one
// second apart instead of dividing by zero.
float Interval(float rate) { return rate > 0 ? 1000000.0f / rate : 1000000.0f; }

uint32_t Window(bool timed_out, uint32_t multiplier, float rate, uint64_t rtt_us, uint32_t low, uint32_t high) {
  if (timed_out) return 1;
  double window = static_cast<double>(multiplier) * rate * static_cast<double>(rtt_us) / 1000000.0;
  return static_cast<uint32_t>(Limit(window, low, high));
}

uint64_t BytesPerSecond(uint32_t packet_size, float rate) {
  return static_cast<uint64_t>(Limit(static_cast<double>(packet_size) * rate, 0, 1.8e19));
}

std::string Text(const char* format, auto... values) {
  char text[1024];
  int length = std::snprintf(text, sizeof(text), format, values...);
  return length < 0 ? std::string() : std::string(text, std::min(static_cast<size_t>(length), sizeof(text) - 1));
}

}  // namespace

void ConstCongestion::OnAckSample(uint32_t, uint32_t, uint32_t, uint64_t rtt_us, uint32_t) {
  if (min_rtt_ == 0 || rtt_us < min_rtt_) min_rtt_ = rtt_us;
}

float ConstCongestion::GetSendInterval() const { return Interval(rate_); }

uint32_t ConstCongestion::GetWindow() const {
  return Window(timed_out_, window_multiplier_, rate_, rtt_correction_ + min_rtt_, min_window_, max_window_);
}

uint64_t ConstCongestion::GetRate() const { return BytesPerSecond(packet_size_, rate_); }

void ConstCongestion::SetMaxRate(uint64_t bytes_per_second) { rate_ = PerPacket(bytes_per_second, packet_size_); }

std::string ConstCongestion::Dump() const {
  return Text("const[ rate:%.3f rtt:%d ]", static_cast<double>(rate_), static_cast<int>(min_rtt_));
}

CubicCongestion::CubicCongestion(Clock clock) : clock_(std::move(clock)), last_update_(clock_()) {}

double CubicCongestion::Curve(double x) {
  double scaled = static_cast<double>(0.058f) * x;
  return 1 + scaled * scaled * scaled;
}

float CubicCongestion::average_loss() const {
  return loss_window_ == 0 ? 0 : static_cast<float>(loss_area_ / static_cast<double>(loss_window_));
}

void CubicCongestion::OnAckSample(uint32_t sent, uint32_t acknowledged, uint32_t lost, uint64_t rtt_us, uint32_t) {
  if (rtt_us == 0) return;
  double r = static_cast<double>(rtt_us);
  send_rate_ = static_cast<float>(0.9 * send_rate_ + 0.1 * (sent * 1000000.0 / r));
  receive_rate_ = static_cast<float>(0.9 * receive_rate_ + 0.1 * (acknowledged * 1000000.0 / r));
  if (receive_rate_ > highest_receive_rate_) highest_receive_rate_ = receive_rate_;

  if (average_rtt_ == 0) {
    average_rtt_ = rtt_us;
  } else {
    average_rtt_ = static_cast<uint64_t>(0.9 * static_cast<double>(average_rtt_) + 0.1 * r);
    if (average_rtt_ == 0) average_rtt_ = rtt_us;
  }
  if (min_rtt_ == 0 || rtt_us < min_rtt_) min_rtt_ = rtt_us;

  float sample = 0;
  if (lost != 0) sample = receive_rate_ <= 1 ? 1 : static_cast<float>(lost * 1000000.0 / r / receive_rate_);

  uint64_t now = clock_();
  if (last_sample_time_ != 0 && now > last_sample_time_) {
    uint64_t dt = now - last_sample_time_;
    loss_area_ += sample * static_cast<float>(dt);
    loss_time_ += dt;
    if (loss_time_ > loss_window_) {
      loss_area_ = static_cast<float>(static_cast<double>(loss_area_) * static_cast<double>(loss_window_) /
                                      static_cast<double>(loss_time_));
      loss_time_ = loss_window_;
    }
  }
  last_sample_time_ = now;
  last_loss_ = sample;

  uint64_t window = loss_window_rtts_ * average_rtt_;
  if (window < loss_window_) {
    loss_area_ = static_cast<float>(static_cast<double>(loss_area_) * static_cast<double>(window) /
                                    static_cast<double>(loss_window_));
  }
  loss_window_ = window;
  UpdateRate();
}

void CubicCongestion::SetOverflow(bool overflow) {
  if (overflow == overflow_) return;
  overflow_ = overflow;
  if (average_rtt_ != 0) UpdateRate();
}

void CubicCongestion::SetTimedOut(bool timed_out) {
  if (timed_out == timed_out_) return;
  timed_out_ = timed_out;
  if (average_rtt_ != 0) UpdateRate();
}

void CubicCongestion::UpdateRate() {
  uint64_t now = clock_();
  double delta = now > last_update_ && average_rtt_ != 0
                     ? static_cast<double>(now - last_update_) / static_cast<double>(average_rtt_)
                     : 0;
  double x = x_;
  // Kept in double until limited, so that no product leaves the float range.
  double base = base_rate_;
  if (average_loss() > max_loss_ || overflow_) {
    if (growing_) {
      base *= Curve(x - 1);
      growing_ = false;
      x = 0;
    } else {
      x -= delta;
      // The curve is negative below -1/0.058: x walks back to where it was.
      double step = delta > 0 ? delta : 0.1;
      while (Curve(x) < 0) x += step;
    }
  } else if (last_loss_ < max_loss_ && send_rate_ > 0.5f * rate_ && !timed_out_) {
    if (growing_) {
      x += delta;
    } else {
      base *= Curve(x);
      x = 0;
      growing_ = true;
    }
  }
  if (!(base >= min_rate_)) {
    base = min_rate_;
    x = 0;
  }
  if (base > max_rate_) {
    base = max_rate_;
    x = 0;
  }
  base_rate_ = static_cast<float>(base);
  x_ = static_cast<float>(Limit(x, -1e30, 1e30));
  rate_ = static_cast<float>(Limit(Limit(base * Curve(x_), min_rate_, max_rate_), 0, max_rate_));
  last_update_ = now;
}

float CubicCongestion::GetSendInterval() const { return Interval(rate_); }

uint32_t CubicCongestion::GetWindow() const {
  return Window(timed_out_, window_multiplier_, rate_, min_rtt_ + rtt_correction_, min_window_, max_window_);
}

uint64_t CubicCongestion::GetRate() const { return BytesPerSecond(packet_size_, rate_); }

void CubicCongestion::SetMaxRate(uint64_t bytes_per_second) { max_rate_ = PerPacket(bytes_per_second, packet_size_); }

void CubicCongestion::SetInitialRate(uint64_t bytes_per_second) {
  base_rate_ = PerPacket(bytes_per_second, packet_size_);
}

void CubicCongestion::SetMinRate(uint64_t bytes_per_second) { min_rate_ = PerPacket(bytes_per_second, packet_size_); }

void CubicCongestion::SetMaxLoss(uint32_t per_mille) { max_loss_ = static_cast<float>(per_mille / 1000.0); }

std::string CubicCongestion::Dump() const {
  return Text("cub[ x:%.3f rate:%.3f rtt:%d/%d send:%.3f recv:%.3f loss:%.3f/%.3f]", static_cast<double>(x_),
              static_cast<double>(rate_), static_cast<int>(average_rtt_), static_cast<int>(min_rtt_),
              static_cast<double>(send_rate_), static_cast<double>(receive_rate_),
              static_cast<double>(average_loss()), static_cast<double>(last_loss_));
}

}  // namespace zuza
