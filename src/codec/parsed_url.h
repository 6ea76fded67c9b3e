#pragma once
// parsed_url: the one URL type. Splits a URL text into scheme, credentials,
// host, port, path and an ordered list of query parameters, prints the parts
// back and lets callers read and set parameters. Parameters after "?" or "#"
// are read alike (folder links put theirs after "#"). Names and values are
// kept percent-encoded; decoding happens only when a reader asks for it.
//
// A plain value owned by one thread at a time. Parsing runs in time linear in
// the text and keeps no shared state, so any length of input is safe.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zuza {

struct QueryParam {
  std::string name;
  std::string value;
  // Prints as the bare name, without "=".
  bool no_value = false;
};

class parsed_url {
 public:
  parsed_url() = default;
  // Bad input only leaves valid false.
  explicit parsed_url(std::string_view url);

  // Whole-text match of
  //   scheme "://" [user ":" password "@"] host [":" port] [path] ["?" query] ["#" fragment]
  // with the backtracking outcomes of the grammar this type was defined by:
  // the password reaches to the last "@" that still leaves a valid host, and
  // a host with no path after it swallows "?" and "#". Text after a NUL is
  // ignored.
  void Parse(std::string_view url);

  std::string GetPath() const { return path; }
  std::string GetQueryString() const;
  // A query with an empty path is reported as a programming error; the text
  // is still built.
  std::string GetPathAndQuery() const;
  std::string GetUrl() const;
  // GetUrl up to the port, then "/" when the path is not empty.
  std::string GetBaseUrl() const;

  // The first parameter named exactly `name` (as stored, still encoded): its
  // value, percent-decoded ("+" a blank) when asked, goes to *out. False, with
  // *out untouched, when there is none.
  bool GetQueryParam(std::string_view name, std::string* out, bool decode) const;
  // Sets the first parameter of that (encoded) name, or appends one. An empty
  // name does nothing.
  void SetQueryParam(std::string_view name, std::string_view value, bool encode);
  // Marks the first parameter of that name bare, or appends a bare one.
  void SetQueryFlag(std::string_view name, bool encode);
  void SetBasicCredentials(std::string_view encoded);
  // Splits "path?query" (or "#") into path, separator and parameters.
  void SetPathAndQuery(std::string_view text);
  // Appends the parameters of "a=1&b&c=" style text, undecoded.
  void ParseQuery(std::string_view query);

  std::string path;
  std::string scheme;
  std::string host;
  // User name, ":" and password exactly as written.
  std::string userinfo;
  // Standard Base64 of userinfo: the value of a Basic authorisation.
  std::string basic_credentials;
  // '0' until a separator is seen, then '?' or '#'.
  char query_separator = '0';
  // As given, else 443 for https and 80 for every other scheme.
  uint16_t port = 0;
  bool has_port = false;
  bool is_https = false;
  bool valid = false;
  bool has_credentials = false;
  std::vector<QueryParam> params;

 private:
  // scheme "://" [userinfo "@"] host [":" port], as both whole forms begin.
  std::string UpToPort() const;
};

}  // namespace zuza
