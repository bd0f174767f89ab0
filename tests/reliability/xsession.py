"""The built program on an X server, for the leak check and the soak.

xdotool gives the program keys, xclip plays the other application on the
CLIPBOARD selection.  Nothing waits a fixed time and calls that a result:
every step polls for what it waits for (a window, a clipboard owner, a
trace line) within a generous deadline.

Settings, from the environment:
  BRANTISEL  the program (default: build/brantisel of the tree)
"""

import os
import re
import subprocess
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
PROGRAM = os.environ.get("BRANTISEL") or os.path.join(HERE, "..", "..", "build", "brantisel")
TITLE = "Brantisel"


class Timeout(AssertionError):
    pass


def wait_until(condition, what, deadline=60.0, interval=0.02):
    end = time.monotonic() + deadline
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > end:
            raise Timeout("gave up waiting for " + what)
        time.sleep(interval)


def run(args, deadline=60.0, input=None, check=True):
    done = subprocess.run(args, input=input, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          timeout=deadline)
    if check and done.returncode != 0:
        raise AssertionError("%s failed (%d): %s" % (" ".join(args), done.returncode,
                                                     done.stderr.decode(errors="replace")))
    return done


def xdotool(*args):
    return run(["xdotool"] + [str(a) for a in args]).stdout.decode()


def clipboard_read(target, deadline=60.0):
    """What the CLIPBOARD owner gives for target, or None."""
    done = run(["xclip", "-selection", "clipboard", "-o", "-t", target], deadline=deadline,
               check=False)
    return done.stdout if done.returncode == 0 else None


def clipboard_targets():
    out = clipboard_read("TARGETS", deadline=20.0)
    return out.decode(errors="replace").split() if out is not None else []


class ForeignOwner:
    """xclip owning the CLIPBOARD selection with data under one target; it
    ends by itself when another application takes the selection."""

    def __init__(self, data, target="UTF8_STRING"):
        self.proc = subprocess.Popen(
            ["xclip", "-quiet", "-selection", "clipboard", "-i", "-t", target],
            stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.proc.stdin.write(data)
        self.proc.stdin.close()
        wait_until(lambda: self.proc.poll() is not None or target in clipboard_targets(),
                   "xclip to own the clipboard")
        if self.proc.poll() is not None:
            raise AssertionError("xclip ended before it owned the clipboard")

    def wait_gone(self, deadline=60.0):
        """Waits until xclip has lost the selection (and so ended)."""
        try:
            self.proc.wait(timeout=deadline)
        except subprocess.TimeoutExpired:
            raise Timeout("xclip kept the clipboard")

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait()


def wait_for_display(deadline=30.0):
    """xvfb-run may hand over before its server takes connections."""
    wait_until(lambda: run(["xdotool", "getdisplaygeometry"], check=False).returncode == 0,
               "the X server to take connections", deadline, interval=0.2)


class Program:
    """One run of the program; `wrapper` goes in front of it (valgrind)."""

    def __init__(self, codepage=None, failpoints=None, wrapper=(), trace=True, env=None):
        if not os.access(PROGRAM, os.X_OK):
            raise AssertionError("no program at %s (set BRANTISEL)" % PROGRAM)
        self.workdir = tempfile.mkdtemp(prefix="brantisel-reliability-")
        self.trace_path = os.path.join(self.workdir, "trace.txt")
        self.stderr_path = os.path.join(self.workdir, "stderr.txt")
        environment = dict(os.environ)
        for name in ("PM_CODEPAGE", "PM_FAILPOINTS", "PM_TRACE"):
            environment.pop(name, None)
        environment["QT_QPA_PLATFORM"] = "xcb"
        if trace:
            environment["PM_TRACE"] = self.trace_path
        if codepage is not None:
            environment["PM_CODEPAGE"] = str(codepage)
        if failpoints:
            environment["PM_FAILPOINTS"] = failpoints
        environment.update(env or {})
        wait_for_display()
        self._stderr = open(self.stderr_path, "wb")
        # The wrapper runs the program in its own process (valgrind does),
        # so the pid is the program's for xdotool and /proc.
        self.proc = subprocess.Popen(list(wrapper) + [PROGRAM], env=environment,
                                     stdin=subprocess.DEVNULL, stdout=self._stderr,
                                     stderr=self._stderr)
        self.window = None

    def windows(self, title):
        done = run(["xdotool", "search", "--onlyvisible", "--pid", str(self.proc.pid),
                    "--name", "^%s$" % re.escape(title)], check=False)
        return [int(w) for w in done.stdout.split()]

    def start(self, deadline=120.0):
        """Waits for the window, focuses the editor and makes sure it takes
        keys: a copy of the empty editor puts text/unicode on the clipboard."""
        def shown():
            if self.proc.poll() is not None:
                raise AssertionError("the program ended at start (%d): %s"
                                     % (self.proc.returncode, self.stderr()))
            found = self.windows(TITLE)
            return found[0] if found else None
        self.window = wait_until(shown, "the program's window", deadline)

        def takes_keys():
            xdotool("windowfocus", self.window)
            geometry = xdotool("getwindowgeometry", "--shell", self.window)
            values = dict(line.split("=", 1) for line in geometry.split() if "=" in line)
            xdotool("mousemove", "--window", self.window, int(values["WIDTH"]) // 2,
                    int(values["HEIGHT"]) // 2)
            xdotool("click", 1)
            self.key("ctrl+a", "ctrl+Insert")
            time.sleep(0.2)
            return "text/unicode" in clipboard_targets()
        wait_until(takes_keys, "the editor to take keys", deadline, interval=0.5)
        return self

    def key(self, *keys):
        xdotool("key", "--clearmodifiers", *keys)

    def type(self, text):
        xdotool("type", "--delay", 5, text)

    def closes(self):
        try:
            with open(self.trace_path, "rb") as f:
                return f.read().count(b"WinCloseClipbrd(")
        except FileNotFoundError:
            return 0

    def clipboard_operation(self, *keys, deadline=120.0):
        """Presses keys and waits until the program has closed the
        clipboard once more: the copy, cut or paste is over."""
        before = self.closes()
        self.key(*keys)
        wait_until(lambda: self.closes() > before, "the clipboard operation to end", deadline)

    def rss_kib(self):
        with open("/proc/%d/status" % self.proc.pid) as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
        raise AssertionError("no VmRSS for the program")

    def wait_for_exit(self, deadline=120.0):
        try:
            return self.proc.wait(timeout=deadline)
        except subprocess.TimeoutExpired:
            raise Timeout("the program did not end")

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        self._stderr.close()

    def stderr(self):
        with open(self.stderr_path, "rb") as f:
            return f.read().decode(errors="replace")
