"""The rows of the hostile-peer table that apply on Wayland, under Weston
nested in the virtual X server, with wl-copy as the other application.

Qt's Wayland platform reads the other application's text itself; the
program holds it to the same bound as on X11 and tells the person the
same way, and it substitutes the characters the codepage lacks, the
default-ignorable ones included, as on X11.
"""

import re
import unittest

import harness
from harness import wait_until
import test_wayland

MIB = 1024 * 1024
BOUND = 256 * MIB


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
        self.assertRegex(program.stderr(), r"%d bytes of text/plain(;charset=utf-8)? are over the bound of %d bytes"
                         % (BOUND + 64, BOUND))
        program.focus_editor()
        self.assertEqual(program.editor_text(), "kept")
        self.end_with_f3(program)


if __name__ == "__main__":
    unittest.main(verbosity=2)
