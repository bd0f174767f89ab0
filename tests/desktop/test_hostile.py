"""Hostile and broken clipboard peers against the whole program.

The peer (hostile_peer, plain xcb) owns the clipboard and misbehaves in one
way per case: a list of targets of enormous length, no answer at all, a
listed form that it refuses or labels wrongly, a huge announced transfer,
a transfer during which it dies or stalls.  Each case names the outcome a
person sees: what the paste inserts, whether a box tells them why nothing
came, which targets the owner was asked for and in what order, and that
memory taken for a transfer that came to nothing is given back.  The
program bounds every wait itself; nothing here measures time.
"""

import ctypes
import ctypes.util
import os
import subprocess
import unittest

import harness
from harness import DesktopTest, clipboard_read

HOSTILE_PEER = os.environ.get("HOSTILE_PEER") or os.path.join(
    harness.HERE, "..", "..", "build", "tests", "desktop", "hostile_peer")

MIB = 1024 * 1024
# The program's bound on the clipboard, as the README states it.
BOUND = 256 * MIB


def resident(pid):
    """The process's resident memory in bytes."""
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) * 1024
    raise AssertionError("no VmRSS for %d" % pid)


class XFixesCursorImage(ctypes.Structure):
    _fields_ = [("x", ctypes.c_short), ("y", ctypes.c_short),
                ("width", ctypes.c_ushort), ("height", ctypes.c_ushort),
                ("xhot", ctypes.c_ushort), ("yhot", ctypes.c_ushort),
                ("cursor_serial", ctypes.c_ulong), ("pixels", ctypes.c_void_p),
                ("atom", ctypes.c_ulong), ("name", ctypes.c_char_p)]


class PointerShape:
    """The shape the X server shows at the pointer, as XFixes numbers it."""

    def __init__(self):
        self.x11 = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
        self.xfixes = ctypes.CDLL(ctypes.util.find_library("Xfixes") or "libXfixes.so.3")
        self.x11.XOpenDisplay.restype = ctypes.c_void_p
        self.x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.x11.XFree.argtypes = [ctypes.c_void_p]
        self.xfixes.XFixesQueryExtension.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_int),
                                                     ctypes.POINTER(ctypes.c_int)]
        self.xfixes.XFixesGetCursorImage.restype = ctypes.POINTER(XFixesCursorImage)
        self.xfixes.XFixesGetCursorImage.argtypes = [ctypes.c_void_p]
        self.display = self.x11.XOpenDisplay(None)
        event, error = ctypes.c_int(), ctypes.c_int()
        if not self.display or not self.xfixes.XFixesQueryExtension(self.display, event, error):
            raise AssertionError("no X display with XFixes")

    def serial(self):
        image = self.xfixes.XFixesGetCursorImage(self.display)
        serial = image.contents.cursor_serial
        self.x11.XFree(image)
        return serial

    def close(self):
        self.x11.XCloseDisplay(self.display)


class HostilePeer:
    """hostile_peer in one of its roles, until stop() (or the test's end)."""

    def __init__(self, role, args, workdir):
        self.log = os.path.join(workdir, "requests.txt")
        command = [HOSTILE_PEER, role] + list(args)
        if role == "owner":
            command += ["--log", self.log]
        self.proc = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE)
        # An owner says "ready" once it holds the selection; a reader says
        # what type the owner's answer had.
        self.first_line = self.proc.stdout.readline().decode().strip()
        if not self.first_line:
            raise AssertionError("hostile_peer %s ended early: %s"
                                 % (role, self.proc.stderr.read().decode()))

    def requests(self):
        """The targets the owner was asked for, in order."""
        try:
            with open(self.log) as f:
                return f.read().split()
        except FileNotFoundError:
            return []

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait()
        self.proc.stdout.close()
        self.proc.stderr.close()


# What a paste asks an owner that has the desktop's UTF-8 text but no
# text/unicode: the Unicode form, refused, then the UTF-8 text.  The same
# two requests whatever the length of the owner's list of targets, which
# is never asked for.
UNICODE_THEN_UTF8 = ["text/unicode", "UTF8_STRING"]

# One row per kind of owner: its options; the text the paste inserts; the
# targets it was asked for, in order; whether a box tells the person;
# whether the memory of the attempt must be given back.  Every paste goes
# into an editor that already holds "kept ", which must stay as it was.
CASES = [
    dict(name="200000_targets_that_are_not_text",
         owner=["--junk", "200000", "--text", "found"],
         pasted="found", requests=UNICODE_THEN_UTF8),
    dict(name="the_same_text_from_3_targets",
         owner=["--junk", "1", "--text", "found"],
         pasted="found", requests=UNICODE_THEN_UTF8),
    dict(name="a_zero_width_space_the_codepage_lacks",
         owner=["--text", "a\u200bb\u2060c"],
         pasted="a?b?c", requests=UNICODE_THEN_UTF8),
    # Every form the paste takes, in its order of preference, each asked
    # for once although the paste asks for the Unicode text and then for
    # the plain text.
    dict(name="an_owner_with_no_text",
         owner=["--utf8", "none"],
         pasted="", requests=["text/unicode", "UTF8_STRING", "text/plain;charset=utf-8", "text/plain",
                              "STRING", "TEXT", "text/plain;charset=IBM850"]),
    # An owner that answers every target with its one form: the answer's
    # type says what the data are, and the text is fetched once.
    dict(name="an_owner_that_answers_every_target_with_utf8",
         owner=["--one-form", "--text", "one form"],
         pasted="one form", requests=["text/unicode"]),
    # One wait, and the paste ends: the owner is not asked again.
    dict(name="an_owner_that_never_answers",
         owner=["--silent"],
         pasted="", requests=["text/unicode"]),
    dict(name="text_unicode_listed_and_refused",
         owner=["--unicode", "refuse", "--text", "fallback"],
         pasted="fallback", requests=UNICODE_THEN_UTF8),
    dict(name="text_unicode_whose_data_are_of_another_type",
         owner=["--unicode", "wrong-type", "--text", "typed"],
         pasted="typed", requests=UNICODE_THEN_UTF8),
    dict(name="600_mib_announced",
         owner=["--utf8", "announce:%d" % (600 * MIB)],
         pasted="", requests=UNICODE_THEN_UTF8,
         box="%d bytes of UTF8_STRING are over the bound of %d bytes" % (600 * MIB, BOUND),
         freed=True),
    # The line on standard error names the refusal, not the refused
    # text/unicode before it.
    dict(name="text_unicode_refused_and_the_utf8_text_over_the_bound",
         owner=["--unicode", "refuse", "--utf8", "announce:%d" % (300 * MIB)],
         pasted="", requests=UNICODE_THEN_UTF8,
         box="%d bytes of UTF8_STRING are over the bound of %d bytes" % (300 * MIB, BOUND),
         freed=True),
    dict(name="an_owner_that_dies_half_way",
         owner=["--utf8", "die:64"],
         pasted="", requests=UNICODE_THEN_UTF8, freed=True),
    dict(name="an_owner_that_stalls_half_way",
         owner=["--utf8", "stall:64"],
         pasted="", requests=UNICODE_THEN_UTF8, freed=True),
]

# Memory that a paste which came to nothing may keep: far less than the
# 64 MiB that a dead owner's chunks took.
KEPT = 24 * MIB
# AddressSanitizer keeps freed memory in quarantine: under it the resident
# memory is not the program's, and is not checked.
SANITIZED = os.environ.get("BRANTISEL_SANITIZED") == "1"


def diagnostics(text):
    """The program's diagnostic lines about the clipboard on standard error."""
    return [line for line in text.splitlines() if "clipboard:" in line]


class HostilePeers(DesktopTest):

    def peer(self, role, args):
        peer = HostilePeer(role, args, self._workdir.name)
        self._foreign.append(peer)
        return peer

    def test_each_hostile_owner_gets_its_outcome(self):
        program = self.launch()
        program.type("kept ")
        for case in CASES:
            with self.subTest(case["name"]):
                owner = self.peer("owner", case["owner"])
                # Reading the text selected it all: the paste goes at the end.
                program.key("ctrl+End")
                before = resident(program.proc.pid)
                said = len(diagnostics(program.stderr()))
                closes = len(program.calls_named("WinCloseClipbrd"))
                program.key("shift+Insert")
                if case.get("box"):
                    box = program.wait_for_box("Clipboard")
                    harness.screenshot("hostile-" + case["name"])
                    harness.xdotool("windowfocus", box)
                    program.key("Return")
                    harness.wait_until(lambda: not harness.find_windows("Clipboard", program.proc.pid),
                                       "the box to go away")
                harness.wait_until(lambda: len(program.calls_named("WinCloseClipbrd")) > closes,
                                   "the paste to end", harness.LONG_DEADLINE)
                after = resident(program.proc.pid)
                # At most one diagnostic line per paste, however many
                # targets or chunks went wrong.
                self.assertLessEqual(len(diagnostics(program.stderr())) - said, 1, program.stderr())
                if case.get("freed") and not SANITIZED:
                    self.assertLess(after - before, KEPT,
                                    "the paste kept %d MiB" % ((after - before) // MIB))
                if case.get("box"):
                    self.assertIn(case["box"], program.stderr())
                else:
                    self.assertEqual(harness.find_windows("Clipboard", program.proc.pid), [])

                self.assertEqual(owner.requests(), case["requests"])
                text = program.editor_text()
                self.assertEqual(text, "kept " + case["pasted"])
                # Back to the common start for the next case.
                if case["pasted"]:
                    program.key("ctrl+End")
                    for _ in case["pasted"]:
                        program.key("BackSpace")
                    harness.wait_until(lambda: program.editor_text() == "kept ",
                                       "the pasted text to be removed")
                owner.stop()
        self.end_with_f3(program)

    def test_the_busy_pointer_shows_while_a_paste_waits_for_an_owner(self):
        program = self.launch()
        shape = PointerShape()
        self.addCleanup(shape.close)
        editing = shape.serial()  # the pointer rests over the editor
        self.peer("owner", ["--silent"])
        closes = len(program.calls_named("WinCloseClipbrd"))
        program.key("shift+Insert")
        # Whichever comes first: another shape at the pointer, or the end of
        # the paste; the shape must have come while the paste waited.
        harness.wait_until(lambda: shape.serial() != editing
                           or len(program.calls_named("WinCloseClipbrd")) > closes,
                           "the busy pointer or the end of the paste", harness.LONG_DEADLINE)
        self.assertEqual(len(program.calls_named("WinCloseClipbrd")), closes,
                         "the paste ended without the busy pointer")
        harness.wait_until(lambda: len(program.calls_named("WinCloseClipbrd")) > closes,
                           "the paste to end", harness.LONG_DEADLINE)
        harness.wait_until(lambda: shape.serial() == editing, "the editor's pointer to come back")
        self.end_with_f3(program)

    def test_a_reader_that_never_reads_holds_nothing_for_long(self):
        # A copy large enough for Qt's incremental transfer (over the X
        # server's largest request), whose UCS-2 rendering is 40 MiB.
        line = b"0123456789abcdef" * 4 + b"\n"
        text = line * (20 * MIB // len(line))
        self.place(text, deadline=harness.LONG_DEADLINE)
        program = self.launch()
        program.paste(deadline=harness.LONG_DEADLINE)
        program.copy_all(deadline=harness.LONG_DEADLINE)
        settled = resident(program.proc.pid)

        reader = self.peer("reader", ["--target", "text/unicode"])
        self.assertEqual(reader.first_line, "INCR")
        # The program keeps serving everyone else meanwhile, from the same
        # rendering.
        back = clipboard_read("text/unicode", deadline=harness.LONG_DEADLINE)
        self.assertEqual(len(back), 2 * (len(text) + text.count(b"\n")))  # CR LF line ends
        # Once the content leaves the clipboard, its rendering goes, the
        # abandoned transfer's share of it included.
        self.place(b"small")
        if SANITIZED:
            # Without the resident memory to wait on, the program would end
            # while Qt still holds the abandoned transfer, which Qt's
            # clipboard never frees at exit and LeakSanitizer reports.
            reader.stop()
            return
        harness.wait_until(lambda: resident(program.proc.pid) < settled + KEPT,
                           "the rendering of the abandoned transfer to be freed", harness.LONG_DEADLINE)
        reader.stop()
        self.end_with_f3(program)


if __name__ == "__main__":
    unittest.main(verbosity=2)
