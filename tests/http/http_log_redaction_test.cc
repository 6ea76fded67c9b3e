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

// A credential quoted in an element whose name says nothing of it: its
// text goes, whatever the element, and so do a tag's attributes that hold
// one. Texts that only speak of credentials stay.
TEST(BodyForLog, RedactsAnyTextThatCarriesACredential) {
  struct Case {
    std::string body;
    std::string logged;
  };
  const std::string key = "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY";
  const Case cases[] = {
      {"<Error><Message>Authorization: AWS4-HMAC-SHA256 Credential=AKID/20260101/us-east-1/s3/aws4_request, "
       "SignedHeaders=host, "
       "Signature=5d672d79c15b13162d9279b0855cfba6789a8edb4c82c400e06b5924a6f2b5d7</Message>"
       "<Code>AccessDenied</Code></Error>",
       "<Error><Message>[redacted]</Message><Code>AccessDenied</Code></Error>"},
      {"<Error><Detail>SharedKey filesaccount:c2lnbmF0dXJl</Detail></Error>",
       "<Error><Detail>[redacted]</Detail></Error>"},
      {"<Error><Message>got AWS AKIDEXAMPLE:frJIUN8DYpKDtOLCwo//yllqDzg=</Message></Error>",
       "<Error><Message>[redacted]</Message></Error>"},
      {"<Error><Message>Bearer ya29.a0AfH6SMBx</Message></Error>",
       "<Error><Message>[redacted]</Message></Error>"},
      {"<Error><Url>https://acct.blob.core.windows.net/c/b?sv=2021-08-06&se=2026-01-01&sr=b&sp=r&"
       "sig=Xyz%2Babc%3D</Url></Error>",
       "<Error><Url>[redacted]</Url></Error>"},
      {"<Error><Quoted>" + key + "</Quoted></Error>", "<Error><Quoted>[redacted]</Quoted></Error>"},
      {"<Error hint=\"X-Amz-Signature=abc\"><Code>x</Code></Error>",
       "<Error [redacted]><Code>x</Code></Error>"},
      {"<Error note='Bearer abc'/>", "<Error [redacted]/>"},
      {"AccountKey=" + key, "[redacted]"},
      // Only speaking of them, or ids that are no secrets.
      {"<Error><Code>SignatureDoesNotMatch</Code><Message>The request signature we calculated does not match "
       "the signature you provided. Check your key and signing method.</Message>"
       "<RequestId>4442587FB7D0A2F9</RequestId></Error>",
       "<Error><Code>SignatureDoesNotMatch</Code><Message>The request signature we calculated does not match "
       "the signature you provided. Check your key and signing method.</Message>"
       "<RequestId>4442587FB7D0A2F9</RequestId></Error>"},
      {"<Error><RequestId>0f8fad5b-d9cb-469f-a165-70867728950e</RequestId></Error>",
       "<Error><RequestId>0f8fad5b-d9cb-469f-a165-70867728950e</RequestId></Error>"},
  };
  for (const Case& c : cases) EXPECT_EQ(BodyForLog(c.body), c.logged) << c.body;
}

// Bytes that are no text (a file's, say) are never shown, whatever they
// hold; text in any script is.
TEST(BodyForLog, ShowsTextOnly) {
  struct Case {
    std::string body;
    std::string logged;
  };
  const Case cases[] = {
      {std::string("PK\x03\x04\x14\x00", 6) + "file bytes", "[16 bytes not shown]"},
      {std::string("text\0with a zero", 16), "[16 bytes not shown]"},
      {"\xff\xfe not UTF-8", "[12 bytes not shown]"},
      {"escape \x1b[31m", "[12 bytes not shown]"},
      {"<Message>Zu gro\xc3\x9f</Message>\r\n\tend", "<Message>Zu gro\xc3\x9f</Message>\r\n\tend"},
      {"", ""},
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
