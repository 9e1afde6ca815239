// A throw-away TLS certificate for 127.0.0.1, made with the openssl command
// line, for the local HTTPS doubles and the clients that must trust them.
#pragma once

#include <filesystem>
#include <optional>

namespace token_login_double {

struct CertificateFiles {
  std::filesystem::path certificate;  // PEM; also the CA file a client trusts
  std::filesystem::path key;          // PEM, unencrypted
};

// Writes "cert.pem" and "key.pem" into `folder` (made when missing): a
// self-signed P-256 certificate for the subject and address 127.0.0.1, valid
// for two days. Nothing when openssl is missing or fails. Blocks while
// openssl runs; any thread.
std::optional<CertificateFiles> makeSelfSignedCertificate(const std::filesystem::path& folder);

}  // namespace token_login_double
