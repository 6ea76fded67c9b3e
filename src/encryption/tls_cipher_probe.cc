#include "encryption/tls_cipher_probe.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "base/log.h"
#include "base/no_destructor.h"
#include "crypto/openssl_init.h"
#include "encryption/tls_connection_ctx.h"

namespace zuza {

namespace {

bool AskLibrary(const std::string& name) {
  InitOpenSSL();
  std::unique_ptr<SSL_CTX, TlsLibraryFree> context(SSL_CTX_new(TLS_method()));
  if (!context) {
    ERR_clear_error();
    return false;
  }
  SSL_CTX_set_min_proto_version(context.get(), TLS1_2_VERSION);
  SSL_CTX_set_max_proto_version(context.get(), TLS1_2_VERSION);
  const bool has = SSL_CTX_set_cipher_list(context.get(), name.c_str()) == 1;
  // A refusal queues "no cipher match"; it must not reach the caller's next
  // look at the queue.
  ERR_clear_error();
  return has;
}

struct CipherAnswers {
  std::mutex mutex;
  std::map<std::string, bool, std::less<>> has;  // guarded by mutex
};

// Made on first use and never freed: tunnels may still be set up by threads
// that outlive static destruction at exit.
CipherAnswers& Answers() {
  static NoDestructor<CipherAnswers> answers;
  return *answers;
}

}  // namespace

bool TlsLibraryHasCipher(std::string_view name) {
  CipherAnswers& answers = Answers();
  std::lock_guard<std::mutex> lock(answers.mutex);
  if (const auto known = answers.has.find(name); known != answers.has.end()) return known->second;
  std::string text(name);
  const bool has = AskLibrary(text);
  if (!has) LogLine("TLS: this TLS library has no cipher \"%s\"; it is not offered", text.c_str());
  answers.has.emplace(std::move(text), has);
  return has;
}

}  // namespace zuza
