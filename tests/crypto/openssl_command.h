#pragma once
// The openssl command as an oracle that shares no code with the wrappers
// under test, and the file helpers its runs need.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/bytevector.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace zuza {

// Runs openssl with the arguments, working in the directory.
ProgramRun RunOpenSSL(const std::string& directory, const std::vector<std::string>& arguments);

// Writes the bytes to relative in the directory; returns the path.
std::string WriteBytes(const TempDir& dir, const std::string& relative, std::span<const uint8_t> bytes);
// The whole file; empty when it cannot be read.
ByteVector ReadBytes(const std::string& path);

// Writes the DER certificate to name.der and, converted by openssl, to
// name.pem; returns the PEM file's path ("" when openssl failed).
std::string WriteCertificatePem(const TempDir& dir, const std::string& name, std::span<const uint8_t> der);

}  // namespace zuza
