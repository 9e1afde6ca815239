// Runs a C test program of the SDK against its servers on loopback: kamailio
// as registrar, proxy and call server (with the SDK's login), the STUN
// double for address discovery and the relay double. The servers' addresses
// go into the preferences of a fresh home folder, which the program gets as
// its HOME; so the program itself needs nothing but the SDK's C interface.
//
//   kmsdk_c_peers <program> [arguments...]
//
// Exits with the program's exit status; 77 (skipped) when kamailio is not
// installed. On a failure the end of kamailio's log is printed.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "fnd/paths.h"
#include "kamailio_peer.h"
#include "kmsdk_server_prefs.h"
#include "peer_process.h"

extern char** environ;

namespace {

constexpr int kSkipped = 77;

// The last `n` lines of a text.
std::string c_peers_tail(const std::string& text, size_t n) {
  size_t at = text.size();
  for (size_t lines = 0; at > 0 && lines <= n;) {
    --at;
    if (text[at] == '\n') ++lines;
  }
  return text.substr(at);
}

// Runs `args` with HOME set to `home`; its exit status, or 1 when it did not
// end normally.
int c_peers_run(const std::vector<std::string>& args, const std::filesystem::path& home) {
  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e)
    if (std::string(*e).rfind("HOME=", 0) != 0) env_text.emplace_back(*e);
  env_text.push_back("HOME=" + home.string());
  std::vector<char*> env;
  for (auto& e : env_text) env.push_back(e.data());
  env.push_back(nullptr);
  std::vector<std::string> arg_text(args);
  std::vector<char*> argv;
  for (auto& a : arg_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), env.data()) != 0) {
    std::fprintf(stderr, "cannot start %s\n", argv[0]);
    return 1;
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  std::fprintf(stderr, "%s ended by signal %d\n", argv[0], WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  return 1;
}

// Starts the servers, names them in the preferences of `app_home` and runs
// `program` with HOME set to `home`; the program's exit status.
int c_peers_run_against_servers(const std::vector<std::string>& program, const std::filesystem::path& home,
                                const std::filesystem::path& app_home) {
  sttest::KamailioPeer proxy;
  proxy.defines = {"SDK_LOGIN"};
  proxy.call_server = true;
  callrig::peer_process stun, relay;
  std::string stun_line, line;
  if (!proxy.start() || !stun.start(STUN_DOUBLE_PROGRAM, {}, (app_home / "stun.log").string()) ||
      !stun.read_line(stun_line, 5000) || !relay.start(RELAY_DOUBLE_PROGRAM, {}, (app_home / "relay.log").string()) ||
      !relay.read_line(line, 5000)) {
    std::fprintf(stderr, "the servers did not start\n%s", proxy.log().c_str());
    return 1;
  }
  // The relay double names its address on its first line.
  const int relay_port = std::atoi(line.c_str() + line.rfind(':') + 1);
  // The STUN double names its primary address last on its first line.
  kmsdkc::write_server_preferences(proxy.port(), stun_line.substr(stun_line.rfind(' ') + 1), relay_port);

  const int rc = c_peers_run(program, home);
  if (rc != 0) std::fprintf(stderr, "---- kamailio\n%s\n", c_peers_tail(proxy.log(), 80).c_str());
  return rc;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <program> [arguments...]\n", argv[0]);
    return 2;
  }
  if (!sttest::KamailioPeer::installed()) {
    std::printf("kamailio is not installed: skipped\n");
    return kSkipped;
  }
  // The program's home: HOME/.local/share/messenger is where it looks.
  std::string made = (std::filesystem::temp_directory_path() / "kmsdk-c-XXXXXX").string();
  if (!::mkdtemp(made.data())) return 2;
  const std::filesystem::path home(made);
  const std::filesystem::path app_home = home / ".local" / "share" / "messenger";
  fnd::Paths::setHome(app_home);

  int rc = c_peers_run_against_servers(std::vector<std::string>(argv + 1, argv + argc), home, app_home);
  // The relay double's sanitizer reports (copied to stderr when it stopped).
  if (rc == 0 && testsupport::childSanitizerReports().load() > 0) rc = 1;
  std::error_code ec;
  std::filesystem::remove_all(home, ec);
  return rc;
}
