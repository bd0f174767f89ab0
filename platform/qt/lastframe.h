// A top-level window goes only once the compositor has answered its last
// frame.
//
// Qt's Wayland client (6.4) receives the compositor's answers to a surface's
// frame callbacks on a thread of its own.  Hiding or deleting a window
// destroys the callback it still waits for, and then the window, without
// taking that thread's lock: an answer that arrives in that moment runs on a
// freed window, and the program dies (it did, in WinDestroyWindow at the end
// of a run).  So the window stops painting and waits until Qt, which hands
// a window its update requests only as frames are answered, shows that none
// is outstanding (lastframe.cpp tells how).
#pragma once

#include <chrono>

class QWidget;

namespace pm::qt {

// How long a window waits for the compositor to answer its last frame.  A
// compositor answers within a frame or two while it shows the window; one
// that shows it nowhere (a minimised window, an output turned off) may never
// answer, and the window goes after this long all the same.
constexpr std::chrono::milliseconds kLastFrameWait{1000};

// On Wayland, keeps `window` (a shown top-level widget) from painting and
// runs the event loop, user input held back, until no frame callback of its
// surface is outstanding or `wait` has passed; its painting is as before
// when this returns.  The caller hides or deletes the window right after.
// Returns at once elsewhere.
void awaitLastFrame(QWidget* window, std::chrono::milliseconds wait = kLastFrameWait);

}  // namespace pm::qt
