"""Start-up and shut-down of the whole program on an X server."""

import unittest

import harness
from harness import DesktopTest


def single(test, calls, name):
    found = [c for c in calls if c.name == name]
    test.assertEqual(len(found), 1, "%s calls in the trace: %r" % (name, found))
    return found[0]


class StartAndEnd(DesktopTest):

    def test_window_shows_and_typed_text_lands_in_the_editor(self):
        program = self.launch()
        x, y, width, height = harness.window_geometry(program.window)
        self.assertGreater(width, 50)
        self.assertGreater(height, 50)
        program.type("Hello, Brantisel 1.01!")
        harness.screenshot("startup")
        self.assertEqual(program.editor_text(), "Hello, Brantisel 1.01!")
        # Typing goes on at the cursor after the copy.
        program.key("End")
        program.type(" More.")
        self.assertEqual(program.editor_text(), "Hello, Brantisel 1.01! More.")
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
