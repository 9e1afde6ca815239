// file-relay-double: the file relay double as a program. It prints its port
// and serves until it is stopped (SIGINT or SIGTERM). "--folder DIR" keeps the
// files in DIR; "--rate N" limits downloads to N bytes a second; "--put TOKEN
// FILE" (repeatable) stores FILE's bytes under TOKEN, as an upload would. A
// download of a token whose upload has not come yet waits for it (20 s).
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "file_relay_double/file_relay_double.h"

namespace {

// Within the messenger client's request time-out (30 s).
constexpr int64_t kAwaitUploadMs = 20000;

}  // namespace

int main(int argc, char** argv) {
  std::string folder;
  file_relay_double::Knobs knobs;
  std::vector<std::pair<std::string, std::string>> puts;  // token, file
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--folder") == 0) folder = argv[i + 1];
    if (std::strcmp(argv[i], "--rate") == 0) knobs.bytesPerSecond = std::strtoll(argv[i + 1], nullptr, 10);
    if (std::strcmp(argv[i], "--put") == 0 && i + 2 < argc) {
      puts.emplace_back(argv[i + 1], argv[i + 2]);
      ++i;
    }
  }
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  file_relay_double::FileRelayDouble relay(folder);
  if (relay.port() <= 0) {
    std::fprintf(stderr, "file-relay-double: cannot listen on 127.0.0.1\n");
    return 1;
  }
  // A receiver is told of a transfer as its sender is, and may ask for the
  // file before the sender's upload has come: its download waits for it.
  knobs.awaitUploadMs = kAwaitUploadMs;
  relay.setKnobs(knobs);
  for (const auto& [token, file] : puts) {
    std::ifstream in(file, std::ios::binary);
    if (!in || !relay.putFile(token, std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()))) {
      std::fprintf(stderr, "file-relay-double: cannot store %s under %s\n", file.c_str(), token.c_str());
      return 1;
    }
  }
  std::printf("%d\n", relay.port());
  std::fflush(stdout);
  int received = 0;
  sigwait(&stopSignals, &received);
  return 0;
}
