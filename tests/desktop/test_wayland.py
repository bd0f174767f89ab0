"""The whole program on Wayland, through Qt's Wayland platform, under Weston.

Two Westons serve here, each in a private XDG_RUNTIME_DIR, and every Wayland
client (the program, wl-copy, wl-paste) runs without DISPLAY, so nothing can
fall back to X11:

- Weston's headless backend has no seat: no keyboard, no pointer, and so no
  wl_data_device that a client could use (wl-copy and wl-paste stop with
  "Missing a seat").  There the program is started and its window checked
  at the protocol level: a toplevel titled "Brantisel" whose app id names
  the desktop entry, with a buffer of the size the compositor configured.
- Weston's X11 backend, nested in this test's virtual X server, has a real
  seat whose keyboard and pointer are the X server's.  xdotool types into
  the Weston output window; Weston hands the keys to the focused Wayland
  client.  The kiosk shell gives every new window the focus, the program's
  as well as the short-lived surfaces through which wl-copy and wl-paste
  take the clipboard (Weston has no data-control protocol).  There copy and
  paste run both ways between the program and wl-clipboard.
"""

import os
import re
import socket
import subprocess
import tempfile
import unittest

import harness
from harness import DesktopTest, ucs2, wait_until

TOP = os.path.abspath(os.path.join(harness.HERE, "..", ".."))
OUTPUT_SIZE = (800, 600)

UTF8 = "text/plain;charset=utf-8"

# In the client's protocol log: a buffer of the whole output attached, and
# the keyboard entering or leaving one of the client's surfaces.
WHOLE_OUTPUT_BUFFER = re.compile(
    r"wl_shm_pool@\d+\.create_buffer\(new id wl_buffer@(\d+), 0, %d, %d,.*\n(?:.*\n)*?"
    r".*wl_surface@\d+\.attach\(wl_buffer@\1, 0, 0\)" % OUTPUT_SIZE)
# A popup configured by the compositor (a configure the client did not
# discard), and one the compositor dismissed.
POPUP_CONFIGURED = re.compile(r"\] xdg_popup@\d+\.configure\(")
POPUP_DONE = re.compile(r"\] xdg_popup@\d+\.popup_done\(")
KEYBOARD_FOCUS = re.compile(r"wl_keyboard@\d+\.(enter|leave)\(")
# A surface given the role of a toplevel window; a frame callback asked for
# on a surface, the compositor's answer to it (shown as discarded when it
# reached a callback already destroyed), and the end of a surface.
XDG_SURFACE = re.compile(r"-> xdg_wm_base@\d+\.get_xdg_surface\(new id xdg_surface@(\d+), wl_surface@(\d+)\)")
TOPLEVEL_ROLE = re.compile(r"-> xdg_surface@(\d+)\.get_toplevel\(")
FRAME_ASKED = re.compile(r"-> wl_surface@(\d+)\.frame\(new id wl_callback@(\d+)\)")
FRAME_ANSWERED = re.compile(r"\] (?:discarded )?wl_callback@(\d+)\.done\(")
SURFACE_DESTROYED = re.compile(r"-> wl_surface@(\d+)\.destroy\(\)")
# A pointer shape set: sent, in the client's log, and arrived, in the
# compositor's; each found as (the line's stamp in microseconds, the line).
class StampedLines:
    def __init__(self, pattern):
        self.pattern = re.compile(r"^\[ *(\d+)\.(\d{3})\] " + pattern, re.M)

    def findall(self, log):
        return [(int(ms) * 1000 + int(us), m.group(0)) for m in self.pattern.finditer(log)
                for ms, us in [m.groups()[:2]]]


CURSOR_SENT = StampedLines(r".*?-> wl_pointer@\d+\.set_cursor\(")
CURSOR_ARRIVED = StampedLines(r"(?:\{[^}]*\} )?wl_pointer@\d+\.set_cursor\(")
MIB = 1024 * 1024


def frames_unanswered_at_close(log):
    """The toplevel windows of a client's protocol log that it destroyed
    while the compositor had not yet answered a frame callback of theirs:
    (surface, [callbacks]) for each."""
    surface_of, toplevels, asked, unanswered = {}, set(), {}, []
    for line in log.splitlines():
        if m := XDG_SURFACE.search(line):
            surface_of[m.group(1)] = m.group(2)
        elif m := TOPLEVEL_ROLE.search(line):
            toplevels.add(surface_of.get(m.group(1)))
        elif m := FRAME_ASKED.search(line):
            asked[m.group(2)] = m.group(1)
        elif m := FRAME_ANSWERED.search(line):
            asked.pop(m.group(1), None)
        elif m := SURFACE_DESTROYED.search(line):
            surface = m.group(1)
            pending = sorted(c for c, s in asked.items() if s == surface)
            for callback in pending:
                del asked[callback]
            if surface in toplevels and pending:
                unanswered.append((surface, pending))
            toplevels.discard(surface)
    return unanswered


def wayland_env(weston):
    """The environment of a Wayland client of this Weston: no X display."""
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_SOCKET")}
    env["WAYLAND_DISPLAY"] = weston.socket
    env["XDG_RUNTIME_DIR"] = weston.runtime
    return env


class Weston:
    """One Weston with the kiosk shell, in a runtime folder of its own."""

    def __init__(self, backend, workdir, shell="kiosk-shell.so", protocol_log=False):
        self.runtime = tempfile.mkdtemp(prefix="xdg-", dir=workdir)
        os.chmod(self.runtime, 0o700)
        self.socket = "brantisel-test"
        self.log_path = os.path.join(workdir, "weston.log")
        # No on-screen keyboard (the desktop shell starts one for every text
        # field) and no clock in the panel, so that screenshots show the
        # program and nothing that changes from run to run.
        config = os.path.join(workdir, "weston.ini")
        with open(config, "w") as f:
            f.write("[input-method]\npath=/bin/true\n[shell]\nclock-format=none\n")
        env = dict(os.environ, XDG_RUNTIME_DIR=self.runtime)
        env.pop("WAYLAND_DISPLAY", None)
        if backend == "headless":
            env.pop("DISPLAY", None)
        # The compositor's side of the protocol, in its log: what reached it
        # from its clients, and when.
        if protocol_log:
            env["WAYLAND_DEBUG"] = "server"
        self._log = open(self.log_path, "wb")
        self.proc = subprocess.Popen(
            ["weston", "--backend=%s-backend.so" % backend, "--socket=" + self.socket,
             "--shell=" + shell, "--config=" + config, "--idle-time=0",
             "--width=%d" % OUTPUT_SIZE[0], "--height=%d" % OUTPUT_SIZE[1]],
            env=env, stdin=subprocess.DEVNULL, stdout=self._log, stderr=self._log)

        # Ready once its socket takes a connection: the socket's file is
        # there from the moment Weston binds it, a little before it listens,
        # and a client that connects in between is refused.
        def ready():
            if self.proc.poll() is not None:
                raise AssertionError("weston ended at start: " + self.log())
            with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as probe:
                try:
                    probe.connect(os.path.join(self.runtime, self.socket))
                except (FileNotFoundError, ConnectionRefusedError):
                    return False
            return True
        wait_until(ready, "weston's socket")

    def log(self):
        with open(self.log_path, "rb") as f:
            return f.read().decode(errors="replace")

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=harness.DEADLINE)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self._log.close()


class WaylandBrantisel(harness.Brantisel):
    """One run of the program on Weston.  The harness drives it as on X11:
    its keys go to the X server, which hands them to the nested Weston."""

    def __init__(self, weston, workdir, codepage=None):
        self.weston = weston
        self.workdir = workdir
        self.trace_path = os.path.join(workdir, "trace.txt")
        self.stderr_path = os.path.join(workdir, "stderr.txt")
        env = wayland_env(weston)
        for name in ("PM_CODEPAGE", "PM_FAILPOINTS"):
            env.pop(name, None)
        env["QT_QPA_PLATFORM"] = "wayland"
        env["PM_TRACE"] = self.trace_path
        if codepage is not None:
            env["PM_CODEPAGE"] = str(codepage)
        # The client's side of the protocol, on standard error: it shows the
        # window being mapped and the keyboard focus coming and going.
        env["WAYLAND_DEBUG"] = "client"
        self._stderr = open(self.stderr_path, "wb")
        self.proc = subprocess.Popen([harness.PROGRAM], env=env, stdin=subprocess.DEVNULL,
                                     stdout=self._stderr, stderr=self._stderr)
        self.window = None

    def alive(self):
        if self.proc.poll() is not None:
            raise AssertionError("the program ended (exit code %d): %s"
                                 % (self.proc.returncode, self.stderr()))
        return True

    def wait_for_window(self):
        """Waits until the window is mapped at the size the kiosk shell
        configured (the whole output).  The trace cannot tell: it writes a
        call's lines when the outermost call returns, and the first
        WinGetMsg returns only once a host event has become a message."""
        wait_until(lambda: self.alive() and WHOLE_OUTPUT_BUFFER.search(self.stderr()),
                   "a committed buffer of the whole output")

    def has_keyboard_focus(self):
        events = KEYBOARD_FOCUS.findall(self.stderr())
        return bool(events) and events[-1] == "enter"

    def focus_editor(self):
        # The pointer goes into the Weston output, over the editor; the
        # click gives the window the keyboard focus back if a wl-copy or
        # wl-paste surface had taken it.
        # Weston takes the pointer in when it enters the output window; a
        # pointer that was there already when Weston started stays, for
        # Weston, in the top left corner (over the panel's launcher).  So
        # it leaves the output window first.
        harness.xdotool("mousemove", OUTPUT_SIZE[0] + 20, OUTPUT_SIZE[1] + 20)
        harness.xdotool("mousemove", OUTPUT_SIZE[0] // 2, OUTPUT_SIZE[1] // 2)
        harness.xdotool("click", 1)
        wait_until(self.has_keyboard_focus, "the keyboard focus on the program's window")

    def menu(self, bar_mnemonic, item_mnemonic):
        """Chooses a menu item by its mnemonics, once the compositor has
        configured the submenu's popup.  Weston gives a popup its grab only
        while the key press that opened it is still the seat's latest key
        event; a release that reaches Weston before the client's grab
        request makes Weston dismiss the popup at once.  So Alt and the
        letter are held down, as a person's fingers hold them, until the
        popup stands."""
        log = self.stderr()
        configured, done = len(POPUP_CONFIGURED.findall(log)), len(POPUP_DONE.findall(log))
        keys = "alt+" + bar_mnemonic
        harness.xdotool("keydown", keys)
        try:
            wait_until(lambda: len(POPUP_CONFIGURED.findall(self.stderr())) > configured,
                       "the submenu's popup to be configured")
        finally:
            harness.xdotool("keyup", keys)
        # The grab request comes before the popup's first commit, so a
        # dismissal would show before the configure.
        if len(POPUP_DONE.findall(self.stderr())) > done:
            raise AssertionError("Weston dismissed the submenu's popup")
        self.key(item_mnemonic)

    def editor_text(self, deadline=harness.DEADLINE):
        self.copy_all(deadline)
        text = wl_paste(self.weston, UTF8).decode("utf-8")
        # wl-paste's surface took the keyboard focus, and the desktop shell
        # does not give it back by itself.
        self.focus_editor()
        return text


def wl_paste(weston, mime):
    """What the clipboard's owner gives for `mime`, read by wl-paste; None
    when it offers nothing under that type."""
    done = subprocess.run(["wl-paste", "--no-newline", "--type", mime], env=wayland_env(weston),
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=harness.DEADLINE)
    return done.stdout if done.returncode == 0 else None


def wl_types(weston):
    done = subprocess.run(["wl-paste", "--list-types"], env=wayland_env(weston),
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=harness.DEADLINE)
    return done.stdout.decode(errors="replace").split("\n") if done.returncode == 0 else []


class WlCopy:
    """wl-copy in the foreground, owning the clipboard with `data` under one
    type until another client takes it or stop() ends it."""

    def __init__(self, weston, data, mime):
        self.proc = subprocess.Popen(["wl-copy", "--foreground", "--type", mime],
                                     env=wayland_env(weston), stdin=subprocess.PIPE,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        self.proc.stdin.write(data)
        self.proc.stdin.close()
        wait_until(lambda: self.proc.poll() is not None or mime in wl_types(weston),
                   "wl-copy to own the clipboard")
        if self.proc.poll() is not None:
            raise AssertionError("wl-copy ended early: " + self.proc.stderr.read().decode())

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait()
        self.proc.stderr.close()


class WestonTest(DesktopTest):
    BACKEND = None
    SHELL = "kiosk-shell.so"
    PROTOCOL_LOG = False

    def setUp(self):
        super().setUp()
        self.weston = Weston(self.BACKEND, tempfile.mkdtemp(dir=self._workdir.name), self.SHELL,
                             self.PROTOCOL_LOG)
        # Cleanups run after tearDown, so the programs and wl-copy have
        # ended before their compositor does.
        self.addCleanup(self.weston.stop)

    def launch(self, codepage=None):
        program = WaylandBrantisel(self.weston, tempfile.mkdtemp(dir=self._workdir.name),
                                   codepage=codepage)
        self._programs.append(program)
        program.wait_for_window()
        if self.BACKEND != "headless":
            program.focus_editor()
        return program

    def place(self, data, mime):
        owner = WlCopy(self.weston, data, mime)
        self._foreign.append(owner)
        return owner

    def assert_window_went_after_its_last_frame(self, program):
        """Qt's Wayland client handles the compositor's answers to frame
        callbacks on a thread of its own, which a window that goes does not
        wait for: an answer still outstanding when the window's surface is
        destroyed can arrive in the middle of its teardown and run on the
        freed window.  So every window waits for its last answer first."""
        self.assertEqual(frames_unanswered_at_close(program.stderr()), [],
                         "toplevel surfaces destroyed with a frame callback unanswered")

    def end_with_f3(self, program):
        super().end_with_f3(program)
        self.assert_window_went_after_its_last_frame(program)


class OnHeadlessWeston(WestonTest):
    BACKEND = "headless"

    def test_window_maps_with_the_title_and_the_app_id_of_the_desktop_entry(self):
        # Without a seat no message ever reaches the program's queue, so the
        # window is seen in the protocol log only.
        program = self.launch()
        log = program.stderr()
        self.assertIn('xdg_toplevel@', log)
        title = re.search(r'xdg_toplevel@\d+\.set_title\("([^"]*)"\)', log)
        app_id = re.search(r'xdg_toplevel@\d+\.set_app_id\("([^"]*)"\)', log)
        self.assertEqual(title.group(1) if title else None, "Brantisel")
        # A Wayland desktop finds the window's icon and name through the
        # entry whose file name is the app id.
        self.assertIsNotNone(app_id)
        self.assertTrue(os.path.isfile(os.path.join(TOP, "app", "res", app_id.group(1) + ".desktop")),
                        "no desktop entry named after the app id %r" % app_id.group(1))
        self.assertNotIn("qt.qpa", log)
        self.assertTrue(program.alive())


class OnWestonWithASeat(WestonTest):
    BACKEND = "x11"

    def test_copy_offers_every_form_to_wl_paste_and_F3_ends_the_run(self):
        program = self.launch()
        text = "Hello, Wayland! 1.01"
        program.type(text)
        program.copy_all()
        types = wait_until(lambda: [t for t in wl_types(self.weston) if t] or None,
                           "the program's offer on the Wayland clipboard")
        for mime in ("text/unicode", "text/plain", UTF8, "text/plain;charset=IBM850"):
            self.assertIn(mime, types)
        self.assertEqual(wl_paste(self.weston, "text/unicode"), ucs2(text))
        self.assertEqual(wl_paste(self.weston, UTF8), text.encode("utf-8"))
        self.assertEqual(wl_paste(self.weston, "text/plain;charset=IBM850"), text.encode("cp850"))
        harness.screenshot("wayland-copy")
        self.end_with_f3(program)

    # What wl-copy places, under which type, and what the program then holds:
    # its own copy read back as text/unicode (line breaks CR LF, as the
    # editor's text has them) and as UTF-8 (line breaks LF).
    PASTES = [
        ("850: umlauts and a line break", 850, "text/plain", "Grüße, Ångström\nzwei".encode(),
         "Grüße, Ångström\r\nzwei"),
        ("850: dotless i and the euro sign become ?", 850, "text/plain", "ı und €".encode(),
         "? und ?"),
        ("1208 keeps every character", 1208, "text/plain", "ı € 日本\nzwei".encode(),
         "ı € 日本\r\nzwei"),
        ("932: Japanese text", 932, "text/plain", "日本語のテキスト".encode(), "日本語のテキスト"),
        ("a foreign text/unicode is taken as it is", 850, "text/unicode", ucs2("Ωmega über"),
         "?mega über"),
    ]

    def test_text_placed_by_wl_copy_is_pasted_through_the_codepage(self):
        for name, codepage, mime, placed, held in self.PASTES:
            with self.subTest(name):
                program = self.launch(codepage=codepage)
                self.place(placed, mime)
                # wl-copy's surface took the focus for a moment; a click gives
                # it back to the editor.
                program.focus_editor()
                program.paste()
                program.copy_all()
                self.assertEqual(wl_paste(self.weston, "text/unicode"), ucs2(held))
                self.assertEqual(wl_paste(self.weston, UTF8), held.replace("\r\n", "\n").encode())
                self.end_with_f3(program)

    def test_file_exit_ends_the_run_with_exit_code_0(self):
        program = self.launch()
        program.type("abc")
        program.menu("f", "x")
        self.assertEqual(program.wait_for_exit(), 0)
        self.assertEqual(program.calls()[-1].name, "WinTerminate")
        self.assert_window_went_after_its_last_frame(program)


class OnWestonLoggingWhatReachesIt(WestonTest):
    """Weston with a seat, logging the requests that reach it: what the
    program asks of the compositor is seen there only once the program has
    flushed it to the connection, not when Qt queued it."""
    BACKEND = "x11"
    PROTOCOL_LOG = True

    def test_the_busy_pointer_reaches_the_compositor_while_a_large_paste_is_taken_in(self):
        program = self.launch(codepage=1208)
        # 32 MiB of short lines: reading them is quick, taking them into the
        # editor is long work, under the busy pointer.
        line = b"0123456789abcdef" * 4 + b"\n"
        self.place(line * (32 * MIB // len(line)), UTF8)
        program.focus_editor()
        # The shapes the program has set so far over the editor have all
        # reached the compositor.
        sent = lambda: CURSOR_SENT.findall(program.stderr())
        arrived = lambda: CURSOR_ARRIVED.findall(self.weston.log())
        wait_until(lambda: sent() and len(arrived()) == len(sent()), "the editor's pointer at the compositor")
        before = len(sent())
        closes = len(program.calls_named("WinCloseClipbrd"))
        program.key("shift+Insert")
        wait_until(lambda: len(program.calls_named("WinCloseClipbrd")) > closes, "the paste to end",
                   harness.LONG_DEADLINE)
        wait_until(lambda: len(arrived()) == len(sent()), "the pointer's shapes at the compositor")
        # The paste set the busy pointer and then the editor's again.  Both
        # logs stamp a line with the same clock (microseconds, wrapping at
        # 2^32): the busy pointer must have reached the compositor before
        # the program even asked for the editor's pointer back.
        shapes = sent()[before:]
        self.assertGreaterEqual(len(shapes), 2, "the paste set no busy pointer")
        busy_arrived = arrived()[before][0]
        back_sent = shapes[-1][0]
        self.assertLess((back_sent - busy_arrived) % 2**32, 2**31,
                        "the busy pointer reached the compositor only once the paste was over")
        self.end_with_f3(program)


class OnWestonDesktop(WestonTest):
    """Weston's desktop shell: a panel, and windows with the title bars
    that Qt draws itself on Wayland."""
    BACKEND = "x11"
    SHELL = "desktop-shell.so"

    # Lines a person might bring in from another application.
    TEXT = ("Grüße aus Brantisel!\n"
            "Unicode über die Zwischenablage: Ωmega, €, 日本語のテキスト\n"
            "With codepage 1208 (UTF-8) every character arrives as it was copied.")

    def wait_for_window(self, program):
        # The desktop shell maps the window at the size the program chose,
        # not at the output's size.
        wait_until(lambda: program.alive() and re.search(r"wl_surface@\d+\.attach\(wl_buffer@",
                                                         program.stderr()),
                   "the window to be mapped")

    def test_pasted_unicode_text_in_a_window_on_the_desktop(self):
        program = WaylandBrantisel(self.weston, tempfile.mkdtemp(dir=self._workdir.name),
                                   codepage=1208)
        self._programs.append(program)
        self.wait_for_window(program)
        self.place(self.TEXT.encode(), UTF8)
        program.focus_editor()
        program.paste()
        self.assertEqual(program.editor_text(), self.TEXT)
        # Home, so that the screenshot shows no selection; the picture of
        # the window, its icon in the title bar, is kept for the README.
        program.key("ctrl+Home")
        os.makedirs(harness.ARTIFACTS, exist_ok=True)
        harness.run(["import", "-window", "root", "-crop", "%dx%d+0+0" % OUTPUT_SIZE, "+repage",
                     os.path.join(harness.ARTIFACTS, "wayland-desktop.png")])
        self.end_with_f3(program)


if __name__ == "__main__":
    unittest.main(verbosity=2)
