#pragma once
// ACLFileEntries: the folder's file entries as its access list walks them
// when it revokes a write grant, to keep the signatures of the versions the
// user wrote while the grant held. The folder's files controller implements
// it; the list holds it weakly, so the controller may go first.
//
// Called on the core message thread, which owns the controller's tree; the
// views live only for the call of `visit`.

#include <functional>

#include "identity/signable_entry.h"

namespace zuza {

class ACLFileEntries {
 public:
  // Calls visit once with every file entry of the folder's tree.
  virtual void ForEachFileEntry(const std::function<void(const SignedEntry&)>& visit) const = 0;

 protected:
  ~ACLFileEntries() = default;
};

}  // namespace zuza
