"""Paste in the program of text that a foreign application (xclip) placed,
checked by copying the editor's text back out."""

import unittest

import harness
from harness import DesktopTest, clipboard_read, ucs2


class Paste(DesktopTest):

    # codepage, what xclip offers (target, bytes), the editor's text after
    # Shift+Insert as UTF-8.
    CASES = [
        ("UTF-8 with a line break", 850, "UTF8_STRING", "Grüße\nabc".encode(), "Grüße\nabc"),
        # A desktop text offered only under its MIME name with a charset.
        ("text/plain;charset=utf-8 only", 850, "text/plain;charset=utf-8", "Grüße".encode(),
         "Grüße"),
        # Only the Unicode target: taken as it is, CR LF line ends and all.
        ("text/unicode only", 850, "text/unicode", ucs2("Straße\r\nÆon ½"), "Straße\nÆon ½"),
        # Characters the codepage lacks come in as its substitution byte 0x1A,
        # which the paste turns into "?".
        ("CJK on 850", 850, "UTF8_STRING", "a中b\n日x".encode(), "a?b\n?x"),
        # The rule also catches a real character whose image is 0x1A: IBM's
        # table for 850 maps U+001C there.
        ("U+001C on 850", 850, "text/unicode", ucs2("a\u001cb"), "a?b"),
        # On 850 U+0131 becomes U+FFFD before the conversion (850 itself
        # would map it to 0xD5); U+FFFD has no byte in 850, so 0x1A, so "?".
        ("dotless i on 850", 850, "text/unicode", ucs2("a\u0131b"), "a?b"),
        # The rule belongs to codepage 850 alone: 857 keeps the dotless i.
        ("dotless i on 857", 857, "text/unicode", ucs2("a\u0131b"), "a\u0131b"),
        # Japanese on the DBCS codepage 943: double-byte kanji and kana,
        # single-byte half-width katakana, and the yen sign, which is the
        # codepage's own 0x5C.
        ("Japanese on 943", 943, "UTF8_STRING",
         "日本語のテキスト、ｶﾀｶﾅと¥記号\n二行目です。".encode(),
         "日本語のテキスト、ｶﾀｶﾅと¥記号\n二行目です。"),
        # What 943 lacks (Hangul) comes in as "?" like on any codepage.
        ("Hangul on 943", 943, "UTF8_STRING", "a한b".encode(), "a?b"),
        # UTF-8 as the codepage: everything comes through, a character beyond
        # the BMP too (as a surrogate pair in the Unicode block).
        ("UTF-8 codepage 1208", 1208, "UTF8_STRING", "€ 中 ü 😀 z\nÿ".encode(), "€ 中 ü 😀 z\nÿ"),
    ]

    def test_shift_insert_pastes_foreign_text_through_the_codepage(self):
        for name, codepage, target, data, expected in self.CASES:
            with self.subTest(name):
                owner = self.place(data, target)
                program = self.launch(codepage=codepage)
                program.paste()
                harness.screenshot("paste-" + "".join(c if c.isalnum() else "-" for c in name))
                # The foreign owner still has the clipboard: the paste only
                # read it.
                self.assertIsNone(owner.proc.poll())
                self.assertEqual(program.editor_text(), expected)
                self.assertEqual(clipboard_read("text/unicode"),
                                 ucs2(expected.replace("\n", "\r\n")))
                self.end_with_f3(program)

    def test_edit_paste_inserts_at_the_cursor_in_place_of_the_selection(self):
        self.place("Ünïcødé".encode())
        program = self.launch()
        program.type("left MIDDLE right")
        # Select "MIDDLE" (six characters left of " right").
        program.key(*["Left"] * len(" right"))
        program.key(*["shift+Left"] * len("MIDDLE"))
        program.clipboard_operation(lambda: program.menu("e", "p"))
        self.assertEqual(program.editor_text(), "left Ünïcødé right")
        self.end_with_f3(program)

    def test_paste_from_an_empty_clipboard_inserts_nothing(self):
        program = self.launch()
        self.assertEqual(harness.clipboard_targets(), [])
        program.type("text")
        program.paste()
        self.assertEqual(program.editor_text(), "text")
        self.assertEqual(program.calls_named("WinMessageBox"), [])
        self.end_with_f3(program)


if __name__ == "__main__":
    unittest.main(verbosity=2)
