#pragma once
// The user identities of the manager tests, with their private keys:
// generating RSA keys is slow, so each is made once for the whole binary,
// when a test first asks for it.

#include <memory>

#include "identity/user_identity.h"

namespace zuza {

// The owner of the device and its my-devices folder.
inline const std::shared_ptr<UserIdentity>& Owner() {
  static const std::shared_ptr<UserIdentity> identity = UserIdentity::Generate("owner");
  return identity;
}

// Two users who ask for access to the owner's folders (0 and 1).
inline const std::shared_ptr<UserIdentity>& Requester(int index) {
  static const std::shared_ptr<UserIdentity> identities[] = {UserIdentity::Generate("alice"),
                                                             UserIdentity::Generate("bob")};
  return identities[index];
}

}  // namespace zuza
