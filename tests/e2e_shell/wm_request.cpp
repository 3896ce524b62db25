// Asks the window manager to change a window the way a user would, through EWMH client
// messages: `kelto-wm-request <window id> unmaximize|maximize`, or `... size <w> <h>` (a
// configure request, as when the user drags the frame).
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s WINDOW unmaximize|maximize|size W H\n", argv[0]);
    return 2;
  }
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "no display\n");
    return 1;
  }
  const Window window = std::strtoul(argv[1], nullptr, 0);
  const bool maximize = std::strcmp(argv[2], "maximize") == 0;
  if (maximize || std::strcmp(argv[2], "unmaximize") == 0) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "_NET_WM_STATE", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = maximize ? 1 : 0;  // _NET_WM_STATE_ADD or _REMOVE
    event.xclient.data.l[1] = XInternAtom(display, "_NET_WM_STATE_MAXIMIZED_VERT", False);
    event.xclient.data.l[2] = XInternAtom(display, "_NET_WM_STATE_MAXIMIZED_HORZ", False);
    event.xclient.data.l[3] = 1;  // a normal application
    XSendEvent(display, DefaultRootWindow(display), False,
               SubstructureRedirectMask | SubstructureNotifyMask, &event);
  } else if (std::strcmp(argv[2], "size") == 0 && argc == 5) {
    XResizeWindow(display, window, std::atoi(argv[3]), std::atoi(argv[4]));
  } else {
    std::fprintf(stderr, "unknown request %s\n", argv[2]);
    return 2;
  }
  XSync(display, False);
  XCloseDisplay(display);
  return 0;
}
