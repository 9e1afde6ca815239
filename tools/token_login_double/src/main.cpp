// token-login-double: the password-token login double as a program. It makes
// a certificate for 127.0.0.1 (unless given one), prints its port and the
// certificate's path (the CA file clients must trust), and serves until it is
// stopped (SIGINT or SIGTERM). A certificate folder it made itself goes with it.
// "--user NAME --password PASSWORD" is its account, "--token TOKEN" the token
// it hands out and "--k VALUE" the K cookie of its log-in ("kv" unless
// given), which tells the user's requests apart on a service serving several.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "token_login_double/self_signed_certificate.h"
#include "token_login_double/token_login_double.h"

int main(int argc, char** argv) {
  token_login_double::TokenLoginDouble::Options options;
  std::filesystem::path folder;
  bool madeFolder = false;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--user") == 0) options.user = argv[i + 1];
    if (std::strcmp(argv[i], "--password") == 0) options.password = argv[i + 1];
    if (std::strcmp(argv[i], "--token") == 0) options.token = argv[i + 1];
    if (std::strcmp(argv[i], "--k") == 0) options.k = argv[i + 1];
    if (std::strcmp(argv[i], "--cert-dir") == 0) folder = argv[i + 1];
  }
  if (folder.empty()) {
    std::string pattern = (std::filesystem::temp_directory_path() / "token-login-double-XXXXXX").string();
    if (!mkdtemp(pattern.data())) {
      std::fprintf(stderr, "token-login-double: cannot make a folder for the certificate\n");
      return 1;
    }
    folder = pattern;
    madeFolder = true;
  }
  auto files = token_login_double::makeSelfSignedCertificate(folder);
  if (!files) {
    std::fprintf(stderr, "token-login-double: openssl could not make a certificate\n");
    return 1;
  }

  // Block the stop signals before any server thread starts, so that only the
  // sigwait below receives them.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  token_login_double::TokenLoginDouble server(files->certificate, files->key, options);
  if (server.port() <= 0) {
    std::fprintf(stderr, "token-login-double: cannot listen on 127.0.0.1\n");
    return 1;
  }
  std::printf("%d\n%s\n", server.port(), files->certificate.c_str());
  std::fflush(stdout);
  int received = 0;
  sigwait(&stopSignals, &received);
  if (madeFolder) {
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
  }
  return 0;
}
