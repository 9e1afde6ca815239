// A packaged daemon (the proxies danted, microsocks, tinyproxy, and the web
// server lighttpd) as a test peer: a
// config written into a fresh folder, a loopback port held for the daemon
// until it listens there (each of them binds with SO_REUSEADDR, beside the
// held socket), the daemon run in the foreground, stopped by its pid.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "child_process.h"
#include "held_port.h"
#include "fnd/paths.h"
#include "knet/socket.h"

// Runs an installed server program as a child process of the test. The constructor and the factory
// functions at the end just store a path, arguments and config texts. start() makes a folder,
// picks a port, fills both into the texts, spawns the program and waits until it listens. stop()
// ends the child, and start() calls it too when that wait fails. Use port() after start() has
// returned true and why() after it has returned false.
extern char** environ;

namespace p2ptest {

// Holds one child at a time: call stop() before starting the same object again, because spawn()
// overwrites pid_ and the earlier child could then no longer be stopped from here.
class ProxyDaemon {
 public:
  // `args` and the file texts may hold {PORT} and {DIR}.
  ProxyDaemon(std::string path, std::vector<std::string> args,
              std::vector<std::pair<std::string, std::string>> files = {})
      : path_(std::move(path)), args_(std::move(args)), files_(std::move(files)) {}
  ~ProxyDaemon() { stop(); }
  ProxyDaemon(const ProxyDaemon&) = delete;
  ProxyDaemon& operator=(const ProxyDaemon&) = delete;

  // True when the daemon accepts connections; otherwise why() says why not.
  bool start() {
    // Checked before anything is created, so a machine without the program gets no folder and no
    // port.
    if (::access(path_.c_str(), X_OK) != 0) {
      why_ = path_ + " is not installed";
      return false;
    }
    // The process id and the counter keep folders of parallel test processes and of several
    // daemons apart, as in proxy-4711-1 and proxy-4711-2. A folder left by an earlier process with
    // the same id is emptied by remove_all.
    static int counter = 0;
    dir_ = fnd::Paths::tmp() / ("proxy-" + std::to_string(::getpid()) + "-" + std::to_string(++counter));
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    // Lives until start() returns, so the port stays held while the daemon is spawned and waited
    // for.
    testfakes::HeldPort held(testfakes::PortKind::Tcp);
    port_ = held.port();
    // port_ and dir_ must be set by now, since expand() reads both. Each temporary stream closes
    // at the end of its statement, so the files are written out before the daemon reads them.
    for (const auto& [name, text] : files_) std::ofstream(dir_ / name) << expand(text);
    if (!spawn()) {
      why_ = path_ + " could not be started";
      return false;
    }
    if (testfakes::waitHeldBy(pid_, testfakes::PortKind::Tcp, {port_})) return true;
    // The folder stays in place after the child is stopped, so the log named in the message can
    // still be read.
    stop();
    why_ = path_ + " never listened on its port (see " + (dir_ / "daemon.log").string() + ")";
    return false;
  }

  void stop() {
    // Also reached with a pid_ of -1, from the destructor after an earlier stop() or when nothing
    // was started.
    testfakes::stopChild(pid_);
    pid_ = -1;
  }

  uint16_t port() const { return port_; }
  const std::string& why() const { return why_; }

 private:
  std::string expand(std::string text) const {
    for (const auto& [key, value] : {std::pair<std::string, std::string>{"{PORT}", std::to_string(port_)},
                                     std::pair<std::string, std::string>{"{DIR}", dir_.string()}}) {
      // With port 8080, "Port {PORT}" becomes "Port 8080". The search resumes at the start of the
      // inserted value, so a value must not contain its own key, or the loop would not end.
      for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at)) text.replace(at, key.size(), value);
    }
    return text;
  }

  bool spawn() {
    std::vector<std::string> args{path_};
    for (const auto& a : args_) args.push_back(expand(a));
    // argv points into the strings of args, so args must not change from here until posix_spawn
    // has returned. The list has to end with a null pointer.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const std::string log = (dir_ / "daemon.log").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    // The child carries out these actions in the order they were added: stdout is already the log
    // when stderr is duplicated from it.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    const int rc = posix_spawn(&pid_, path_.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The pid is unspecified after a failed spawn, so it goes back to the value that marks no
    // child.
    if (rc != 0) pid_ = -1;
    return rc == 0;
  }

  std::string path_;
  std::vector<std::string> args_;
  std::vector<std::pair<std::string, std::string>> files_;
  std::filesystem::path dir_;
  uint16_t port_ = 0;
  pid_t pid_ = -1;
  std::string why_;
};

// The three daemons as the tests run them.
inline std::unique_ptr<ProxyDaemon> danted(uint16_t blockedPort) {
  // Dante applies the first socks rule that matches, so the block for blockedPort has to stand
  // before the general pass.
  const std::string conf = "logoutput: stderr\n"
                           "internal: 127.0.0.1 port = {PORT}\n"
                           "external: 127.0.0.1\n"
                           "clientmethod: none\n"
                           "socksmethod: none\n"
                           "client pass {\n  from: 127.0.0.0/8 to: 0.0.0.0/0\n}\n"
                           "socks block {\n  from: 0.0.0.0/0 to: 127.0.0.1/32 port = " +
                           std::to_string(blockedPort) +
                           "\n}\n"
                           "socks pass {\n  from: 0.0.0.0/0 to: 0.0.0.0/0\n  command: connect\n}\n";
  return std::make_unique<ProxyDaemon>("/usr/sbin/danted",
                                       std::vector<std::string>{"-f", "{DIR}/danted.conf", "-p", "{DIR}/danted.pid", "-N", "1"},
                                       std::vector<std::pair<std::string, std::string>>{{"danted.conf", conf}});
}

inline std::unique_ptr<ProxyDaemon> microsocks() {
  // Needs no config file: -u and -P make clients log in with this name and password.
  return std::make_unique<ProxyDaemon>("/usr/bin/microsocks", std::vector<std::string>{"-i", "127.0.0.1", "-p", "{PORT}", "-u",
                                                                                     "alice", "-P", "secret"});
}

inline std::unique_ptr<ProxyDaemon> tinyproxy(bool basicAuth) {
  std::string conf = "Port {PORT}\nListen 127.0.0.1\nAllow 127.0.0.1\nTimeout 60\n";
  if (basicAuth) conf += "BasicAuth alice secret\n";
  // The -d option keeps tinyproxy in the foreground, so pid_ remains the server's own process.
  return std::make_unique<ProxyDaemon>("/usr/bin/tinyproxy", std::vector<std::string>{"-d", "-c", "{DIR}/tinyproxy.conf"},
                                       std::vector<std::pair<std::string, std::string>>{{"tinyproxy.conf", conf}});
}

// lighttpd serving `documentRoot`: files under "/img/" expire 60 seconds
// after access (Cache-Control: max-age=60), files under "/nocache/" carry
// "Cache-Control: no-cache"; every file has lighttpd's quoted ETag.
inline std::unique_ptr<ProxyDaemon> lighttpd(const std::filesystem::path& documentRoot) {
  // documentRoot goes into a quoted lighttpd string as it stands, so it must hold no double quote.
  // The two modules have to be loaded for the expire and setenv settings to take effect.
  const std::string conf = "server.bind = \"127.0.0.1\"\n"
                           "server.port = {PORT}\n"
                           "server.document-root = \"" + documentRoot.string() + "\"\n"
                           "server.errorlog = \"{DIR}/error.log\"\n"
                           "server.modules = (\"mod_expire\", \"mod_setenv\")\n"
                           "mimetype.assign = (\".png\" => \"image/png\", \".gif\" => \"image/gif\", "
                           "\".html\" => \"text/html\", \".txt\" => \"text/plain\")\n"
                           "expire.url = (\"/img/\" => \"access plus 60 seconds\")\n"
                           "$HTTP[\"url\"] =~ \"^/nocache/\" {\n"
                           "  setenv.add-response-header = (\"Cache-Control\" => \"no-cache\")\n"
                           "}\n";
  // The -D option keeps lighttpd from going into the background, where pid_ would no longer name
  // it.
  return std::make_unique<ProxyDaemon>("/usr/sbin/lighttpd", std::vector<std::string>{"-D", "-f", "{DIR}/lighttpd.conf"},
                                       std::vector<std::pair<std::string, std::string>>{{"lighttpd.conf", conf}});
}

}  // namespace p2ptest
