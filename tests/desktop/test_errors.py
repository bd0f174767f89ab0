"""A failed clipboard placement shows its box, and the program goes on."""

import unittest

import harness
from harness import DesktopTest, c_string, clipboard_read, clipboard_targets, ucs2


class ErrorBox(DesktopTest):

    def test_failed_plain_block_shows_error_and_keeps_unicode(self):
        # The second shared block of the run is the plain text of the first
        # copy: the Unicode block was the first.
        program = self.launch(failpoints="DosAllocSharedMem=0x8@2")
        program.type("first copy")
        program.key("ctrl+a")
        before = len(program.calls_named("WinCloseClipbrd"))
        program.key("ctrl+Insert")
        box = program.wait_for_box("Error")
        harness.screenshot("error-box")
        harness.xdotool("windowfocus", box)
        program.key("Return")
        harness.wait_until(lambda: not harness.find_windows("Error", program.proc.pid),
                           "the error box to go away")
        harness.wait_until(lambda: len(program.calls_named("WinCloseClipbrd")) > before,
                           "the copy to end")

        calls = program.calls()
        allocs = [c for c in calls if c.name == "DosAllocSharedMem"]
        self.assertEqual([int(c.result, 0) for c in allocs], [0, 8], allocs)
        boxes = [c for c in calls if c.name == "WinMessageBox"]
        self.assertEqual(len(boxes), 1, boxes)
        self.assertEqual(boxes[0].args[2:],
                         [c_string("Error copying plain text.\nDosAllocSharedMem: 0x8\n"),
                          '"Error"', "0x0", "0x40"])
        # The Unicode block was placed before the failure and stays; the
        # plain block is missing.
        self.assertEqual(clipboard_read("text/unicode"), ucs2("first copy"))
        self.assertEqual(clipboard_read("UTF8_STRING"), b"first copy")
        self.assertNotIn("text/plain;charset=IBM850", clipboard_targets())

        # The program keeps working: the next copy places both blocks.
        program.key("End")
        program.type(", second")
        self.assertEqual(program.editor_text(), "first copy, second")
        self.assertIn("text/plain;charset=IBM850", clipboard_targets())
        self.assertEqual(clipboard_read("text/plain;charset=IBM850"), b"first copy, second")
        self.assertEqual(len(program.calls_named("WinMessageBox")), 1)
        self.end_with_f3(program)


if __name__ == "__main__":
    unittest.main(verbosity=2)
