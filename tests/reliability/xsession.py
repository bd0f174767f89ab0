"""The built program on an X server, for the leak check and the soak.

The desktop tests' harness (tests/desktop/harness.py) does the X work:
xdotool gives the program keys, xclip plays the other application on the
CLIPBOARD selection, and the program is started and its window found the
same way.  This module adds what a run under a leak checker or over
thousands of rounds needs beyond that: a wrapper in front of the program
(valgrind), a run without a trace file, the program's resident memory, a
wait for xclip to lose the selection, and deadlines long enough for a
program under valgrind.  Nothing waits a fixed time and calls that a
result: every step polls for what it waits for (a window, a clipboard
owner, a trace line) within a generous deadline.

Settings, from the environment:
  BRANTISEL  the program (default: build/brantisel of the tree)
"""

import ctypes
import ctypes.util
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "desktop"))
import harness  # noqa: E402
# xdotool is here for the tests, which give an error box its focus with it.
from harness import Timeout, clipboard_targets, xdotool  # noqa: E402,F401

# A program under valgrind runs many times slower than on its own; these
# deadlines only bound how long a broken program can hold a run up.
DEADLINE = 60.0
LONG_DEADLINE = 120.0


def wait_until(condition, what, deadline=DEADLINE, interval=0.02):
    return harness.wait_until(condition, what, deadline, interval)


def clipboard_read(target, deadline=DEADLINE):
    """What the CLIPBOARD owner gives for target, or None."""
    return harness.clipboard_read(target, deadline)


class ForeignOwner(harness.ForeignClipboard):
    """xclip owning the CLIPBOARD selection with data under one target; it
    ends by itself when another application takes the selection."""

    def __init__(self, data, target="UTF8_STRING", deadline=DEADLINE):
        super().__init__(data, target, deadline)

    def wait_gone(self, deadline=DEADLINE):
        """Waits until xclip has lost the selection (and so ended)."""
        try:
            self.proc.wait(timeout=deadline)
        except subprocess.TimeoutExpired:
            raise Timeout("xclip kept the clipboard")


_display = None


def wait_for_display(deadline=30.0):
    """Waits until the X server takes connections (xvfb-run may hand over
    before it does) and from then on keeps one connection open for as long
    as this driver runs.  Xvfb without -noreset resets itself whenever its
    last client has gone and refuses whoever connects during the reset,
    which would be the program, right after a probe that connected and left."""
    global _display
    if _display:
        return
    x11 = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    _display = wait_until(lambda: x11.XOpenDisplay(None), "the X server to take connections",
                          deadline, interval=0.2)


class Program(harness.Brantisel):
    """One run of the program; `wrapper` goes in front of it (valgrind),
    `trace` False runs it without a trace file, `env` adds to its
    environment."""

    def __init__(self, codepage=None, failpoints=None, wrapper=(), trace=True, env=None):
        self.wrapper = list(wrapper)
        self.trace = trace
        self.extra_env = dict(env or {})
        wait_for_display()
        super().__init__(codepage=codepage, failpoints=failpoints,
                         workdir=tempfile.mkdtemp(prefix="brantisel-reliability-"))

    def environment(self, codepage, failpoints):
        env = super().environment(codepage, failpoints)
        if not self.trace:
            del env["PM_TRACE"]
        env.update(self.extra_env)
        return env

    def command(self):
        # The wrapper runs the program in its own process (valgrind does),
        # so the pid is the program's for xdotool and /proc.
        return self.wrapper + super().command()

    def windows(self, title):
        return harness.find_windows(title, self.proc.pid)

    def start(self, deadline=LONG_DEADLINE):
        """Waits for the window and the editor's first layout, focuses the
        editor and makes sure it takes keys: one copy of the empty editor
        puts text/unicode on the clipboard.  One copy only, and waited for:
        a second one still under way would be taken for the test's own."""
        self.find_window(deadline)
        x, y, width, height = harness.window_geometry(self.window)
        wait_until(lambda: harness.pixel(x + width // 2, y + height // 2) == (255, 255, 255),
                   "the editor to be laid out in the window", deadline)
        self.focus_editor()
        self.key("ctrl+a", "ctrl+Insert")
        wait_until(lambda: "text/unicode" in clipboard_targets(), "the editor to take keys", deadline,
                   interval=0.2)
        return self

    def closes(self):
        """How often the program has closed the clipboard so far."""
        return len(self.calls_named("WinCloseClipbrd"))

    def clipboard_operation(self, *keys, deadline=LONG_DEADLINE):
        """Presses keys and waits until the program has closed the
        clipboard once more: the copy, cut or paste is over."""
        super().clipboard_operation(lambda: self.key(*keys), deadline)

    def rss_kib(self):
        with open("/proc/%d/status" % self.proc.pid) as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
        raise AssertionError("no VmRSS for the program")

    def wait_for_exit(self, deadline=LONG_DEADLINE):
        return super().wait_for_exit(deadline)
