#pragma once

namespace zuza {

// The product's own service addresses: the built-in tracker and relay
// configuration, the help centre, the public S3 host, the push proxy and the
// update server. Constant data: any thread may read it.
//
// DEPLOYMENT CONFIGURATION: every value here is a placeholder from the
// documentation ranges (192.0.2.0/24, 2001:db8::/32, example.net). A
// deployment puts its own servers here, keeping the shape: two trackers on
// port 4000 and two relay servers on ports 3000 and 3001, each entry with an
// IPv4 "addr" and a bracketed IPv6 "addr6".

// The folder configuration used until one has been fetched: a JSON object
// with the lists "trackers" and "relays".
extern const char kDefaultFolderConfigJson[];

// The configuration host of folders whose key names none of its own; the
// built-in configuration above stands for its answer until one arrives.
extern const char kDefaultConfigHost[];

// Printed as the last line of the usage.
extern const char kHelpCenterUrl[];

// The pass phrase under which versions before 2.9.0 stored the web UI's
// certificate and key (PKCS#12 in "selfcert"): an X.500 name with C, ST, L,
// O, OU and CN, 71 characters. Read once, when such a store is converted.
extern const char kLegacyWebUICertificatePassPhrase[];

// The public S3 endpoint the S3 backend starts its list-objects v2 set with.
extern const char kDefaultS3Host[];

// The base address of the push proxy, the HTTPS relay through which
// invites leave access requests and answers (the setting push_proxy_url
// starts with it); its pages are appended to it.
extern const char kDefaultPushProxyUrl[];

// The update server's base address (scheme and host, no "/" at the end),
// from which marketing messages are fetched; the "update_server" debug
// option takes its place. Empty: no deployment's server is known, and
// nothing is asked of one.
extern const char kDefaultUpdateServerUrl[];

// The domain of the usage statistics server ("host" or "host:port"), under
// which each event's request names a host of its own. Empty here: without
// one (and without the debug option "statistics_domain") no usage event is
// sent.
extern const char kDefaultStatisticsDomain[];

}  // namespace zuza
