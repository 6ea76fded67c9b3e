#pragma once
// IScriptControl: the handle through which the holder of a running script
// ends it early. Stop may be called from any thread while the job exists.

namespace zuza {

class IScriptControl {
 public:
  virtual ~IScriptControl() = default;
  virtual void Stop() = 0;
};

}  // namespace zuza
