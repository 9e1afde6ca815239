// Preloaded into a test peer that binds its UDP and TCP ports without
// SO_REUSEADDR (stund): each socket it binds is made reusable first, so
// that it binds beside the socket with which the test holds the port until
// the peer has it (tests/fakes/held_port.h). Nothing else of the peer
// changes.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <sys/socket.h>

typedef int (*bind_function)(int, const struct sockaddr*, socklen_t);

int bind(int fd, const struct sockaddr* address, socklen_t length) {
  static bind_function next;
  if (!next) next = (bind_function)dlsym(RTLD_NEXT, "bind");
  const int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  return next(fd, address, length);
}
