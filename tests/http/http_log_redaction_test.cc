// What the client's log shows of a reply body: cut short, and with the
// secrets and signed texts a refusal quotes taken out.

#include "http/http_log_redaction.h"

#include <gtest/gtest.h>

#include <string>

namespace zuza {
namespace {

TEST(BodyForLog, RedactsQuotedSecretsAndSignedTexts) {
  struct Case {
    const char* body;
    const char* logged;
  };
  const Case cases[] = {
      {"<Error><Code>NoSuchKey</Code><Message>gone</Message></Error>",
       "<Error><Code>NoSuchKey</Code><Message>gone</Message></Error>"},
      // A signature refusal quotes the key id, what was signed and the
      // signature.
      {"<Error><Code>SignatureDoesNotMatch</Code><AWSAccessKeyId>AKIDEXAMPLE</AWSAccessKeyId>"
       "<StringToSign>AWS4-HMAC-SHA256\n20130524T000000Z</StringToSign>"
       "<SignatureProvided>f0e8bd</SignatureProvided><CanonicalRequest>GET\n/</CanonicalRequest></Error>",
       "<Error><Code>SignatureDoesNotMatch</Code><AWSAccessKeyId>[redacted]</AWSAccessKeyId>"
       "<StringToSign>[redacted]</StringToSign><SignatureProvided>[redacted]</SignatureProvided>"
       "<CanonicalRequest>[redacted]</CanonicalRequest></Error>"},
      {"<?xml version=\"1.0\"?><Error><AuthenticationErrorDetail>Server used following string to sign: "
       "'GET\n\nx-ms-date'.</AuthenticationErrorDetail></Error>",
       "<?xml version=\"1.0\"?><Error><AuthenticationErrorDetail>[redacted]</AuthenticationErrorDetail></Error>"},
      // Attributes and any case; an element cut off runs to the end.
      {"<a><secretValue lang=\"x\">s3cr3t</secretValue><b/></a>", "<a><secretValue lang=\"x\">[redacted]</secretValue><b/></a>"},
      {"<a><Signature>abc", "<a><Signature>[redacted]"},
      {"plain text, no markup", "plain text, no markup"},
      {"<unclosed", "<unclosed"},
  };
  for (const Case& c : cases) EXPECT_EQ(BodyForLog(c.body), c.logged) << c.body;
}

TEST(BodyForLog, CutsAtOneKibibyte) {
  EXPECT_EQ(BodyForLog(std::string(kLoggedBodyBytes, 'x')), std::string(kLoggedBodyBytes, 'x'));
  EXPECT_EQ(BodyForLog(std::string(kLoggedBodyBytes + 1, 'x')), std::string(kLoggedBodyBytes, 'x') + "...");
  // A secret past the cut never shows, nor one that straddles it.
  const std::string padding(kLoggedBodyBytes - 10, 'p');
  const std::string logged = BodyForLog("<a>" + padding + "<Key>0123456789abcdef</Key></a>");
  EXPECT_EQ(logged.find("0123"), std::string::npos) << logged;
  EXPECT_EQ(logged.size(), kLoggedBodyBytes + 3);
}

}  // namespace
}  // namespace zuza
