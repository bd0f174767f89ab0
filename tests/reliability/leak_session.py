"""A whole desktop session under a leak checker: start, type, copy, paste,
an error box, cut, exit.  No leak and no memory error from the program or
its platform layer may show.

LEAK_TOOL=valgrind runs the program under valgrind's memcheck (any build);
LEAK_TOOL=lsan expects a program built with AddressSanitizer, whose
LeakSanitizer reports at exit.  Suppressions are only for memory that Qt,
fontconfig, X11 and the like keep for themselves: valgrind.supp and
lsan.supp of this folder, one line of reason each.
"""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import xsession  # noqa: E402
from xsession import ForeignOwner, Program, clipboard_read, wait_until  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
TOOL = os.environ.get("LEAK_TOOL", "valgrind")


class LeakCheck(unittest.TestCase):

    def setUp(self):
        self.owners = []
        self.program = None

    def tearDown(self):
        for owner in self.owners:
            owner.stop()
        if self.program:
            self.program.kill()

    def launch(self, failpoints):
        wrapper = ()
        if TOOL == "valgrind":
            self.valgrind_log = os.path.join(os.environ.get("TMPDIR", "/tmp"),
                                             "brantisel-memcheck-%d.txt" % os.getpid())
            wrapper = ("valgrind", "--tool=memcheck", "--leak-check=full",
                       "--show-leak-kinds=definite", "--errors-for-leak-kinds=definite",
                       "--error-exitcode=99", "--num-callers=40", "--child-silent-after-fork=yes", "--gen-suppressions=all",
                       "--suppressions=" + os.path.join(HERE, "valgrind.supp"),
                       "--log-file=" + self.valgrind_log)
        self.program = Program(failpoints=failpoints, wrapper=wrapper)
        return self.program.start(deadline=240.0)

    def report(self):
        if TOOL == "valgrind":
            with open(self.valgrind_log, errors="replace") as f:
                return f.read()
        return self.program.stderr()

    def test_a_whole_session_leaks_nothing(self):
        # The first conversion out of UCS-2 fails: the first paste shows
        # its error box.
        program = self.launch(failpoints="UniStrFromUcs=0x1@1")

        program.type("Gruesse, leak check")
        program.clipboard_operation("ctrl+a", "ctrl+Insert")
        self.assertEqual(clipboard_read("UTF8_STRING"), b"Gruesse, leak check")

        self.owners.append(ForeignOwner("foreign text\n".encode()))
        program.key("End")
        before = program.closes()
        # Qt keeps a window of the same name for the box's owner; the box is
        # the window that the paste brings.
        earlier = set(program.windows("Error"))
        program.key("shift+Insert")
        box = wait_until(lambda: (sorted(set(program.windows("Error")) - earlier) or [None])[0],
                         "the error box", 120.0)

        def dismissed():
            # The box takes the key once it has the focus, which under
            # valgrind may be a while after it shows.
            if box in program.windows("Error"):
                xsession.xdotool("windowfocus", box)
                program.key("Return")
                return False
            return True
        wait_until(dismissed, "the error box to go", 120.0, interval=1.0)
        wait_until(lambda: program.closes() > before, "the failed paste to end", 120.0)

        program.clipboard_operation("shift+Insert")
        program.clipboard_operation("ctrl+a", "shift+Delete")
        self.owners[-1].wait_gone()
        self.assertEqual(clipboard_read("UTF8_STRING"), b"Gruesse, leak checkforeign text\n")

        program.key("F3")
        code = program.wait_for_exit(deadline=240.0)
        report = self.report()
        self.assertEqual(code, 0, report[-6000:])
        self.assertNotIn("LeakSanitizer", report)
        self.assertNotIn("definitely lost in", report.replace("definitely lost: 0 bytes in", ""))


if __name__ == "__main__":
    unittest.main(verbosity=2)
