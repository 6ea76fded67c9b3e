#include "webui/desktop_ui_config.h"

#include <cstdint>
#include <limits>
#include <string>

#include "codec/json_reader.h"

namespace zuza {

namespace {

class ConfigReader final : public JsonParser {
 public:
  ConfigReader() : JsonParser(/*allow_comments=*/true) {}

  bool valid() const { return closed_ && !rejected_; }
  std::vector<DesktopWindowDescription>& windows() { return windows_; }

  void OnNull() override { Reject(); }
  void OnBool(bool value) override {
    if (!InWindow()) return Reject();
    if (key_ == "topmost") {
      windows_.back().topmost = value;
    } else if (key_ == "resizeable") {
      windows_.back().resizeable = value;
    } else {
      Reject();
    }
  }
  void OnInteger(int64_t value) override {
    if (!InWindow() || value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max()) {
      return Reject();
    }
    DesktopWindowDescription& window = windows_.back();
    const auto number = static_cast<int32_t>(value);
    if (key_ == "width") {
      window.width = number;
    } else if (key_ == "height") {
      window.height = number;
    } else if (key_ == "min-width") {
      window.min_width = number;
    } else if (key_ == "min-height") {
      window.min_height = number;
    } else {
      Reject();
    }
  }
  void OnDouble(double) override { Reject(); }
  void OnKey(const char* text, size_t length) override { key_.assign(text, length); }
  void OnString(const char* text, size_t length) override {
    if (!InWindow()) return Reject();
    DesktopWindowDescription& window = windows_.back();
    if (key_ == "id") {
      window.id.assign(text, length);
    } else if (key_ == "html") {
      window.html.assign(text, length);
    } else if (key_ == "parameter") {
      window.parameter.assign(text, length);
    } else {
      Reject();
    }
  }
  void OnStartMap() override {
    if (depth_ != 1 || closed_) return Reject();
    depth_ = 2;
    windows_.emplace_back();
  }
  void OnEndMap() override {
    DesktopWindowDescription& window = windows_.back();
    if (window.min_width < 0) window.min_width = window.width;
    if (window.min_height < 0) window.min_height = window.height;
    depth_ = 1;
  }
  void OnStartArray() override {
    if (depth_ != 0 || closed_) return Reject();
    depth_ = 1;
  }
  void OnEndArray() override {
    depth_ = 0;
    closed_ = true;
  }

 private:
  bool InWindow() const { return depth_ == 2; }
  // The first refusal stops the parse: nothing after it can make the file
  // valid.
  void Reject() {
    rejected_ = true;
    Cancel();
  }

  std::vector<DesktopWindowDescription> windows_;
  std::string key_;
  int depth_ = 0;  // 1 in the top-level array, 2 in a window object
  bool closed_ = false;
  bool rejected_ = false;
};

}  // namespace

std::optional<std::vector<DesktopWindowDescription>> ParseDesktopUIConfig(std::string_view text) {
  ConfigReader reader;
  if (reader.Parse(text.data(), static_cast<ptrdiff_t>(text.size())) != kJsonOk) return std::nullopt;
  if (reader.Parse(nullptr) != kJsonOk || !reader.valid()) return std::nullopt;
  return std::move(reader.windows());
}

}  // namespace zuza
