// voice-account-double: the voice account double as a program. It serves one
// account (--user NAME --k VALUE, default "ann" and the token-login double's
// "kv"; --forward NUMBER switches forwarding on, --email ADDRESS adds a
// voicemail address, the first selected; --sip-log PATH follows the SIP
// proxy's call log, --number NUMBER makes calls to that number the user's),
// prints its port and serves until it is stopped (SIGINT or SIGTERM).
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "voice_account_double/voice_account_double.h"

int main(int argc, char** argv) {
  voice_account_double::Account account;
  std::string sipLog;
  std::vector<std::string> numbers;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--sip-log") == 0) sipLog = argv[i + 1];
    if (std::strcmp(argv[i], "--number") == 0) numbers.push_back(argv[i + 1]);
    if (std::strcmp(argv[i], "--user") == 0) account.user = argv[i + 1];
    if (std::strcmp(argv[i], "--k") == 0) account.k = argv[i + 1];
    if (std::strcmp(argv[i], "--forward") == 0) {
      account.forwarding = true;
      account.forwardingNumber = argv[i + 1];
    }
    if (std::strcmp(argv[i], "--email") == 0) account.voicemail.push_back({argv[i + 1], account.voicemail.empty()});
  }

  // Block the stop signals before any server thread starts, so that only the
  // sigwait below receives them.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  voice_account_double::VoiceAccountDouble server({account});
  if (server.port() <= 0) {
    std::fprintf(stderr, "voice-account-double: cannot listen on 127.0.0.1\n");
    return 1;
  }
  if (!sipLog.empty()) server.callLog().followSipLog(sipLog);
  for (const auto& number : numbers) server.callLog().setNumberOwner(number, account.user);
  std::printf("%d\n", server.port());
  std::fflush(stdout);
  int received = 0;
  sigwait(&stopSignals, &received);
  return 0;
}
