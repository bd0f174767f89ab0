"""Text of other scripts pasted into the program on its codepage: Arabic
(right to left, joined letters), Thai (stacked vowels and tone marks) and
Japanese (double-byte).  The text comes back unchanged, and a picture of the
window is kept for each (ARTIFACTS/script-<name>.png); with BRANTISEL_DOCS
set to a folder the pictures go there too (the README's come from here)."""

import os
import shutil
import unittest

import harness
from harness import DesktopTest, run


class Scripts(DesktopTest):

    # name, codepage, the text pasted (and expected back)
    CASES = [
        ("arabic", 1256, "مرحبا بالعالم\nنص عربي على الحافظة: 123 ABC"),
        ("thai", 874, "สวัสดีชาวโลก\nภาษาไทยบนคลิปบอร์ด: ๑๒๓ ABC"),
        ("japanese", 943, "日本語のテキスト、ｶﾀｶﾅと¥記号\nクリップボードから貼り付け: ABC"),
    ]

    def test_pasted_text_of_each_script_comes_back_and_is_drawn(self):
        for name, codepage, text in self.CASES:
            with self.subTest(name):
                self.place(text.encode(), "UTF8_STRING")
                program = self.launch(codepage=codepage)
                program.paste()
                self.assertEqual(program.editor_text(), text)
                # The copy selected everything; a click at the end of the
                # text takes the selection's colour off the picture.
                harness.xdotool("key", "--window", program.window, "ctrl+End")
                path = self.picture_of(program, "script-" + name)
                self.assertLess(self.ink(path), 0.995, "nothing drawn in " + path)
                docs = os.environ.get("BRANTISEL_DOCS")
                if docs:
                    shutil.copy(path, os.path.join(docs, "codepage-%s.png" % name))
                self.end_with_f3(program)

    @staticmethod
    def picture_of(program, name):
        os.makedirs(harness.ARTIFACTS, exist_ok=True)
        path = os.path.join(harness.ARTIFACTS, name + ".png")
        x, y, width, height = harness.window_geometry(program.window)
        run(["import", "-window", "root", "-crop", "%dx%d+%d+%d" % (width, height, x, y),
             "+repage", path])
        return path

    @staticmethod
    def ink(path):
        """The picture's mean brightness, 1.0 for all white."""
        out = run(["convert", path, "-colorspace", "Gray", "-format", "%[fx:mean]", "info:"])
        return float(out.stdout.decode())


if __name__ == "__main__":
    unittest.main()
