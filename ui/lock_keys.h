#pragma once
// The lit lock keys of the keyboard, as the display server keeps them.

class CLockKeys {
 public:
  enum : int { kCaps = 1, kNum = 2, kScroll = 4 };
  // Bits of the lit keys; -1 where the display cannot tell (offscreen, Wayland, no X
  // library), and the indicator panes then stay empty.
  static int Query();
};
