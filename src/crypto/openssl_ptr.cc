#include "crypto/openssl_ptr.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

namespace zuza {

void OpenSSLFree::operator()(EVP_PKEY* key) const {
  EVP_PKEY_free(key);
}

void OpenSSLFree::operator()(EVP_PKEY_CTX* context) const {
  EVP_PKEY_CTX_free(context);
}

void OpenSSLFree::operator()(EVP_MD_CTX* context) const {
  EVP_MD_CTX_free(context);
}

void OpenSSLFree::operator()(X509* certificate) const {
  X509_free(certificate);
}

void OpenSSLFree::operator()(X509_EXTENSION* extension) const {
  X509_EXTENSION_free(extension);
}

void OpenSSLFree::operator()(X509_STORE* store) const {
  X509_STORE_free(store);
}

void OpenSSLFree::operator()(X509_STORE_CTX* context) const {
  X509_STORE_CTX_free(context);
}

void OpenSSLFree::operator()(BIO* bio) const {
  BIO_free(bio);
}

}  // namespace zuza
