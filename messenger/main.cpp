// messenger: signs in (with the stored credentials of an earlier run, else
// through the sign-in screen, or with --password at once), keeps the session
// polling and reports sign-in, the buddy list, presence changes, messages
// received, connection changes and alerts on the terminal (the password is
// never printed), with the chats and the buddies merged with people of the
// device address book. SIGINT or SIGTERM saves as at termination and ends the
// program.
//
// The application's launch runs first: the sign-in screen (its ID field
// starting with --user), or the tabs when credentials are stored; a
// successful sign-in flips to the tabs and a disconnection back to sign-in.
// Launch options come from the command line. With a display (DISPLAY or
// WAYLAND_DISPLAY set, or SDL_VIDEODRIVER given) the window is shown in an
// SDL2 window, the phone or with --tablet the tablet, and closing it ends the
// program as SIGINT does; without one the program stays headless, and with
// --demo it walks the first screens itself (typing --demo-password) and
// leaves their PNGs in the folder. With --png FILE, SIGUSR1 and the exit
// draw the window to FILE; without it nothing is drawn (SIGUSR1 says so). With --control the program runs headless on a manual
// clock that follows real time and takes one command a line on standard
// input, answering each with one "[control] ..." line (see control.h).
// DEMO_AUTO_ANSWER=1 accepts each incoming call two seconds after it rings.
//
//   messenger [--user NAME [--password PASSWORD]] [--messenger-host HOST:PORT] [--call-host HOST:PORT]
//             [--login-host HOST:PORT] [--ca-file PEM] [--content-host HOST:PORT]
//             [--address-book JSON] [--relay-host HOST:PORT]
//             [--display-image-host HOST:PORT] [--push-host HOST:PORT]
//             [--url URL] [--push-u USER] [--local-notification KEY] [--tablet]
//             [--png FILE]   (the window's picture on SIGUSR1 and at exit)
//             [--window-position X,Y]   (the window's top-left corner; centred without it)
//             [--window-scale S]   (the window's pixels a point, 0.25 to 4; 1 without it)
//             [--demo FOLDER --demo-password PASSWORD]   (headless only)
//             [--capture-device NAME] [--render-device NAME] [--camera NAME] [--back-camera NAME]
//             [--sip-host HOST:PORT] [--stun-host HOST:PORT] [--voice-host HOST:PORT]
//             [--call-log-host HOST:PORT] [--phone-calls] [--control]
#include <atomic>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <langinfo.h>

#include "audiosvc/audio_queue.h"
#include "base/app_preferences.h"
#include "auto_answer.h"
#include "control.h"
#include "core.h"
#include "demo.h"
#include "fnd/bundle.h"
#include "fnd/clock.h"
#include "fnd/run_loop.h"
#include "launch.h"
#include "model/config.h"
#include "shell/remote_hosts.h"
#include "ui/application.h"

namespace {

std::atomic<bool> gStop{false};
std::atomic<bool> gSnapshot{false};
void onStopSignal(int) { gStop = true; }
void onSnapshotSignal(int) { gSnapshot = true; }
// The window's wait ends at least this often to notice the signals above.
constexpr int kSignalLookMs = 500;

void say(const std::string& line) { std::cout << "[messenger] " << line << std::endl; }

// The window system takes the window's title in the encoding of the
// character type, which a program starts with as plain ASCII: the title's
// dash would reach it as bytes of another encoding. The character type is
// made UTF-8 (the environment's own where that is UTF-8), before any thread
// starts; numbers keep the C locale's format.
void useUtf8Characters() {
  if (std::setlocale(LC_CTYPE, "") && std::string(nl_langinfo(CODESET)) == "UTF-8") return;
  if (!std::setlocale(LC_CTYPE, "C.UTF-8")) std::setlocale(LC_CTYPE, "C");
}

}  // namespace

int main(int argc, char** argv) {
  useUtf8Characters();
  std::string user, password, contentHost;
  std::string pngPath;
  std::string demoFolder, demoPassword;
  messenger::CoreSettings settings;
  ui::sdl::HostOptions windowOptions;
  std::vector<std::string> arguments(argv + 1, argv + argc);
  const bool tablet = std::erase(arguments, "--tablet") > 0;
  const bool control = std::erase(arguments, "--control") > 0;
  settings.calls.phoneCalls = std::erase(arguments, "--phone-calls") > 0;
  const shell::LaunchOptions launchOptions = shell::launchOptionsFromArguments(arguments);
  for (size_t i = 0; i + 1 < arguments.size(); i += 2) {
    const std::string& option = arguments[i];
    const std::string& value = arguments[i + 1];
    if (option == "--content-host") contentHost = settings.contentHost = value;
    if (option == "--png") pngPath = value;
    if (option == "--user") user = value;
    if (option == "--password") password = value;
    if (option == "--messenger-host") settings.messengerHost = value;
    if (option == "--call-host") settings.callHost = value;
    if (option == "--login-host") settings.loginHost = value;
    if (option == "--ca-file") settings.caFile = value;
    if (option == "--address-book") settings.addressBook = value;
    if (option == "--relay-host") settings.relayHost = value;
    if (option == "--display-image-host") settings.displayImageHost = value;
    if (option == "--push-host") settings.pushHost = value;
    if (option == "--demo") demoFolder = value;
    if (option == "--demo-password") demoPassword = value;
    if (option == "--window-position") windowOptions.position = messenger::windowPosition(value);
    if (option == "--window-scale") windowOptions.scale = messenger::windowScale(value).value_or(1);
    messenger::readCallOption(settings.calls, option, value);
  }
  if (user.empty() && !password.empty()) {
    std::fprintf(stderr,
                 "usage: messenger [--user NAME [--password PASSWORD]] [--messenger-host H:P] [--call-host H:P] "
                 "[--login-host H:P] [--ca-file PEM] [--address-book JSON] [--relay-host H:P] "
                 "[--display-image-host H:P] [--push-host H:P] [--demo FOLDER --demo-password PASSWORD]\n");
    return 2;
  }
  std::signal(SIGINT, onStopSignal);
  std::signal(SIGTERM, onStopSignal);
  std::signal(SIGUSR1, onSnapshotSignal);

  // Without a display the demo walks the screens; its manual clock, paced by
  // real time, is installed before anything schedules a timer.
  // Under control the program is headless, and the commands' waits and
  // animations run on such a clock too.
  const bool headless = control || !messenger::displayAvailable();
  const bool demo = !control && !demoFolder.empty() && headless;
  std::optional<fnd::ManualClock> demoClock;
  if (demo || control) demoClock.emplace(fnd::Clock::monotonicMs(), fnd::Clock::secondsSince1970());
  fnd::RunLoop::registerMainThread();
  if (!contentHost.empty()) {
    fnd::Bundle::setLocalized("URLS", "content.korvi.example", contentHost);
    fnd::Bundle::setLocalized("URLs", shell::hosts::kEOLPrefix, "http://" + contentHost + "/eol/");
    fnd::Bundle::setLocalized("URLs", shell::hosts::kAnalyticsPrefix, "http://" + contentHost + "/analytics/");
    // The links offered before the user has any of their own lead to the
    // content host, whose site icon their rows show.
    for (const std::string& link : model::config()->defaultURLs) {
      const size_t host = link.find("//") + 2;
      fnd::Bundle::setLocalized("URLs", link, "http://" + contentHost + "/sites/" + link.substr(host));
    }
  }
  messenger::useDevice(tablet);
  messenger::MessengerCore core(settings, say);
  // The name the sign-in screen starts with.
  if (!user.empty()) base::VLAppPreferences::sharedPreferences()->setLastUserName(user);
  // The core signs in and drives messaging; the launch owns the screens.
  messenger::Launch launch(launchOptions, say);
  core.start(user, password);
  std::unique_ptr<ui::sdl::Host> host;
  if (!headless) {
    host = launch.openWindow(user, windowOptions);
    if (host->isOpen()) {
      say(std::string("the ") + (tablet ? "tablet" : "phone") + " is shown in a window");
    } else {
      say("no window (" + host->error() + "): running headless");
      host.reset();
    }
  }
  std::unique_ptr<messenger::Demo> walk;
  if (demo) walk = std::make_unique<messenger::Demo>(launch, *demoClock, demoPassword, demoFolder, say);
  // The demo's answering person (bob's window in `make run`).
  std::unique_ptr<messenger::AutoAnswer> answering;
  if (const char* answer = std::getenv("DEMO_AUTO_ANSWER"); answer && std::string(answer) == "1")
    answering = std::make_unique<messenger::AutoAnswer>(launch);
  std::unique_ptr<messenger::Control> commands;
  if (control) {
    commands = std::make_unique<messenger::Control>(launch, *demoClock, [](const std::string& answer) {
      std::cout << "[control] " << answer << std::endl;
    });
    commands->readStandardInput();
  }
  // Only a picture asked for with --png is drawn: a start in any folder leaves it as it was.
  auto snapshot = [&launch, &pngPath] {
    if (!pngPath.empty() && launch.snapshot(pngPath)) say("window drawn to " + pngPath);
  };
  while (!gStop) {
    if (host) {
      // The host serves the run loop between its events; closing the window stops.
      if (!host->waitAndStep(kSignalLookMs)) break;
    } else if (commands) {
      fnd::RunLoop::main().runFor(fnd::Ms(10));
      commands->step();
    } else if (walk) {
      fnd::RunLoop::main().runFor(fnd::Ms(20));
      walk->step();
    } else {
      fnd::RunLoop::main().runFor(fnd::Ms(200));
    }
    if (gSnapshot.exchange(false)) {
      if (pngPath.empty()) say("no picture drawn: start with --png FILE to have one");
      snapshot();
    }
  }
  snapshot();
  host.reset();

  say("stopping: saving the session");
  ui::Application::shared().terminate();
  core.stop();
  // Ends without running the destructors of the process-wide objects: a
  // detached worker (the buddy-list conversion) may still be using them, and
  // everything worth keeping has been saved above.
  // A recording that heard nothing (the keypad's, unused) is not left behind.
  audiosvc::removeSilentWavOutputs();
  std::cout.flush();
  std::fflush(nullptr);
  std::_Exit(0);
}
