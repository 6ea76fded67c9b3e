#pragma once
// What the cloud stores refused: for each store, the last few requests it
// answered with a failure status, and those that went unsigned, no
// credentials being set, and got no answer. A handle of a cloud path reports such a
// failure as the bare status (403, 405), which reads like a system error
// number; the texts a user sees for a folder in a store (a file that could
// not be written, a folder that cannot be read) name the answer and the
// request from here instead, and say what to do where the answer tells it.
// The connection to a store notes every request that ends refused, once its
// retries are over.
//
// A request is noted as its method and path, never its query, headers or
// body: a signature, a key or a token is never held here.
//
// One table for the process, made on first use and never freed, under a
// mutex of its own that no other lock is taken under; any thread may call.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zuza {

// A store as its refusals are filed: the provider of its cloud paths, its
// container (bucket or share) and, for the services whose containers are
// named within an account, that account; empty for the others, whose
// credentials are kept by bucket alone. Requests made without credentials
// name neither: they are filed under the provider alone, and a path whose
// own store refused nothing finds them there.
struct CloudStoreName {
  std::string provider;
  std::string account;
  std::string container;
};

// Files the store's answer status to the request, its method and the
// URL's path ("PUT /bkt/f/a.txt"), or, for a request that went unsigned
// and got no answer, the client's error code (a VAVO_ERROR). was_signed:
// the request carried credentials; false when none were set for the store.
void NoteStoreRefusal(const CloudStoreName& store, int32_t code, std::string request_line, bool was_signed);

// For a code that is a store's failure status (300 to 599: system error
// numbers lie below) and a path in that store:
// "the store answered 403 Forbidden to GET /bkt/", naming the latest
// request the path's store refused with that status, followed by what to do
// for a refused or missing key. Without " to ..." when no request of that
// status is noted (the daemon was restarted since). For the code of an
// unsigned request that got no answer: that no credentials are set and how
// to set them. Nothing for any other code, or a path that is not in cloud
// storage.
std::optional<std::string> DescribeStoreAnswer(std::string_view cloud_path, int32_t code);

// The text of the system error number a file met, at its path below its
// folder's root: a store's failure status (no local call gives one) reads
// as DescribeStoreAnswer does, naming the latest request refused with it
// whose path ends with the file's (else the latest refused with it);
// anything else is the C library's text.
std::string DescribeFileError(std::string_view relative_path, int32_t code);

}  // namespace zuza
