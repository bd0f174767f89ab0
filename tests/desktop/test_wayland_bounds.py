"""The rows of the hostile-peer table that apply on Wayland, under Weston
nested in the virtual X server, with wl-copy as the other application, and
hostile_wayland_source as one that misbehaves.

Qt's Wayland platform reads the other application's text itself, through a
pipe that the program holds to the same bounds as its own reader on X11:
it tells the person the same way when the text is over the bound (and
stops reading just past it), gives up on an owner that stalls, and
substitutes the characters the codepage lacks, the default-ignorable ones
included, as on X11.
"""

import os
import re
import subprocess
import unittest

import harness
from harness import wait_until
import test_wayland

MIB = 1024 * 1024
BOUND = 256 * MIB
UTF8 = test_wayland.UTF8

HOSTILE_SOURCE = os.environ.get("HOSTILE_WAYLAND_SOURCE") or os.path.join(
    harness.HERE, "..", "..", "build", "tests", "desktop", "hostile_wayland_source")
# The diagnostic line that tells the size over the bound, as a lower bound:
# the program stops reading once more than the bound has arrived.
OVER_THE_BOUND = r"(\d+) bytes of %s are over the bound of %d bytes; not pasted"


class HostileSource:
    """hostile_wayland_source in one of its modes, owning the clipboard
    until stop() (or the test's end)."""

    def __init__(self, weston, mode, workdir):
        # One line on standard error each time it is asked for its text.
        self.log_path = os.path.join(workdir, "hostile-%s.txt" % mode)
        self._log = open(self.log_path, "wb")
        self.proc = subprocess.Popen([HOSTILE_SOURCE, mode], env=test_wayland.wayland_env(weston),
                                     stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                     stderr=self._log)
        # "ready" once the compositor has handled the selection request.
        if self.proc.stdout.readline().decode().strip() != "ready":
            raise AssertionError("hostile_wayland_source ended early: " + self.log())
        wait_until(lambda: UTF8 in test_wayland.wl_types(weston),
                   "the hostile source's offer on the clipboard")

    def log(self):
        with open(self.log_path, "rb") as f:
            return f.read().decode(errors="replace")

    def asked(self):
        return self.log().count("asked for " + UTF8)

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait()
        self.proc.stdout.close()
        self._log.close()


class WaylandBounds(test_wayland.WestonTest):
    # Weston nested in the X server: a seat, and so a clipboard.
    BACKEND = "x11"

    def box_titles(self, program):
        return re.findall(r'xdg_toplevel@\d+\.set_title\("([^"]*)"\)', program.stderr())

    def test_a_zero_width_space_arrives_as_the_substitute(self):
        program = self.launch(codepage=850)
        self.place("a\u200bb\u2060c".encode(), "text/plain")
        program.focus_editor()
        program.paste()
        self.assertEqual(program.editor_text(), "a?b?c")
        self.end_with_f3(program)

    def test_text_over_the_bound_is_refused_and_told(self):
        program = self.launch()
        program.type("kept")
        line = b"x" * 63 + b"\n"
        self.place(line * (BOUND // len(line) + 1), "text/plain")
        program.focus_editor()
        before = len(program.calls_named("WinCloseClipbrd"))
        program.key("shift+Insert")
        wait_until(lambda: "Clipboard" in self.box_titles(program), "the box about the bound",
                   harness.LONG_DEADLINE)
        harness.screenshot("wayland-over-the-bound")
        program.key("Return")
        wait_until(lambda: len(program.calls_named("WinCloseClipbrd")) > before, "the paste to end",
                   harness.LONG_DEADLINE)
        said = re.search(OVER_THE_BOUND % (r"text/plain(?:;charset=utf-8)?", BOUND), program.stderr())
        self.assertIsNotNone(said, program.stderr())
        self.assertGreater(int(said.group(1)), BOUND)
        self.assertLessEqual(int(said.group(1)), BOUND + 64)
        program.focus_editor()
        self.assertEqual(program.editor_text(), "kept")
        self.end_with_f3(program)

    # The owners that misbehave, each with what the person sees and what
    # the program's diagnostic line says: a box about the bound for the
    # owner that writes without end, nothing but the line for the owner
    # that stalls after its first byte.
    HOSTILE = [
        dict(mode="endless", box=True,
             said=OVER_THE_BOUND % (re.escape(UTF8), BOUND)),
        dict(mode="stall", box=False,
             said=re.escape(UTF8 + ": the owner did not answer in time")),
    ]

    def test_a_hostile_owner_costs_one_bounded_paste_and_the_text_stays(self):
        for case in self.HOSTILE:
            with self.subTest(case["mode"]):
                program = self.launch()
                program.type("kept")
                source = HostileSource(self.weston, case["mode"], self._workdir.name)
                self._foreign.append(source)
                program.focus_editor()
                closes = len(program.calls_named("WinCloseClipbrd"))
                program.key("shift+Insert")
                if case["box"]:
                    wait_until(lambda: "Clipboard" in self.box_titles(program), "the box about the bound",
                               harness.LONG_DEADLINE)
                    harness.screenshot("wayland-hostile-" + case["mode"])
                    program.key("Return")
                wait_until(lambda: len(program.calls_named("WinCloseClipbrd")) > closes,
                           "the paste to end", harness.LONG_DEADLINE)
                said = re.search(case["said"], program.stderr())
                self.assertIsNotNone(said, program.stderr())
                if case["box"]:
                    self.assertGreater(int(said.group(1)), BOUND)
                    self.assertLessEqual(int(said.group(1)), BOUND + 1)
                else:
                    self.assertNotIn("Clipboard", self.box_titles(program))
                # The owner was asked once, and the paste changed nothing.
                self.assertEqual(source.asked(), 1, source.log())
                program.focus_editor()
                self.assertEqual(program.editor_text(), "kept")
                # And the program goes on working (the text read back is
                # still selected).
                program.key("ctrl+End")
                program.type("!")
                self.assertEqual(program.editor_text(), "kept!")
                self.end_with_f3(program)
                source.stop()


if __name__ == "__main__":
    unittest.main(verbosity=2)
