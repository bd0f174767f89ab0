"""Copy and cut in the program, read by a foreign application (xclip)."""

import unittest

from harness import DesktopTest, clipboard_read, clipboard_targets, ucs2


class CopyAndCut(DesktopTest):

    # The ways of copying the selection: the key the editor subclass takes
    # over, and the Edit menu's Copy (mnemonic C), which sends MLM_COPY.
    COPIES = [
        ("Ctrl+Insert", lambda program: program.key("ctrl+Insert")),
        ("Edit, Copy", lambda program: program.menu("e", "c")),
    ]

    def test_copy_offers_unicode_and_desktop_text(self):
        for name, copy in self.COPIES:
            with self.subTest(name):
                program = self.launch()
                program.type("First line, Brantisel\n")
                program.type("second line")
                program.key("ctrl+a")
                program.clipboard_operation(lambda: copy(program))

                # The Unicode block: UCS-2 little-endian, the editor's line
                # end CR LF kept, no terminating zero unit.
                self.assertEqual(clipboard_read("text/unicode"),
                                 ucs2("First line, Brantisel\r\nsecond line"))
                # The desktop's text is made from it with LF line ends.
                self.assertEqual(clipboard_read("UTF8_STRING"),
                                 b"First line, Brantisel\nsecond line")
                # The plain block, in the queue's codepage (850 by default).
                self.assertEqual(clipboard_read("text/plain;charset=IBM850"),
                                 b"First line, Brantisel\r\nsecond line")
                targets = clipboard_targets()
                for target in ("text/unicode", "UTF8_STRING", "text/plain;charset=IBM850"):
                    self.assertIn(target, targets)
                self.assertTrue(any(t.startswith("text/plain") for t in targets
                                    if t != "text/plain;charset=IBM850"), targets)
                # A copy leaves the editor's text alone.
                self.assertEqual(program.editor_text(), "First line, Brantisel\nsecond line")
                self.end_with_f3(program)

    def test_copy_and_cut_of_no_selection_leave_an_empty_text(self):
        for name, key in (("copy", "ctrl+Insert"), ("cut", "shift+Delete")):
            with self.subTest(name):
                self.place(b"foreign")
                program = self.launch()
                program.type("abc")
                program.clipboard_operation(lambda: program.key(key))
                # The clipboard was emptied and holds an empty text in both
                # formats; the editor keeps its text.
                self.assertEqual(clipboard_read("text/unicode"), b"")
                self.assertEqual(clipboard_read("UTF8_STRING"), b"")
                self.assertEqual(clipboard_read("text/plain;charset=IBM850"), b"")
                program.type("d")
                self.assertEqual(program.editor_text(), "abcd")
                self.end_with_f3(program)

    # Modifiers beside the clipboard keys: Shift+Insert is tested before
    # Ctrl+Insert, and Alt is not looked at.
    KEYS = [
        ("ctrl+shift+Insert", "paste"),
        ("alt+shift+Insert", "paste"),
        ("alt+ctrl+Insert", "copy"),
        ("alt+shift+Delete", "cut"),
    ]

    def test_modifier_combinations_run_the_operation_of_the_key_table(self):
        editor_after = {"paste": "P", "copy": "xy", "cut": ""}
        for key, operation in self.KEYS:
            with self.subTest(key):
                self.place(b"P")
                program = self.launch()
                program.type("xy")
                program.key("ctrl+a")
                program.clipboard_operation(lambda: program.key(key))
                emptied = program.calls_named("WinEmptyClipbrd")
                self.assertEqual(bool(emptied), operation != "paste", program.calls()[-30:])
                if operation != "paste":
                    self.assertEqual(clipboard_read("UTF8_STRING"), b"xy")
                program.key("End")
                self.assertEqual(program.editor_text(), editor_after[operation])
                self.end_with_f3(program)

    def test_shift_delete_cuts_the_selection(self):
        program = self.launch()
        program.type("keep this\n")
        program.type("cut me")
        program.key("shift+Home")
        program.clipboard_operation(lambda: program.key("shift+Delete"))
        self.assertEqual(clipboard_read("UTF8_STRING"), b"cut me")
        self.assertEqual(clipboard_read("text/unicode"), ucs2("cut me"))
        # The selection is gone, the rest stays, and typing goes on where it
        # was.
        program.type("typed")
        self.assertEqual(program.editor_text(), "keep this\ntyped")
        self.end_with_f3(program)

    def test_edit_cut_over_lines_replaces_the_clipboard(self):
        # A foreign text on the clipboard first: the cut takes its place.
        self.place("foreign".encode())
        program = self.launch()
        program.type("one\ntwo\nthree")
        program.key("ctrl+a")
        program.clipboard_operation(lambda: program.menu("e", "t"))
        self.assertEqual(clipboard_read("text/unicode"), ucs2("one\r\ntwo\r\nthree"))
        self.assertEqual(clipboard_read("UTF8_STRING"), b"one\ntwo\nthree")
        # The editor is empty now: pasting gives the cut text back.
        program.paste()
        self.assertEqual(program.editor_text(), "one\ntwo\nthree")
        self.end_with_f3(program)


if __name__ == "__main__":
    unittest.main(verbosity=2)
