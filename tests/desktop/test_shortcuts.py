"""The editor widget's own ways of moving text (Ctrl+C/X/V, middle-click
paste of the primary selection) either run the program's own copy, cut and
paste or do nothing: none may move text past the program's conversion."""

import subprocess
import unittest

import harness
from harness import DesktopTest


class WidgetShortcuts(DesktopTest):

    # "a中b" on codepage 850: the program's paste makes it "a?b"; the text
    # as the desktop has it must never reach the editor.
    FOREIGN = "a中b".encode()

    def test_ctrl_v_pastes_only_through_the_codepage(self):
        self.place(self.FOREIGN)
        program = self.launch()
        program.key("ctrl+v")
        # Whatever Ctrl+V does has happened once a later key is through.
        program.type("|")
        self.assertIn(program.editor_text(), ("a?b|", "|"))
        self.end_with_f3(program)

    def test_middle_click_pastes_only_through_the_codepage(self):
        primary = subprocess.Popen(
            ["xclip", "-quiet", "-selection", "primary", "-i", "-t", "UTF8_STRING"],
            stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL)
        primary.stdin.write(self.FOREIGN)
        primary.stdin.close()
        try:
            harness.wait_until(
                lambda: harness.run(["xclip", "-selection", "primary", "-o"], check=False)
                .stdout == self.FOREIGN, "xclip to own the primary selection")
            program = self.launch()
            harness.xdotool("click", 2)
            program.type("|")
            self.assertIn(program.editor_text(), ("a?b|", "|"))
            self.end_with_f3(program)
        finally:
            primary.kill()
            primary.wait()

    # Ctrl+C and Ctrl+X: the program's copy or cut, or nothing at all; never
    # the widget's own, which would bypass the Unicode format.  A paste with
    # Shift+Insert afterwards shows which: it inserts what the clipboard then
    # holds, and the trace tells whether the key ran the program's copy.
    CASES = [
        # key, editor after the paste: if the program copied, if nothing happened
        ("ctrl+c", "copy mecopy me", "copy meforeign"),
        ("ctrl+x", "copy me", "copy meforeign"),
    ]

    def test_ctrl_c_and_ctrl_x_copy_only_through_the_program(self):
        for key, after_copy, after_nothing in self.CASES:
            with self.subTest(key):
                owner = self.place(b"foreign")
                program = self.launch()
                program.type("copy me")
                program.key("ctrl+a")
                program.key(key)
                program.key("End")
                program.paste()
                opened = len(program.calls_named("WinOpenClipbrd"))
                self.assertIn(opened, (1, 2))
                if opened == 2:
                    self.assertEqual(program.editor_text(), after_copy)
                else:
                    self.assertIsNone(owner.proc.poll(), "something took the clipboard over")
                    self.assertEqual(program.editor_text(), after_nothing)
                self.end_with_f3(program)


if __name__ == "__main__":
    unittest.main(verbosity=2)
