#pragma once
// botocore, Amazon's own Python signer (Debian's python3-botocore), as a
// second opinion on a request signed with AWS Signature Version 4: it is
// handed the method, the URL, the time and every header line of a request
// and signs it itself.

#include <string>
#include <string_view>
#include <vector>

#include "support/run_program.h"

namespace zuza::cloud_test {

// Prints the canonical request, a line "--" and the Authorization value.
inline constexpr char kBotocoreScript[] = R"(
import sys
from botocore.auth import S3SigV4Auth
from botocore.awsrequest import AWSRequest
from botocore.credentials import Credentials
method, url, timestamp, region, key_id, secret = sys.argv[1:7]
pairs = sys.argv[7:]
request = AWSRequest(method=method, url=url, headers=dict(zip(pairs[0::2], pairs[1::2])))
request.context['timestamp'] = timestamp
signer = S3SigV4Auth(Credentials(key_id, secret), 's3', region)
canonical = signer.canonical_request(request)
signature = signer.signature(signer.string_to_sign(request, canonical), request)
signer._inject_signature_to_request(request, signature)
sys.stdout.write(canonical + '\n--\n' + request.headers['Authorization'])
)";

// header_lines as "name: value"; a line named Authorization is left out.
inline ProgramRun RunBotocoreSigner(std::string_view method, std::string_view url, std::string_view timestamp,
                                    std::string_view region, std::string_view key_id, std::string_view secret,
                                    const std::vector<std::string>& header_lines) {
  std::vector<std::string> arguments = {"-c",
                                        kBotocoreScript,
                                        std::string(method),
                                        std::string(url),
                                        std::string(timestamp),
                                        std::string(region),
                                        std::string(key_id),
                                        std::string(secret)};
  for (const std::string& line : header_lines) {
    const size_t colon = line.find(": ");
    if (line.substr(0, colon) == "Authorization") continue;
    arguments.push_back(line.substr(0, colon));
    arguments.push_back(line.substr(colon + 2));
  }
  return RunProgram("/usr/bin/python3", arguments, "/");
}

}  // namespace zuza::cloud_test
