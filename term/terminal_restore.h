// Gives the terminal back however the process ends. On a signal that ends
// the process (sent from outside, or a crash) a handler writes bytes
// prepared in advance and sets the saved terminal modes, both
// async-signal-safe, then lets the signal take its course. Also carries
// window-size notices to the key reader.
#pragma once

#include <termios.h>

#include <string_view>

namespace ql {

// Installs the handlers on every signal that would end the process and is
// not ignored. The modes are set on both descriptors when a signal comes.
// false when already armed.
bool ArmTerminalRestore(int inFd, int outFd, const termios& saved);
// What the handler writes first (attributes off, cursor shown, alternate
// screen left); cut to 512 bytes.
void SetTerminalRestoreBytes(std::string_view bytes);
// Puts the handlers back that were there before.
void DisarmTerminalRestore();

// A descriptor that turns readable when the window size changes; -1 when
// not armed.
int ResizeNoticeFd();
// Whether the size changed since the last call; empties the descriptor.
bool TakeResizeNotice();

}  // namespace ql
