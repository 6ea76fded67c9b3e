#pragma once
// Owners of the TLS library's objects: std::unique_ptr with the library's own
// free function as deleter, so each object is released exactly once on every
// path. The deleters accept null. Only the library's opaque types are named
// here; its full headers stay in the .cc files.

#include <openssl/types.h>

#include <memory>

struct X509_extension_st;  // the library's X509_EXTENSION

namespace zuza {

struct OpenSSLFree {
  void operator()(EVP_PKEY* key) const;
  void operator()(EVP_PKEY_CTX* context) const;
  void operator()(EVP_MD_CTX* context) const;
  void operator()(X509* certificate) const;
  void operator()(X509_extension_st* extension) const;
  void operator()(X509_STORE* store) const;
  void operator()(X509_STORE_CTX* context) const;
  void operator()(BIO* bio) const;
};

template <typename T>
using OpenSSLPtr = std::unique_ptr<T, OpenSSLFree>;

using UniqueEvpPkey = OpenSSLPtr<EVP_PKEY>;
using UniqueX509 = OpenSSLPtr<X509>;

}  // namespace zuza
