#pragma once
// The web UI's password check and credential change.
//
// CheckWebuiPassword prefers, in order: the configured crypt(3) hash, the
// configured unified SHA-256 hash with its salt, the stored salted SHA-1
// digest; with none of them only the empty password matches. Digests, crypt
// output and the login are compared in constant time. A password that
// crypt has verified is remembered as a keyed digest, so that a browser
// sending the same credentials with every request does not run crypt each
// time; any credential change forgets it.
//
// Threads: CheckWebuiPassword runs on the network thread under the network
// mutex, or on the core thread inside SetWebuiCredentials; both take the
// network mutex themselves, so a check never sees a change half made.

#include <string_view>

#include "platform/vavo_error.h"

namespace zuza {

bool CheckWebuiPassword(std::string_view password);

// Whether a password of any kind guards the web server: the configuration's
// crypt or unified hash, or the stored salted digest. Without one only this
// machine may use the web UI and the API.
bool WebuiPasswordConfigured();

// SE_NO_ERROR, SE_WU_PASSWORD_MISMATCH (the old password is wrong),
// SE_WU_PASSWORD_EMPTY (an empty new password while they are not allowed) or
// SE_WU_MISSING_USERNAME (a password without a login). A failure changes
// nothing; success stores the login and a fresh salted digest (none for an
// empty password) and saves the settings.
VAVO_ERROR SetWebuiCredentials(std::string_view login, std::string_view old_password,
                               std::string_view new_password);

// Whether the texts are equal, in time that depends on their lengths only.
bool SameSecret(std::string_view a, std::string_view b);

}  // namespace zuza
