#include "webui/log_redaction.h"

#include <gtest/gtest.h>

#include <string>

namespace zuza {
namespace {

struct RedactionCase {
  std::string text;
  std::string redacted;
};

TEST(LogRedactionTest, UrlQueriesLoseEveryValueThatGrantsAccess) {
  const RedactionCase cases[] = {
      {"action=addsyncfolder&secret=ABCDEFG234567&path=/x", "action=addsyncfolder&secret=[secret]&path=/x"},
      {"link=vandric://f=x&t=1&x=1", "link=[url]&t=1&x=1"},
      {"link=zorvex://KEY/?t=mf&st=mf&dn=pc", "link=[url]&st=mf&dn=pc"},
      {"secret=&x=1", "secret=[secret]&x=1"},
      // A value at the end takes the rest of the text and gains the terminator.
      {"action=x&secret=ABC", "action=x&secret=[secret]&"},
      {"mysecret=ABC&x=1", "mysecret=[secret]&x=1"},
      {"folder=ID&password=pw&x", "folder=[folder]&password=[password]&x"},
      {"action=setpassword&oldpwd=a&newpwd=b&x=1", "action=setpassword&oldpwd=[password]&newpwd=[password]&x=1"},
      {"token=Qx_9-abc&action=getlog", "token=[token]&action=getlog"},
      // A support command may carry a my-devices folder's secret.
      {"action=runcommand&cmd=rscmd%20support%20md_apply%20MSECRET&x=1", "action=runcommand&cmd=[command]&x=1"},
      {"action=runcommand&cmd=rscmd support md_apply MSECRET", "action=runcommand&cmd=[command]&"},
      // A web link's fragment carries the secret in its own "&s=" pair.
      {"link=https://link.example/#f=name&s=SECRET&i=x", "link=https://link.example/#f=[link]"},
      {"link=https%3A%2F%2Flink.example%2F%23f%3Dname%26s%3DSECRET&x=1",
       "link=https%3A%2F%2Flink.example%2F%23f%3D[link]&x=1"},
      {"Secret=ABC&x=1", "Secret=ABC&x=1"},
      {"action=getsettings", "action=getsettings"},
      {"", ""},
  };
  for (const RedactionCase& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(RedactSecretsInUrl(c.text), c.redacted);
  }
}

TEST(LogRedactionTest, JsonTextsLoseEveryValueThatGrantsAccess) {
  const RedactionCase cases[] = {
      {R"({"secret":"ABCDEFG234567","name":"x"})", R"({"secret":"[secret]","name":"x"})"},
      {R"({"value":{"folder":"1234"}})", R"({"value":{"folder":"[folder]"}})"},
      {R"({"encryptedsecret":"A","readonlysecret":"B"})",
       R"({"encryptedsecret":"[secret]","readonlysecret":"[secret]"})"},
      {R"({"password":"","newpwd":"n","oldpwd":"o"})",
       R"({"password":"[password]","newpwd":"[password]","oldpwd":"[password]"})"},
      {R"({"token":"Qx_9-abc","x":1})", R"({"token":"[token]","x":1})"},
      {R"({"action":"runcommand","cmd":"rscmd support md_apply MSECRET","x":1})",
       R"({"action":"runcommand","cmd":"[command]","x":1})"},
      {R"({"cmd":"rscmd support md_apply \"MSECRET","x":1})", R"({"cmd":"[command]","x":1})"},
      {R"({"link":"vandric://f=x&s=S","x":1})", R"({"link":"[url]","x":1})"},
      {R"({"link":"zorvex://KEY/?t=mf","x":1})", R"({"link":"[url]","x":1})"},
      {R"({"link":"https://link.example/#f=name&s=SECRET&i=x","x":1})",
       R"({"link":"https://link.example/#f=[link]","x":1})"},
      // An escaped quote inside the value does not end it.
      {R"({"secret":"AB\"CD","x":1})", R"({"secret":"[secret]","x":1})"},
      {R"({"secret":"AB\\","x":1})", R"({"secret":"[secret]","x":1})"},
      {R"({"secret":"ABC)", R"({"secret":"[secret]")"},
      {R"({"Secret":"ABC"})", R"({"Secret":"ABC"})"},
      {"", ""},
  };
  for (const RedactionCase& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(RedactSecretsInJson(c.text), c.redacted);
  }
}

TEST(LogRedactionTest, ApiReplyTextsAlsoLoseTheSecretFormsAndLinks) {
  const RedactionCase cases[] = {
      // get_secrets names each secret form by its access kind.
      {R"({"encryption":"DXYZ","read_only":"BXYZ","read_write":"AXYZ","share_id":"S"})",
       R"({"encryption":"[secret]","read_only":"[secret]","read_write":"[secret]","share_id":"S"})"},
      {R"({"link":"https://link.example/#f=name&s=SECRET","x":1})", R"({"link":"[link]","x":1})"},
      {R"({"link":"vandric://f=x&s=S","x":1})", R"({"link":"[link]","x":1})"},
      {R"({"link":"","x":1})", R"({"link":"[link]","x":1})"},
      {R"({"weblink":"https://l.example/x"})", R"({"weblink":"[link]"})"},
      {R"({"link":"a\"b","x":1})", R"({"link":"[link]","x":1})"},
      {R"({"read_write":"AXYZ)", R"({"read_write":"[secret]")"},
      // The JSON rules hold too.
      {R"({"secret":"A","token":"T"})", R"({"secret":"[secret]","token":"[token]"})"},
      // A value that only reads like a kind is no secret; nor is a number.
      {R"({"type":"read_only","link":1})", R"({"type":"read_only","link":1})"},
      {R"({"Link":"x"})", R"({"Link":"x"})"},
      {"", ""},
  };
  for (const RedactionCase& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(RedactSecretsInApiReply(c.text), c.redacted);
  }
}

}  // namespace
}  // namespace zuza
