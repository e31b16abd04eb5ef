// x-drop-files WINDOW-ID X Y PATH...: drops files on a window as a file
// manager does, by the XDND protocol (version 5): enter, position at the
// screen point (X, Y), drop, then the files as a text/uri-list when the
// window asks for them. Exits 0 once the window says it finished, 1 when it
// refused the drop or did not answer within 10 s.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

namespace {

Display* d = nullptr;
Window source = 0, target = 0;

Atom A(const char* name) { return XInternAtom(d, name, False); }

void Send(Atom type, long l1, long l2, long l3, long l4) {
  XEvent e = {};
  e.xclient.type = ClientMessage;
  e.xclient.window = target;
  e.xclient.message_type = type;
  e.xclient.format = 32;
  e.xclient.data.l[0] = static_cast<long>(source);
  e.xclient.data.l[1] = l1;
  e.xclient.data.l[2] = l2;
  e.xclient.data.l[3] = l3;
  e.xclient.data.l[4] = l4;
  XSendEvent(d, target, False, NoEventMask, &e);
  XFlush(d);
}

// "file://" and the path, its bytes outside plain ASCII (and '%', blanks) as %XX.
std::string Uri(const std::string& path) {
  std::string out = "file://";
  for (unsigned char c : path) {
    if (c <= ' ' || c >= 0x7F || c == '%') {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: x-drop-files WINDOW-ID X Y PATH...\n");
    return 2;
  }
  d = XOpenDisplay(nullptr);
  if (!d) {
    std::fprintf(stderr, "x-drop-files: no display\n");
    return 1;
  }
  target = static_cast<Window>(std::strtoul(argv[1], nullptr, 0));
  const long x = std::strtol(argv[2], nullptr, 10), y = std::strtol(argv[3], nullptr, 10);
  std::string list;
  for (int i = 4; i < argc; ++i) list += Uri(argv[i]) + "\r\n";

  source = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
  const Atom selection = A("XdndSelection"), uriList = A("text/uri-list");
  XSetSelectionOwner(d, selection, source, CurrentTime);
  Send(A("XdndEnter"), 5L << 24, static_cast<long>(uriList), 0, 0);
  Send(A("XdndPosition"), 0, (x << 16) | (y & 0xFFFF), CurrentTime, static_cast<long>(A("XdndActionCopy")));

  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  bool dropped = false;
  while (std::chrono::steady_clock::now() < until) {
    if (!XPending(d)) {
      struct timespec pause = {0, 5000000};
      nanosleep(&pause, nullptr);
      continue;
    }
    XEvent e;
    XNextEvent(d, &e);
    if (e.type == ClientMessage && e.xclient.message_type == A("XdndStatus") && !dropped) {
      if (!(e.xclient.data.l[1] & 1)) {
        Send(A("XdndLeave"), 0, 0, 0, 0);
        std::fprintf(stderr, "x-drop-files: the window refused the drop\n");
        return 1;
      }
      dropped = true;
      Send(A("XdndDrop"), 0, CurrentTime, 0, 0);
    } else if (e.type == SelectionRequest) {
      // The window asks for the files: they go into the property it named.
      XSelectionRequestEvent& r = e.xselectionrequest;
      XEvent reply = {};
      reply.xselection.type = SelectionNotify;
      reply.xselection.requestor = r.requestor;
      reply.xselection.selection = r.selection;
      reply.xselection.target = r.target;
      reply.xselection.time = r.time;
      reply.xselection.property = None;
      if (r.property != None) {
        XChangeProperty(d, r.requestor, r.property, r.target, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(list.data()), static_cast<int>(list.size()));
        reply.xselection.property = r.property;
      }
      XSendEvent(d, r.requestor, False, NoEventMask, &reply);
      XFlush(d);
    } else if (e.type == ClientMessage && e.xclient.message_type == A("XdndFinished")) {
      XCloseDisplay(d);
      return 0;
    }
  }
  std::fprintf(stderr, "x-drop-files: no answer from the window\n");
  return 1;
}
