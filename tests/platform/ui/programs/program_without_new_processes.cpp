// A program that forbids itself new processes as the decoder does, then
// tries each way of starting one and a thread, and prints how each went:
// the decoder-processes test starts it and reads its lines. It ends through
// _exit, as the decoder does (the leak check at a normal end would need a
// process of its own).
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <thread>

#include "no_new_processes.h"

extern char** environ;

namespace {

void say(const char* line) { (void)!write(STDOUT_FILENO, line, std::strlen(line)); }

// How a call that would start a process went: `started` a pid (0 in the
// new process, which ends at once), or failed with `error`.
void tell(const char* what, long started, int error, int refusal, const char* refused) {
  if (started == 0) _exit(0);
  say(what);
  if (started > 0) {
    waitpid(static_cast<pid_t>(started), nullptr, 0);
    say(": allowed\n");
  } else {
    say(error == refusal ? refused : ": failed otherwise\n");
  }
}

// clone3's arguments, as the system's first version of them has them.
struct CloneArguments {
  uint64_t flags, pidfd, childTid, parentTid, exitSignal, stack, stackSize, tls;
};

}  // namespace

int main() {
  if (!ui::decoder::forbidNewProcesses()) {
    say("filter: refused by the system\n");
    _exit(1);
  }
  say("filter: set\n");
  long started = fork();
  tell("fork", started, errno, EPERM, ": refused\n");
  started = syscall(SYS_clone, SIGCHLD, nullptr, nullptr, nullptr, nullptr);
  tell("clone of a process", started, errno, EPERM, ": refused\n");
  CloneArguments arguments{};
  arguments.exitSignal = SIGCHLD;
  started = syscall(SYS_clone3, &arguments, sizeof arguments);
  tell("clone3", started, errno, ENOSYS, ": unknown\n");
  char program[] = "/bin/true";
  char* argv[] = {program, nullptr};
  execv(program, argv);
  say(errno == EPERM ? "exec: refused\n" : "exec: failed otherwise\n");
  pid_t spawned = 0;
  const int spawnError = posix_spawn(&spawned, program, nullptr, nullptr, argv, environ);
  tell("spawn", spawnError == 0 ? spawned : -1, spawnError, EPERM, ": refused\n");
  bool ran = false;
  std::thread([&ran] { ran = true; }).join();
  say(ran ? "thread: ran\n" : "thread: did not run\n");
  _exit(0);
}
