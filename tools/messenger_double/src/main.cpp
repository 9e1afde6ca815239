// messenger-double: the messenger web-service double as a program. It plays
// the demo account, prints its port and serves on 127.0.0.1 until it is
// stopped (SIGINT or SIGTERM). SIGUSR1 suspends its port (connections are
// refused, as in a network outage) and SIGUSR2 resumes it.
// "--port N" serves on port N while it is free (else on an ephemeral one);
// "--state FILE" keeps the account in FILE: read at the start when it is
// there (the buddies, their names and groups, the sessions and what waits
// for them, whether the demo has greeted), written after each change.
// "--relay-host HOST:PORT" names the file relay of its transfers;
// "--offer-file NAME --offer-size N --offer-token TOKEN" has the greeter offer
// a file after the account's first log-in, its bytes on the relay under TOKEN;
// "--presence-interval SECONDS" is how often carol (the demo's mover) changes
// her presence (60 s unless given; a value that is not a positive number of
// seconds is refused); "--report-dir DIR" writes each problem report it
// receives (query, headers, body) to a file of its own, DIR/report-N.txt
// with the first N no file holds yet, and names the file on stderr. After each log-in erin, no buddy, asks to be added until she has an
// answer; each abuse
// report is answered and named on stderr with whom it is about and why.
// "--say-lines stdin" reads lines "ID TEXT" on stdin: buddy ID says TEXT to
// the user (as the demo's lines are said), within a second of the line.
// "--buddy ID" (repeatable) plays a quiet account instead of the demo: its
// buddies are the IDs given, online and offering voice and video, and nobody
// says anything by themselves.
// A second "--user NAME" starts another user served on the same port, with
// the options after it up to the next "--user": "--k VALUE", the K cookie
// its requests carry (as its token-login double gives it; required),
// "--state FILE" and "--buddy ID" as above, "--display-image CHOICE" the
// picture the user has chosen while the account holds no choice ("custom":
// the one the display-image double holds for them), its account always
// quiet. The
// users reach each other: what one writes another receives, each sees the
// others' presence follow their sign-ins and sign-outs and their buddy
// records take the capabilities each one's client names at its log-in (voice
// and video until it has), and the steps of a file transfer between two of
// them pass from one to the other (the receiver downloads from the relay the
// sender names).
// "--push-port N" serves a push gateway too, on port N while it is free (0:
// one the kernel gives), and prints its port on a second line: each user
// whose client registered the token of a device connected to it is pushed
// {"u": sender} there for what is queued for them.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "messenger_double/messenger_double.h"
#include "form_text.h"

namespace {

// The lines of "--say-lines stdin", read as they come without waiting for
// them; a line longer than the limit is dropped whole.
class SaidLines {
 public:
  explicit SaidLines(bool reading) : reading_(reading) {
    if (reading_) ::fcntl(STDIN_FILENO, F_SETFL, ::fcntl(STDIN_FILENO, F_GETFL) | O_NONBLOCK);
  }
  void take(const std::function<void(const std::string&, const std::string&)>& say) {
    if (!reading_) return;
    char chunk[1024];
    for (;;) {
      const ssize_t got = ::read(STDIN_FILENO, chunk, sizeof chunk);
      if (got == 0) reading_ = false;  // the writer is gone
      if (got <= 0) break;
      for (ssize_t i = 0; i < got; ++i) {
        if (chunk[i] != '\n') {
          if (pending_.size() < kLimit) pending_.push_back(chunk[i]);
          else overlong_ = true;
          continue;
        }
        const size_t space = pending_.find(' ');
        if (!overlong_ && space != std::string::npos && space > 0)
          say(pending_.substr(0, space), pending_.substr(space + 1));
        pending_.clear();
        overlong_ = false;
      }
    }
  }

 private:
  static constexpr size_t kLimit = 4096;
  bool reading_;
  bool overlong_ = false;
  std::string pending_;
};

}  // namespace

int main(int argc, char** argv) {
  messenger_double::MessengerDouble::Options options;
  messenger_double::DemoScript demo;
  messenger_double::FileTransferKnobs transfers;
  std::string reportDir;
  std::vector<std::string> buddies;
  // The users after the first, each with its buddies.
  std::vector<std::pair<messenger_double::MessengerDouble::Options, std::vector<std::string>>> others;
  bool named = false;
  bool sayLines = false;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--user") == 0 && named) {
      others.emplace_back();
      others.back().first.user = argv[i + 1];
      continue;
    }
    if (!others.empty()) {
      auto& [other, theirBuddies] = others.back();
      if (std::strcmp(argv[i], "--k") == 0) other.kCookie = argv[i + 1];
      if (std::strcmp(argv[i], "--state") == 0) other.stateFile = argv[i + 1];
      if (std::strcmp(argv[i], "--buddy") == 0) theirBuddies.emplace_back(argv[i + 1]);
      if (std::strcmp(argv[i], "--display-image") == 0) other.displayImage = argv[i + 1];
      continue;
    }
    if (std::strcmp(argv[i], "--user") == 0) {
      options.user = argv[i + 1];
      named = true;
    }
    if (std::strcmp(argv[i], "--port") == 0) options.port = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--push-port") == 0) options.pushPort = std::max(0, std::atoi(argv[i + 1]));
    if (std::strcmp(argv[i], "--state") == 0) options.stateFile = argv[i + 1];
    if (std::strcmp(argv[i], "--relay-host") == 0) transfers.relayHost = argv[i + 1];
    if (std::strcmp(argv[i], "--report-dir") == 0) reportDir = argv[i + 1];
    if (std::strcmp(argv[i], "--buddy") == 0) buddies.emplace_back(argv[i + 1]);
    if (std::strcmp(argv[i], "--say-lines") == 0) {
      if (std::strcmp(argv[i + 1], "stdin") != 0) {
        std::fprintf(stderr, "messenger-double: --say-lines reads stdin only\n");
        return 2;
      }
      sayLines = true;
    }
    if (std::strcmp(argv[i], "--offer-file") == 0) demo.offer.fileName = argv[i + 1];
    if (std::strcmp(argv[i], "--offer-size") == 0) demo.offer.size = std::strtoll(argv[i + 1], nullptr, 10);
    if (std::strcmp(argv[i], "--offer-token") == 0) demo.offer.token = argv[i + 1];
    if (std::strcmp(argv[i], "--presence-interval") == 0) {
      char* end = nullptr;
      const long seconds = std::strtol(argv[i + 1], &end, 10);
      if (end == argv[i + 1] || *end != '\0' || seconds <= 0) {
        std::fprintf(stderr, "messenger-double: --presence-interval wants a positive number of seconds\n");
        return 2;
      }
      demo.period = std::chrono::seconds(seconds);
    }
  }

  // Block the signals it answers before any server thread starts, so that only
  // the wait below receives them.
  sigset_t signals;
  sigemptyset(&signals);
  for (int signal : {SIGINT, SIGTERM, SIGUSR1, SIGUSR2}) sigaddset(&signals, signal);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  messenger_double::MessengerDouble service(options);
  if (service.port() <= 0 || (options.pushPort >= 0 && service.pushPort() <= 0)) {
    std::fprintf(stderr, "messenger-double: cannot listen on 127.0.0.1\n");
    return 1;
  }
  service.setFileTransferKnobs(transfers);
  if (!reportDir.empty()) {
    service.setReportSink([reportDir](const messenger_double::RecordedRequest& report) {
      const std::filesystem::path file = messenger_double::saveProblemReport(reportDir, report);
      if (file.empty())
        std::fprintf(stderr, "messenger-double: a problem report (%zu bytes) could not be saved in %s\n",
                     report.body.size(), reportDir.c_str());
      else
        std::fprintf(stderr, "messenger-double: problem report (%zu bytes) saved to %s\n", report.body.size(),
                     file.c_str());
    });
  }
  service.setAbuseReportSink([](const messenger_double::RecordedRequest& report) {
    const auto fields = messenger_double::parseQuery(report.body);
    std::fprintf(stderr, "messenger-double: abuse report about %s (%s) received\n",
                 messenger_double::queryValue(fields, "entity-id").c_str(),
                 messenger_double::queryValue(fields, "category").c_str());
  });
  if (buddies.empty()) {
    demo.addRequest = messenger_double::DemoScript::erinsRequest();
    service.playDemo(demo);
  } else {
    messenger_double::DemoScript quiet = messenger_double::DemoScript::quiet();
    quiet.offer = demo.offer;
    service.playDemo(quiet);
    // A restored account keeps its buddies as they were left.
    for (const std::string& id : service.restored() ? std::vector<std::string>() : buddies) {
      messenger_double::Buddy buddy;
      buddy.id = id;
      buddy.groups = {"Friends"};
      buddy.capabilities = {"voice", "video"};
      service.addBuddy(std::move(buddy));
    }
  }

  for (auto& [other, theirBuddies] : others) {
    if (other.kCookie.empty()) {
      std::fprintf(stderr, "messenger-double: --user %s wants its --k cookie\n", other.user.c_str());
      return 2;
    }
    if (!service.addUser(other, theirBuddies)) {
      std::fprintf(stderr, "messenger-double: %s is served already\n", other.user.c_str());
      return 2;
    }
  }

  SaidLines said(sayLines);

  std::printf("%d\n", service.port());
  if (options.pushPort >= 0) std::printf("%d\n", service.pushPort());
  std::fflush(stdout);
  // The double's clock follows the wall clock in whole seconds, which plays
  // the demo's presence changes.
  const timespec second{1, 0};
  for (;;) {
    int received = sigtimedwait(&signals, nullptr, &second);
    if (received == SIGINT || received == SIGTERM) break;
    if (received == SIGUSR1) service.suspend();
    if (received == SIGUSR2 && !service.resume()) std::fprintf(stderr, "messenger-double: cannot listen again\n");
    if (received < 0) service.advanceClock(std::chrono::seconds(1));
    said.take([&service](const std::string& buddy, const std::string& text) { service.say(buddy, text); });
  }
  return 0;
}
