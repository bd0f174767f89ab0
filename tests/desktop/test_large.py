"""A 16 MiB text through the program and back, byte for byte."""

import unittest

import harness
from harness import DesktopTest, clipboard_read

SIZE = 16 * 1024 * 1024


def large_text():
    """16 MiB of UTF-8 that codepage 850 represents, in lines of varying
    length, so that every line break and every character is checked."""
    words = ["Brantisel", "Grüße", "Ærø", "naïve", "½¼", "façade", "Ñandú", "§42", "±0",
             "über", "«quoted»", "tab\there", "x"]
    lines, size, n = [], 0, 0
    while True:
        line = " ".join(words[(n + k) % len(words)] for k in range(n % 17)) + " %d" % n
        data = line.encode() + b"\n"
        if size + len(data) >= SIZE:
            break
        lines.append(data)
        size += len(data)
        n += 1
    lines.append(b"x" * (SIZE - size - 1) + b"\n")
    return b"".join(lines)


class LargeText(DesktopTest):

    def test_16_mib_round_trip_is_byte_exact(self):
        data = large_text()
        self.assertEqual(len(data), SIZE)
        self.place(data, deadline=harness.LONG_DEADLINE)
        program = self.launch()
        program.paste(deadline=harness.LONG_DEADLINE)
        program.copy_all(deadline=harness.LONG_DEADLINE)
        back = clipboard_read("UTF8_STRING", deadline=harness.LONG_DEADLINE)
        self.assertIsNotNone(back)
        self.assertEqual(len(back), len(data))
        if back != data:
            at = next(i for i in range(len(data)) if back[i] != data[i])
            self.fail("the copy differs from byte %d: %r instead of %r"
                      % (at, back[at:at + 40], data[at:at + 40]))
        # The Unicode block the desktop text was made from: the same text in
        # UCS-2, with the editor's CR LF line ends.
        unicode_back = clipboard_read("text/unicode", deadline=harness.LONG_DEADLINE)
        self.assertTrue(unicode_back == data.decode().replace("\n", "\r\n").encode("utf-16-le"),
                        "the text/unicode copy differs (%d bytes)" % len(unicode_back or b""))
        self.end_with_f3(program)


if __name__ == "__main__":
    unittest.main(verbosity=2)
