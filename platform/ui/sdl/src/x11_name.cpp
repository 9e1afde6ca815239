// The window's ICCCM name on X11. This file sorts last among the host's
// sources: a unity batch that ends with it leaves no later file under Xlib's
// macros.
#include "x11_name.h"

#include <SDL.h>
#include <SDL_syswm.h>

namespace ui::sdl {

void setIcccmName(SDL_Window* window, const std::string& title) {
#if defined(SDL_VIDEO_DRIVER_X11)
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!window || !SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return;
  Display* display = info.info.x11.display;
  const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  XChangeProperty(display, info.info.x11.window, XA_WM_NAME, utf8, 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(title.data()), static_cast<int>(title.size()));
  XFlush(display);
#else
  (void)window;
  (void)title;
#endif
}

}  // namespace ui::sdl
