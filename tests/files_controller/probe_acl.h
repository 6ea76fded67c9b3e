#pragma once
// An access list that reports to a probe instead of changing the disk: where
// it was applied, a hook run at that moment, and whether applying succeeds.
// Copies share the probe.

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "files/vavo_handle.h"
#include "permissions/fs_acl_base.h"

namespace zuza {

struct AclProbe {
  std::function<void()> on_apply;
  std::vector<std::string> paths;
  bool succeed = true;
};

class ProbeAcl : public FSAclBaseCRTP<ProbeAcl> {
 public:
  static constexpr int32_t kType = 7;

  explicit ProbeAcl(std::shared_ptr<AclProbe> probe) : probe_(std::move(probe)) {}
  int32_t GetType() const override { return kType; }
  bool IsApplicable() const override { return true; }
  bool IsValid() const override { return true; }
  bool ApplyToPath(const std::string& path, FileEntryType) const override { return Apply(path); }
  bool ApplyToHandle(VavoHandle& handle) const override { return Apply(handle.path); }
  void ToDict(BencodedDict*) const override {}
  bool Equals(const FSAclBase& other) const override {
    auto* probe = dynamic_cast<const ProbeAcl*>(&other);
    return probe && probe->probe_ == probe_;
  }

 private:
  bool Apply(const std::string& path) const {
    probe_->paths.push_back(path);
    if (probe_->on_apply) probe_->on_apply();
    return probe_->succeed;
  }
  std::shared_ptr<AclProbe> probe_;
};

}  // namespace zuza
