// Self-signed loopback certificates through the openssl command line.
#include "token_login_double/self_signed_certificate.h"

#include <cstdlib>
#include <string>
#include <system_error>

namespace token_login_double {

// Runs openssl through the shell, discards its output and reports success only if the command
// returned zero and both files exist.
std::optional<CertificateFiles> makeSelfSignedCertificate(const std::filesystem::path& folder) {
  std::error_code ec;
  // An error here is not examined: without the folder openssl cannot write its files, and the
  // checks below return nothing.
  std::filesystem::create_directories(folder, ec);
  CertificateFiles files{folder / "cert.pem", folder / "key.pem"};
  // The subjectAltName entry is needed because TLS clients match an IP address against it.
  const std::string command = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes"
                              " -keyout '" + files.key.string() + "' -out '" + files.certificate.string() +
                              "' -days 2 -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1"
                              " > /dev/null 2>&1";
  if (std::system(command.c_str()) != 0) return std::nullopt;
  if (!std::filesystem::exists(files.certificate) || !std::filesystem::exists(files.key)) return std::nullopt;
  return files;
}

}  // namespace token_login_double
