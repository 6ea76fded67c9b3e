#pragma once
// CloudHandle: the base of every handle on a file or folder kept in cloud
// storage. It takes the handle's "cloud:" path apart once, answers the handle
// operations a provider's handle leaves alone the way a store of whole
// objects must (nothing to prepare, nothing to make writable, no named
// streams, no size of its own), and turns a failed exchange into the
// handle's error code.
//
// Threads: as VavoHandle. A provider handle calls CheckResponse on the
// thread that ran the request, after the request finished.

#include <cerrno>
#include <cstdint>
#include <memory>
#include <string>

#include "base/cloud_path.h"
#include "files/vavo_handle.h"

namespace zuza {

class CloudResponse;

class CloudHandle : public VavoHandle {
 public:
  // 0: objects have no size until a provider reads one.
  int64_t GetSize(IoResult* err) override;
  // Forgets the open mode and clears lastError, under the handle lock when
  // there is one; a provider's Close ends its own state, then calls this.
  void Close() override;
  // Completing an upload is the provider's: here there is none to complete.
  bool Flush(int32_t* err) override;

  // True when the response failed: its GetErrorCode then goes to lastError
  // and *err (when given). A success changes neither.
  bool CheckResponse(const CloudResponse& response, int32_t* err);

 protected:
  // Parses the path. A backslash is an ordinary byte of a key, but paths of
  // this system never hold one: it is reported as a failed assertion, and
  // the handle is made all the same.
  explicit CloudHandle(std::string path);

  // True when other names the same provider, account and container as this
  // handle's path: where a service copy may read it.
  bool InSameContainer(const CloudPath& other) const {
    return other.provider == cloudPath.provider && other.account == cloudPath.account &&
           other.container == cloudPath.container;
  }
  // A service copy of the object at sourcePath onto this handle's key,
  // CopyRequest(destination key, source key) sent on connect()'s connection.
  // A source in another container would be read under this one's
  // credentials: it is refused with EXDEV, nothing sent. A failure is only
  // kept in lastError.
  template <typename CopyRequest, typename Connect>
  bool CopyWithinContainer(const std::string& sourcePath, Connect connect) {
    const CloudPath source = ParseCloudPath(sourcePath);
    if (!InSameContainer(source)) return Fail(EXDEV, nullptr);
    auto request = std::make_shared<CopyRequest>(cloudPath.key, source.key);
    connect()->RequestVavo(request);
    return !CheckResponse(request->response, nullptr);
  }

  CloudPath cloudPath;
};

}  // namespace zuza
