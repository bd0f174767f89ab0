"""Drives the built Brantisel program on an X server for the desktop tests.

The program is started with the platform layer's settings (PM_CODEPAGE,
PM_TRACE, PM_FAILPOINTS) and driven the way a person would drive it:
xdotool presses keys and clicks, xclip plays the foreign application on the
CLIPBOARD selection, and ImageMagick's import keeps screenshots.  The trace
file tells when an operation has finished; nothing here waits a fixed time
and calls that a result.

Bare Xvfb runs no window manager, so nothing answers a close button.  The
close button of a managed window makes the window manager send the client a
WM_DELETE_WINDOW message under WM_PROTOCOLS; close_window() sends exactly
that message itself, through libX11.  (Debian 12's xdotool has no command
for it: its windowclose destroys the window outright, which no close button
does.)

Settings, from the environment:
  BRANTISEL  the program to run (default: build/brantisel of the tree)
  ARTIFACTS  where traces and screenshots are kept

ctest runs each test file under an X server of its own (label "desktop");
by hand, one file:
  xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" \
      env BRANTISEL=build/brantisel python3 tests/desktop/test_paste.py
"""

import ctypes
import ctypes.util
import os
import re
import shutil
import subprocess
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
PROGRAM = os.environ.get("BRANTISEL") or os.path.join(HERE, "..", "..", "build", "brantisel")
ARTIFACTS = os.environ.get("ARTIFACTS") or os.path.join(tempfile.gettempdir(), "brantisel-desktop-artifacts")

# Deadlines for conditions polled with wait_until().  They are generous on
# purpose: they only bound how long a broken program can hold a test up.
DEADLINE = 20.0
LONG_DEADLINE = 150.0

TITLE = "Brantisel"


class Timeout(AssertionError):
    pass


def wait_until(condition, what, deadline=DEADLINE, interval=0.05):
    """Polls condition() until it returns something true and returns that."""
    end = time.monotonic() + deadline
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > end:
            raise Timeout("gave up waiting for " + what)
        time.sleep(interval)


def run(args, deadline=DEADLINE, input=None, check=True):
    """Runs a helper program (xdotool, xclip, import) to its end."""
    args = [str(a) for a in args]
    done = subprocess.run(args, input=input, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          timeout=deadline)
    if check and done.returncode != 0:
        raise AssertionError("%s failed (%d): %s" % (" ".join(args), done.returncode,
                                                     done.stderr.decode(errors="replace")))
    return done


def xdotool(*args):
    return run(["xdotool"] + list(args)).stdout.decode()


# --- Windows ---------------------------------------------------------------

def find_windows(title, pid=None):
    """Visible windows whose name is exactly `title` (a list, maybe empty)."""
    # --all: a window must match both the process and the name (Debian 12's
    # xdotool otherwise takes any one of them).
    args = ["xdotool", "search", "--all", "--onlyvisible"]
    if pid is not None:
        args += ["--pid", str(pid)]
    args += ["--name", "^%s$" % re.escape(title)]
    done = run(args, check=False)
    return [int(w) for w in done.stdout.split()]


def window_geometry(wid):
    out = xdotool("getwindowgeometry", "--shell", wid)
    values = dict(line.split("=", 1) for line in out.split() if "=" in line)
    return int(values["X"]), int(values["Y"]), int(values["WIDTH"]), int(values["HEIGHT"])


def close_window(wid):
    """Sends the window what a window manager sends when the user clicks its
    close button: a WM_PROTOCOLS client message carrying WM_DELETE_WINDOW."""
    x11 = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                               ctypes.c_void_p]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]

    class XClientMessageEvent(ctypes.Structure):
        _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong),
                    ("send_event", ctypes.c_int), ("display", ctypes.c_void_p),
                    ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                    ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]

    class XEvent(ctypes.Union):
        _fields_ = [("xclient", XClientMessageEvent), ("pad", ctypes.c_long * 24)]

    display = x11.XOpenDisplay(None)
    if not display:
        raise AssertionError("cannot open the X display")
    try:
        event = XEvent()
        event.xclient.type = 33  # ClientMessage
        event.xclient.window = wid
        event.xclient.message_type = x11.XInternAtom(display, b"WM_PROTOCOLS", 0)
        event.xclient.format = 32
        event.xclient.data[0] = x11.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
        event.xclient.data[1] = 0  # CurrentTime
        if not x11.XSendEvent(display, wid, 0, 0, ctypes.byref(event)):
            raise AssertionError("XSendEvent refused the close message")
        x11.XFlush(display)
    finally:
        x11.XCloseDisplay(display)


def pixel(x, y):
    """The colour of one pel of the screen as (red, green, blue)."""
    out = run(["import", "-window", "root", "-crop", "1x1+%d+%d" % (x, y), "-depth", "8",
               "txt:-"]).stdout.decode()
    m = re.search(r"^0,0: \((\d+),(\d+),(\d+)", out, re.M)
    if not m:
        raise AssertionError("cannot read a pel of the screen: " + out)
    return tuple(int(v) for v in m.groups())


def screenshot(name):
    """Keeps a picture of the whole screen as ARTIFACTS/<name>.png."""
    os.makedirs(ARTIFACTS, exist_ok=True)
    path = os.path.join(ARTIFACTS, name + ".png")
    run(["import", "-window", "root", path])
    return path


# --- The clipboard, as the foreign application sees it -----------------------

def clipboard_read(target, deadline=DEADLINE):
    """The bytes the clipboard's owner gives for `target`, or None when it
    offers nothing under that target."""
    done = run(["xclip", "-selection", "clipboard", "-o", "-t", target], deadline=deadline,
               check=False)
    return done.stdout if done.returncode == 0 else None


def clipboard_targets():
    out = clipboard_read("TARGETS")
    return out.decode(errors="replace").split() if out is not None else []


class ForeignClipboard:
    """xclip in the foreground, owning the CLIPBOARD selection with `data`
    under one target until another owner takes it or stop() ends it."""

    def __init__(self, data, target="UTF8_STRING", deadline=DEADLINE):
        self.target = target
        self.proc = subprocess.Popen(
            ["xclip", "-quiet", "-selection", "clipboard", "-i", "-t", target],
            stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        self.proc.stdin.write(data)
        self.proc.stdin.close()
        # xclip takes the selection once it has read all of its input.
        wait_until(lambda: self.proc.poll() is not None or target in clipboard_targets(),
                   "xclip to own the clipboard", deadline)
        if self.proc.poll() is not None:
            raise AssertionError("xclip ended early: " + self.proc.stderr.read().decode())

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait()
        self.proc.stderr.close()


# --- The trace --------------------------------------------------------------

TRACE_LINE = re.compile(r"^(\w+)\((.*)\) = (\S+)$")


def split_args(text):
    """Splits a trace line's argument list at the commas between arguments,
    keeping quoted strings (with their C escapes) whole."""
    args, current, quoted, escaped = [], "", False, False
    for c in text:
        if quoted:
            current += c
            if escaped:
                escaped = False
            elif c == "\\":
                escaped = True
            elif c == '"':
                quoted = False
        elif c == '"':
            quoted = True
            current += c
        elif c == ",":
            args.append(current.strip())
            current = ""
        else:
            current += c
    if current.strip() or args:
        args.append(current.strip())
    return args


class Call:
    def __init__(self, index, name, args, result, line):
        self.index, self.name, self.args, self.result, self.line = index, name, args, result, line

    def __repr__(self):
        return self.line


def parse_trace(text):
    calls = []
    for line in text.splitlines():
        m = TRACE_LINE.match(line)
        if m:
            calls.append(Call(len(calls), m.group(1), split_args(m.group(2)), m.group(3), line))
    return calls


def c_string(text):
    """The trace's quoted form of a byte string (C escapes, as the layer
    writes them), for comparing with a trace argument."""
    out = '"'
    for b in text.encode("latin-1") if isinstance(text, str) else text:
        out += {0x0A: "\\n", 0x0D: "\\r", 0x09: "\\t", 0x5C: "\\\\", 0x22: '\\"'}.get(
            b, chr(b) if 0x20 <= b < 0x7F else "\\x%02x" % b)
    return out + '"'


# --- The program ------------------------------------------------------------

class Brantisel:
    """One run of the program, with its trace in a file of its own."""

    def __init__(self, codepage=None, failpoints=None, workdir=None):
        if not os.access(PROGRAM, os.X_OK):
            raise AssertionError("no program at %s (set BRANTISEL)" % PROGRAM)
        self.workdir = workdir or tempfile.mkdtemp(prefix="brantisel-")
        self.trace_path = os.path.join(self.workdir, "trace.txt")
        self.stderr_path = os.path.join(self.workdir, "stderr.txt")
        env = self.environment(codepage, failpoints)
        self._stderr = open(self.stderr_path, "wb")
        self.proc = subprocess.Popen(self.command(), env=env, stdin=subprocess.DEVNULL,
                                     stdout=self._stderr, stderr=self._stderr)
        self.window = None

    def environment(self, codepage, failpoints):
        """The program's environment: this one, with the layer's settings
        of this run in place of any it had."""
        env = dict(os.environ)
        for name in ("PM_CODEPAGE", "PM_FAILPOINTS"):
            env.pop(name, None)
        env["QT_QPA_PLATFORM"] = "xcb"
        env["PM_TRACE"] = self.trace_path
        if codepage is not None:
            env["PM_CODEPAGE"] = str(codepage)
        if failpoints:
            env["PM_FAILPOINTS"] = failpoints
        return env

    def command(self):
        """The command line that starts the program."""
        return [PROGRAM]

    # The run's life.

    def find_window(self, deadline=DEADLINE):
        """Waits until the program shows its frame window and returns it."""
        def shown():
            if self.proc.poll() is not None:
                raise AssertionError("the program ended at start (exit code %d): %s"
                                     % (self.proc.returncode, self.stderr()))
            windows = find_windows(TITLE, self.proc.pid)
            return windows[0] if windows else None
        self.window = wait_until(shown, "the window titled %r" % TITLE, deadline)
        return self.window

    def wait_for_window(self):
        """Waits until the frame window is shown and the client has been
        painted once (so the editor has its size), and returns the window."""
        self.find_window()
        # The editor has no size until the client's first paint lays it out;
        # the trace cannot tell when that was (a paint runs inside a WinGetMsg
        # that has not returned yet, and a nest of calls is written only when
        # its outermost call returns), so the screen does: the editor's white
        # page shows in the middle of the window.
        x, y, width, height = window_geometry(self.window)
        wait_until(lambda: pixel(x + width // 2, y + height // 2) == (255, 255, 255),
                   "the editor to be laid out in the window")
        return self.window

    def focus_editor(self):
        """Gives the window the input focus and clicks into the editor, which
        fills the client but for a one-pel margin."""
        xdotool("windowfocus", self.window)
        _, _, width, height = window_geometry(self.window)
        xdotool("mousemove", "--window", self.window, width // 2, height // 2)
        xdotool("click", 1)

    def start(self):
        self.wait_for_window()
        self.focus_editor()
        return self

    def wait_for_exit(self, deadline=DEADLINE):
        try:
            return self.proc.wait(timeout=deadline)
        except subprocess.TimeoutExpired:
            raise Timeout("the program did not end")

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        self._stderr.close()

    def keep_artifacts(self, name):
        os.makedirs(ARTIFACTS, exist_ok=True)
        for path, suffix in ((self.trace_path, ".trace.txt"), (self.stderr_path, ".stderr.txt")):
            if os.path.exists(path):
                shutil.copyfile(path, os.path.join(ARTIFACTS, name + suffix))

    def stderr(self):
        with open(self.stderr_path, "rb") as f:
            return f.read().decode(errors="replace")

    # The trace.

    def trace_text(self):
        try:
            with open(self.trace_path, "rb") as f:
                return f.read().decode("latin-1")
        except FileNotFoundError:
            return ""

    def calls(self):
        return parse_trace(self.trace_text())

    def calls_named(self, name):
        return [c for c in self.calls() if c.name == name]

    # Driving it.

    def key(self, *keys):
        xdotool("key", "--clearmodifiers", *keys)

    def type(self, text):
        """Types the text; a line break is the Return key (xdotool's own
        typing of a newline sends a key that is no Return)."""
        for n, line in enumerate(text.split("\n")):
            if n:
                self.key("Return")
            if line:
                xdotool("type", "--delay", 5, line)

    def visible_windows(self):
        done = run(["xdotool", "search", "--all", "--onlyvisible", "--pid", self.proc.pid,
                    "--name", ""],
                   check=False)
        return set(done.stdout.split())

    def menu(self, bar_mnemonic, item_mnemonic):
        """Chooses a menu item by its mnemonics, as Alt+F then X does, waiting
        for the submenu to open before the item's key goes to it."""
        before = self.visible_windows()
        self.key("alt+" + bar_mnemonic)
        wait_until(lambda: self.visible_windows() - before, "the submenu to open")
        self.key(item_mnemonic)

    def clipboard_operation(self, action, deadline=DEADLINE):
        """Runs action() (keys or a menu choice) and waits until the program
        has closed the clipboard after it: the copy, cut or paste is over."""
        before = len(self.calls_named("WinCloseClipbrd"))
        action()
        wait_until(lambda: len(self.calls_named("WinCloseClipbrd")) > before,
                   "the clipboard operation to end", deadline)

    def copy_all(self, deadline=DEADLINE):
        """Selects the whole text and copies it with Ctrl+Insert."""
        self.key("ctrl+a")
        self.clipboard_operation(lambda: self.key("ctrl+Insert"), deadline)

    def paste(self, deadline=DEADLINE):
        self.clipboard_operation(lambda: self.key("shift+Insert"), deadline)

    def editor_text(self, deadline=DEADLINE):
        """The editor's whole text, as the desktop reads the program's copy
        of it in UTF-8 (line breaks as LF)."""
        self.copy_all(deadline)
        box = []

        def offered():
            box[:] = [clipboard_read("UTF8_STRING", deadline)]
            return box[0] is not None
        wait_until(offered, "UTF8_STRING on the desktop clipboard after the copy", deadline)
        return box[0].decode("utf-8")

    def wait_for_box(self, title):
        """Waits for a message box with this title and returns its window."""
        return wait_until(lambda: (find_windows(title, self.proc.pid) or [None])[0],
                          "a box titled %r" % title)


class DesktopTest(unittest.TestCase):
    """Starts programs and foreign clipboard owners and, whatever the
    outcome, ends every one of them and keeps the trace of each run."""

    def setUp(self):
        # Artifacts of an earlier run of this test would mislead.
        name = self.id().split(".", 1)[-1]
        if os.path.isdir(ARTIFACTS):
            for entry in os.listdir(ARTIFACTS):
                if entry.startswith(name + ".") or entry.startswith(name + "-"):
                    os.remove(os.path.join(ARTIFACTS, entry))
        self._programs = []
        self._foreign = []
        self._workdir = tempfile.TemporaryDirectory(prefix="brantisel-desktop-")

    def tearDown(self):
        name = self.id().split(".", 1)[-1]
        for n, program in enumerate(self._programs):
            suffix = "" if n == 0 else "-%d" % n
            if program.proc.poll() is None:
                # The test did not get to end the program: keep a picture of
                # what was on the screen.
                try:
                    screenshot(name + suffix + ".left-running")
                except Exception:
                    pass
            program.kill()
            program.keep_artifacts(name + suffix)
        for owner in self._foreign:
            owner.stop()
        self._workdir.cleanup()

    def launch(self, codepage=None, failpoints=None):
        """Starts the program, waits for its window and focuses the editor."""
        workdir = tempfile.mkdtemp(dir=self._workdir.name)
        program = Brantisel(codepage=codepage, failpoints=failpoints, workdir=workdir)
        self._programs.append(program)
        return program.start()

    def place(self, data, target="UTF8_STRING", deadline=DEADLINE):
        """Lets a foreign application (xclip) own the clipboard with data."""
        owner = ForeignClipboard(data, target, deadline)
        self._foreign.append(owner)
        return owner

    def end_with_f3(self, program):
        program.key("F3")
        self.assertEqual(program.wait_for_exit(), 0)


def ucs2(text):
    """UCS-2 little-endian bytes, without byte-order mark or terminator."""
    return text.encode("utf-16-le")
