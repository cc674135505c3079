#pragma once
// Keys and the pointer through XTest for the window tests, as the typing benchmark sends them: a key
// pressed and released with its modifiers, a modifier tapped alone, the pointer moved. Each waits a
// little in the main loop so that GTK and the page see the events. Include after the program's own
// headers: X11's macros (None) clash with their names.

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <string_view>
#include <vector>

#include "window_support.hpp"

namespace ov_app::window_test {

class Keyboard {
 public:
  explicit Keyboard(Display* d) : d_(d) {}

  // The key with the modifiers held around it; a character typed with Shift on this keyboard
  // (capitals, punctuation) gets Shift by itself.
  bool press(KeySym sym, bool ctrl = false, bool shift = false, bool alt = false) {
    KeyCode code = XKeysymToKeycode(d_, sym);
    if (code == 0) return false;
    if (XkbKeycodeToKeysym(d_, code, 0, 0) != sym && XkbKeycodeToKeysym(d_, code, 0, 1) == sym) shift = true;
    std::vector<KeyCode> held;
    if (ctrl) held.push_back(XKeysymToKeycode(d_, XK_Control_L));
    if (alt) held.push_back(XKeysymToKeycode(d_, XK_Alt_L));
    if (shift) held.push_back(XKeysymToKeycode(d_, XK_Shift_L));
    for (KeyCode h : held) XTestFakeKeyEvent(d_, h, True, CurrentTime);
    XTestFakeKeyEvent(d_, code, True, CurrentTime);
    XTestFakeKeyEvent(d_, code, False, CurrentTime);
    for (auto h = held.rbegin(); h != held.rend(); ++h) XTestFakeKeyEvent(d_, *h, False, CurrentTime);
    XFlush(d_);
    pump_for(40);
    return true;
  }

  // A modifier key (Alt_L, Control_L…) pressed and released with nothing else.
  bool tap(KeySym modifier) {
    KeyCode code = XKeysymToKeycode(d_, modifier);
    if (code == 0) return false;
    XTestFakeKeyEvent(d_, code, True, CurrentTime);
    XFlush(d_);
    pump_for(40);
    XTestFakeKeyEvent(d_, code, False, CurrentTime);
    XFlush(d_);
    pump_for(40);
    return true;
  }

  bool type(std::string_view text) {
    for (char ch : text)
      if (!press(static_cast<KeySym>(static_cast<unsigned char>(ch)))) return false;
    return true;
  }

  // The pointer to (x, y) of the screen.
  void move_pointer(int x, int y) {
    XTestFakeMotionEvent(d_, -1, x, y, CurrentTime);
    XFlush(d_);
    pump_for(40);
  }

  // A press and release of the first button where the pointer is.
  void click() {
    XTestFakeButtonEvent(d_, 1, True, CurrentTime);
    XFlush(d_);
    pump_for(60);
    XTestFakeButtonEvent(d_, 1, False, CurrentTime);
    XFlush(d_);
    pump_for(60);
  }

 private:
  Display* d_;
};

}  // namespace ov_app::window_test
