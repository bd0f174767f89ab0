// Hooks for tests of the window system and of the program on top of it.
#pragma once

#include "pmwin.h"

#include <functional>
#include <string>

namespace pm::test {

// One WinMessageBox call as the program made it.
struct MessageBoxCall {
    HWND parent = 0;
    HWND owner = 0;
    std::string text;
    std::string title;
    ULONG id = 0;
    ULONG style = 0;
};

// While a hook is set, WinMessageBox calls it instead of showing a box and
// returns what it returns (MBID_OK, ...).  An empty function removes it.
void setMessageBoxHook(std::function<ULONG(const MessageBoxCall&)> hook);

}  // namespace pm::test
