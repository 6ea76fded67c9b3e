#include "webui/log_redaction.h"

#include <cstddef>
#include <span>
#include <utility>

#include "base/string_replace.h"

namespace zuza {

namespace {

// One masking rule: from marker through the next terminator.
struct RedactionRule {
  const char* marker;
  const char* terminator;
  const char* replacement;
};

// In JSON the value ends at its closing quote.
struct JsonRedactionRule {
  const char* marker;
  const char* replacement;
};

// Secrets, folder ids and passwords first; then the other passwords
// ("newpwd", "oldpwd"), request tokens, support commands (one carries a
// my-devices folder's secret), application links of both schemes and the
// fragment of web links, which carries the folder's secret in its own "&s="
// pair: in a query a raw fragment runs to the end of the text and an
// encoded one ("%23f%3D") to the end of its value.
constexpr RedactionRule kUrlRules[] = {
    {"secret=", "&", "secret=[secret]&"},
    {"folder=", "&", "folder=[folder]&"},
    {"password=", "&", "password=[password]&"},
    {"vandric://", "&", "[url]&"},
    {"pwd=", "&", "pwd=[password]&"},
    {"token=", "&", "token=[token]&"},
    {"cmd=", "&", "cmd=[command]&"},
    {"zorvex://", "&", "[url]&"},
    {"%23f%3D", "&", "%23f%3D[link]&"},
    {"#f=", "", "#f=[link]"},
};

constexpr JsonRedactionRule kJsonRules[] = {
    {"secret\":\"", "secret\":\"[secret]\""},
    {"folder\":\"", "folder\":\"[folder]\""},
    {"password\":\"", "password\":\"[password]\""},
    {"vandric://", "[url]\""},
    {"pwd\":\"", "pwd\":\"[password]\""},
    {"token\":\"", "token\":\"[token]\""},
    {"cmd\":\"", "cmd\":\"[command]\""},
    {"zorvex://", "[url]\""},
    {"#f=", "#f=[link]\""},
};

// A console policy carries cloud storage credentials.
constexpr JsonRedactionRule kManagementRules[] = {
    {"accessSecret\":\"", "accessSecret\":\"[secret]\""},
    {"key\":\"", "key\":\"[key]\""},
};

// Version 1 API replies name secret forms by their access kind, and links
// under their own key.
constexpr JsonRedactionRule kApiReplyRules[] = {
    {"read_write\":\"", "read_write\":\"[secret]\""},
    {"read_only\":\"", "read_only\":\"[secret]\""},
    {"encryption\":\"", "encryption\":\"[secret]\""},
    {"link\":\"", "link\":\"[link]\""},
};

// A my-devices store travels as one JSON text under "value"; masked whole,
// escaped quotes and all, no entry of it shows.
constexpr JsonRedactionRule kStoreRules[] = {
    {"value\":\"", "value\":\"[value]\""},
};

// The closing quote of a JSON string at or after from: one not escaped by
// an odd run of backslashes.
size_t FindClosingQuote(const std::string& text, size_t from) {
  for (size_t i = from; i < text.size(); ++i) {
    if (text[i] == '\\') {
      ++i;
    } else if (text[i] == '"') {
      return i;
    }
  }
  return std::string::npos;
}

// As ReplaceMarkedSpans with the terminator '"', but an escaped quote
// inside the value does not end it: no piece of the value stays.
void ReplaceJsonValues(std::string* text, const std::string& marker, const std::string& replacement) {
  size_t from = 0;
  for (;;) {
    const size_t start = text->find(marker, from);
    if (start == std::string::npos) return;
    const size_t quote = FindClosingQuote(*text, start + marker.size());
    const size_t end = quote == std::string::npos ? text->size() : quote + 1;
    text->replace(start, end - start, replacement);
    from = start + replacement.size();
  }
}

// The secrets of every JSON text, then the values the extra rules name.
std::string RedactSecretsInJsonAndMore(std::string text, std::span<const JsonRedactionRule> extra) {
  text = RedactSecretsInJson(std::move(text));
  for (const JsonRedactionRule& rule : extra) ReplaceJsonValues(&text, rule.marker, rule.replacement);
  return text;
}

}  // namespace

std::string RedactSecretsInUrl(std::string text) {
  for (const RedactionRule& rule : kUrlRules) ReplaceMarkedSpans(&text, rule.marker, rule.terminator, rule.replacement);
  return text;
}

std::string RedactSecretsInJson(std::string text) {
  for (const JsonRedactionRule& rule : kJsonRules) ReplaceJsonValues(&text, rule.marker, rule.replacement);
  return text;
}

std::string RedactSecretsInManagementJson(std::string text) {
  return RedactSecretsInJsonAndMore(std::move(text), kManagementRules);
}

std::string RedactSecretsInApiReply(std::string text) {
  return RedactSecretsInJsonAndMore(std::move(text), kApiReplyRules);
}

std::string RedactSecretsInStoreJson(std::string text) {
  return RedactSecretsInJsonAndMore(std::move(text), kStoreRules);
}

}  // namespace zuza
