"""Start-up and shut-down of the whole program on an X server."""

import unittest

import harness
from harness import DesktopTest


def single(test, calls, name):
    found = [c for c in calls if c.name == name]
    test.assertEqual(len(found), 1, "%s calls in the trace: %r" % (name, found))
    return found[0]


def window_icons(window):
    """The images of the window's _NET_WM_ICON: {(width, height): [ARGB]}."""
    out = harness.run(["xprop", "-id", window, "-notype", "32c", "_NET_WM_ICON"]).stdout.decode()
    if "=" not in out:
        return {}
    values = [int(v) for v in out.split("=", 1)[1].replace(",", " ").split()]
    icons = {}
    while len(values) >= 2:
        width, height = values[0], values[1]
        icons[(width, height)] = values[2:2 + width * height]
        values = values[2 + width * height:]
    return icons


def margin(window):
    """"one pel" when the window's outermost left column, right column and
    bottom row show one colour (the client's background) and, going inwards
    from the left and the bottom edge, the next pel is another colour (the
    editor's border) and the one after that a third (the editor's page);
    else what was seen."""
    x, y, width, height = harness.window_geometry(window)
    row, column = y + height * 2 // 3, x + width // 3
    left = [harness.pixel(x + i, row) for i in range(3)]
    bottom = [harness.pixel(column, y + height - 1 - i) for i in range(3)]
    right = harness.pixel(x + width - 1, row)
    if (left == bottom and len(set(left)) == 3 and right == left[0]):
        return "one pel"
    return "from the left %r, from the bottom %r, right edge %r" % (left, bottom, right)


def wait_for_margin(window):
    seen = []

    def laid_out():
        seen[:] = [margin(window)]
        return seen[0] == "one pel"
    try:
        harness.wait_until(laid_out, "the editor one pel inside the client")
    except harness.Timeout:
        raise AssertionError("the editor is not one pel inside the client: " + seen[0])


class StartAndEnd(DesktopTest):

    def test_window_shows_and_typed_text_lands_in_the_editor(self):
        program = self.launch()
        x, y, width, height = harness.window_geometry(program.window)
        self.assertGreater(width, 50)
        self.assertGreater(height, 50)
        wait_for_margin(program.window)
        # The frame carries every image of the program's icon, each a real
        # picture rather than a blank square.
        icons = window_icons(program.window)
        self.assertEqual(sorted(icons), [(16, 16), (20, 20), (32, 32), (40, 40)])
        for size, pixels in icons.items():
            opaque = [p for p in pixels if p >> 24]
            self.assertGreater(len(opaque), len(pixels) // 4, size)
            self.assertGreater(len(set(opaque)), 2, size)
        program.type("Hello, Brantisel 1.01!")
        harness.screenshot("startup")
        self.assertEqual(program.editor_text(), "Hello, Brantisel 1.01!")
        # Typing goes on at the cursor after the copy.
        program.key("End")
        program.type(" More.")
        self.assertEqual(program.editor_text(), "Hello, Brantisel 1.01! More.")

        # The editor follows a resize of the frame, one pel inside the client.
        harness.xdotool("windowsize", program.window, 500, 300)
        harness.wait_until(lambda: harness.window_geometry(program.window)[2:] == (500, 300),
                           "the window to take its new size")
        wait_for_margin(program.window)
        harness.screenshot("resized")
        self.assertEqual(program.editor_text(), "Hello, Brantisel 1.01! More.")
        self.end_with_f3(program)

    def test_help_product_information_shows_its_box(self):
        program = self.launch()
        before = program.visible_windows()
        program.key("alt+h")
        harness.wait_until(lambda: program.visible_windows() - before, "the Help menu to open")
        program.key("Return")
        box = program.wait_for_box("Product Information")
        harness.screenshot("product-information")
        harness.xdotool("windowfocus", box)
        program.key("Return")
        harness.wait_until(lambda: not harness.find_windows("Product Information", program.proc.pid),
                           "the box to go away")
        # The box is owned by the client and, once dismissed, the editor
        # takes typing again.
        program.focus_editor()
        program.type("after")
        self.assertEqual(program.editor_text(), "after")
        calls = program.calls()
        client = [c for c in calls if c.name == "WinBeginPaint"][0].args[0]
        boxes = [c for c in calls if c.name == "WinMessageBox"]
        self.assertEqual(len(boxes), 1, boxes)
        self.assertEqual(boxes[0].args[1], client)
        self.assertTrue(boxes[0].args[2].startswith('"Brantisel (v1.01)\\n\\n'), boxes[0])
        self.assertFalse(boxes[0].args[2].endswith('\\n"'), boxes[0])
        self.assertEqual(boxes[0].args[3:], ['"Product Information"', "0x0", "0x4030"])
        self.end_with_f3(program)

    # Every way of ending a run, and the teardown each must leave in the
    # trace.
    ENDINGS = [
        ("F3", lambda program: program.key("F3")),
        ("File, Exit", lambda program: program.menu("f", "x")),
        ("close button", lambda program: harness.close_window(program.window)),
    ]

    def test_each_way_of_ending_exits_0_after_the_teardown(self):
        for name, end in self.ENDINGS:
            with self.subTest(name):
                program = self.launch()
                program.type("abc")
                end(program)
                self.assertEqual(program.wait_for_exit(), 0)
                self.assertEqual(harness.find_windows(harness.TITLE, program.proc.pid), [])
                self.check_teardown(program.calls())

    def check_teardown(self, calls):
        hab = single(self, calls, "WinInitialize").result
        hmq = single(self, calls, "WinCreateMsgQueue").result
        frame = single(self, calls, "WinCreateStdWindow")
        self.assertEqual(frame.args[3:5], ['"Quorvel"', '"Brantisel"'])
        add = single(self, calls, "WinAddAtom")
        self.assertEqual(add.args[1], '"text/unicode"')
        atom_table, atom = add.args[0], add.result
        self.assertNotEqual(int(atom, 0), 0)

        # The loop ended with WinGetMsg answering FALSE for WM_QUIT; after
        # it come the atom's deletion and the teardown, in this order.
        last_get = [c for c in calls if c.name == "WinGetMsg"][-1]
        self.assertEqual(int(last_get.result, 0), 0)
        delete = single(self, calls, "WinDeleteAtom")
        self.assertEqual(delete.args, [atom_table, atom])
        destroy = [c for c in calls if c.name == "WinDestroyWindow"
                   and c.args == [frame.result] and c.index > delete.index]
        self.assertEqual(len(destroy), 1, "no WinDestroyWindow(%s) after the atom's deletion"
                         % frame.result)
        queue = single(self, calls, "WinDestroyMsgQueue")
        self.assertEqual(queue.args, [hmq])
        terminate = single(self, calls, "WinTerminate")
        self.assertEqual(terminate.args, [hab])
        self.assertLess(last_get.index, delete.index)
        self.assertLess(delete.index, destroy[0].index)
        self.assertLess(destroy[0].index, queue.index)
        self.assertLess(queue.index, terminate.index)
        self.assertEqual(calls[-1].name, "WinTerminate")


if __name__ == "__main__":
    unittest.main(verbosity=2)
