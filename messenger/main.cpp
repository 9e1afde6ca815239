// messenger: signs in (with the stored credentials of an earlier run, else
// with a name and password), keeps the session polling and reports sign-in,
// the buddy list, presence changes, messages received, connection changes and
// alerts on the terminal (the password is never printed), with the chats and
// the buddies merged with people of the device address book. SIGINT or SIGTERM
// saves as at termination and ends the program.
//
//   messenger --user NAME --password PASSWORD [--messenger-host HOST:PORT]
//             [--login-host HOST:PORT] [--ca-file PEM] [--address-book JSON]
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "core.h"
#include "fnd/run_loop.h"

namespace {

std::atomic<bool> gStop{false};
void onStopSignal(int) { gStop = true; }

void say(const std::string& line) { std::cout << "[messenger] " << line << std::endl; }

}  // namespace

int main(int argc, char** argv) {
  std::string user, password;
  messenger::CoreSettings settings;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string option = argv[i];
    std::string value = argv[i + 1];
    if (option == "--user") user = value;
    if (option == "--password") password = value;
    if (option == "--messenger-host") settings.messengerHost = value;
    if (option == "--login-host") settings.loginHost = value;
    if (option == "--ca-file") settings.caFile = value;
    if (option == "--address-book") settings.addressBook = value;
  }
  if (user.empty() || password.empty()) {
    std::fprintf(stderr,
                 "usage: messenger --user NAME --password PASSWORD [--messenger-host H:P] "
                 "[--login-host H:P] [--ca-file PEM] [--address-book JSON]\n");
    return 2;
  }
  std::signal(SIGINT, onStopSignal);
  std::signal(SIGTERM, onStopSignal);

  fnd::RunLoop::registerMainThread();
  messenger::MessengerCore core(settings, say);
  core.start(user, password);
  while (!gStop) fnd::RunLoop::main().runFor(fnd::Ms(200));

  say("stopping: saving the session");
  core.stop();
  // Ends without running the destructors of the process-wide objects: a
  // detached worker (the buddy-list conversion) may still be using them, and
  // everything worth keeping has been saved above.
  std::cout.flush();
  std::fflush(nullptr);
  std::_Exit(0);
}
