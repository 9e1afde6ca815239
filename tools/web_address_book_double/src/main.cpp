// web-address-book-double: the web address-book double as a program. Prints
// its port and serves until it is stopped (SIGINT or SIGTERM). "--xml FILE"
// answers that file's text; "--charset NAME" names another charset.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "web_address_book_double/web_address_book_double.h"

int main(int argc, char** argv) {
  web_address_book_double::WebAddressBookDouble::Options options;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--xml") == 0) {
      std::ifstream in(argv[i + 1], std::ios::binary);
      if (!in) {
        std::fprintf(stderr, "web-address-book-double: cannot read %s\n", argv[i + 1]);
        return 1;
      }
      std::stringstream text;
      text << in.rdbuf();
      options.xml = text.str();
    }
    if (std::strcmp(argv[i], "--charset") == 0) options.charset = argv[i + 1];
  }
  // Block the stop signals before the server thread starts, so that only the
  // sigwait below receives them.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  web_address_book_double::WebAddressBookDouble server(options);
  if (server.port() <= 0) {
    std::fprintf(stderr, "web-address-book-double: cannot listen on 127.0.0.1\n");
    return 1;
  }
  std::printf("%d\n", server.port());
  std::fflush(stdout);
  int received = 0;
  sigwait(&stopSignals, &received);
  return 0;
}
