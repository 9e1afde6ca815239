// The SDL host on a virtual X server: the window's names as the window
// system and its tools read them.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "ui/application.h"
#include "ui_sdl/host.h"
// Xlib last: its macros (None, Status, Bool...) would break the UI's headers.
#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace ui {
namespace {

// An Xvfb of its own: started with -displayfd, so the display's number is
// read once the server listens; ended with the test.
class VirtualDisplay {
 public:
  VirtualDisplay() {
    int fds[2];
    if (pipe(fds) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(fds[0]);
      const std::string fd = std::to_string(fds[1]);
      execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "640x480x24", "-nolisten", "tcp",
             static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    if (pid_ < 0) {
      close(fds[0]);
      return;
    }
    // The server writes its number and a newline once it takes clients;
    // a server that could not start closes the pipe unwritten.
    std::string number;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    if (!number.empty()) name_ = ":" + number;
  }
  ~VirtualDisplay() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  const std::string& name() const { return name_; }

 private:
  pid_t pid_ = -1;
  std::string name_;
};

// What a command writes, run with the environment given before it.
std::string output(const std::string& command) {
  std::string out;
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  if (!pipe) return out;
  std::array<char, 256> buffer;
  while (size_t n = fread(buffer.data(), 1, buffer.size(), pipe.get())) out.append(buffer.data(), n);
  return out;
}

// An environment variable and the character type set for one test, and
// given back on every way out of it.
class Setting {
 public:
  Setting(const char* variable, const std::string& value) : variable_(variable) {
    if (const char* old = std::getenv(variable)) old_ = old;
    setenv(variable, value.c_str(), 1);
  }
  ~Setting() {
    if (old_) setenv(variable_, old_->c_str(), 1);
    else unsetenv(variable_);
  }

 private:
  const char* variable_;
  std::optional<std::string> old_;
};

class CharacterType {
 public:
  explicit CharacterType(const char* locale) : old_(std::setlocale(LC_CTYPE, nullptr)) {
    taken_ = std::setlocale(LC_CTYPE, locale) != nullptr;
  }
  ~CharacterType() { std::setlocale(LC_CTYPE, old_.c_str()); }
  bool taken() const { return taken_; }

 private:
  std::string old_;
  bool taken_ = false;
};

TEST(HostOnX11, TheWindowsIcccmNameIsTheTitleInAStandardEncoding) {
  VirtualDisplay server;
  ASSERT_FALSE(server.name().empty()) << "Xvfb did not start (scripts/packages.txt lists xvfb)";
  // The program's character type: UTF-8, as it makes it at its start.
  CharacterType utf8("C.UTF-8");
  ASSERT_TRUE(utf8.taken());
  Setting driver("SDL_VIDEODRIVER", "x11");
  Setting displayName("DISPLAY", server.name());
  Application::shared().resetForTesting();
  auto window = Window::create();
  window->makeKeyAndVisible();
  const std::string title = "Messenger \u2014 ann";
  {
    sdl::Host host(window, {title, 1, false});
    ASSERT_TRUE(host.isOpen()) << host.error();
    host.step();
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    ASSERT_TRUE(SDL_GetWindowWMInfo(SDL_GetWindowFromID(host.windowId()), &info));
    ASSERT_EQ(info.subsystem, SDL_SYSWM_X11);
    const ::Window id = info.info.x11.window;

    // The name as an ICCCM reader takes it: a type it knows, the title's bytes.
    Display* display = XOpenDisplay(server.name().c_str());
    ASSERT_TRUE(display);
    XTextProperty name{};
    ASSERT_TRUE(XGetWMName(display, id, &name));
    char* type = XGetAtomName(display, name.encoding);
    EXPECT_TRUE(std::string(type) == "UTF8_STRING" || std::string(type) == "STRING") << type;
    EXPECT_EQ(std::string(reinterpret_cast<char*>(name.value), name.nitems), title);
    XFree(type);
    XFree(name.value);
    XCloseDisplay(display);

    // The tools: xprop prints it typed and whole, xdotool's name search finds it.
    const std::string env = "DISPLAY=" + server.name() + " LC_ALL=C.UTF-8 ";
    EXPECT_EQ(output(env + "xprop -id " + std::to_string(id) + " WM_NAME"),
              "WM_NAME(UTF8_STRING) = \"" + title + "\"\n");
    EXPECT_EQ(output(env + "xdotool search --name ' ann$'"), std::to_string(id) + "\n");
  }
  window.reset();
  Application::shared().resetForTesting();
}

}  // namespace
}  // namespace ui
