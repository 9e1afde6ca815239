// The window's ICCCM name on X11, written apart from the host so that Xlib's
// macros (None, Status, Bool...) stay out of every file that sees the UI.
#pragma once

#include <string>

struct SDL_Window;

namespace ui::sdl {

// Writes the title as the window's WM_NAME, typed UTF8_STRING; nothing
// under another video driver. SDL's X11 backend writes that name through
// the locale's text conversion, which types it by the locale's character
// set: in a UTF-8 locale the type is "UTF-8", an encoding no ICCCM reader
// knows, so tools that read WM_NAME (xdotool's name search, window lists
// without EWMH) find no name at all. The EWMH name (_NET_WM_NAME) SDL
// writes as UTF8_STRING already.
void setIcccmName(SDL_Window* window, const std::string& title);

}  // namespace ui::sdl
