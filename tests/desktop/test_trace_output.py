"""PM_TRACE to an output that fails: the program goes on, its user's text
with it.

The trace goes to a FIFO, read by this test as a person's tool would read
it or stop reading it: nobody reads it at all, the reader goes away while
the program runs, the reader stays but never reads (the pipe fills up); or
it goes to a device that is always full, as a full disk is.  In every case the program starts, copies and ends as it
always does; where it can, it says on standard error what became of the
trace.
"""

import os
import tempfile
import unittest

import harness
from harness import DesktopTest


class TracedTo(harness.Brantisel):
    """The program with PM_TRACE naming `trace` instead of the harness's file."""

    def __init__(self, trace, workdir):
        self._trace = trace
        super().__init__(workdir=workdir)

    def environment(self, codepage, failpoints):
        env = super().environment(codepage, failpoints)
        env["PM_TRACE"] = self._trace
        return env


def readable(fd):
    import select
    return bool(select.select([fd], [], [], 0)[0])


# The reader's part in each case, and what the program says on standard
# error (None: nothing is required).
CASES = [
    ("nobody_reads", "PM_TRACE: nobody reads the FIFO"),
    ("the_reader_goes", "has stopped (its reader has gone)"),
    ("the_reader_never_reads", None),
    ("a_full_device", "the trace to /dev/full has stopped (No space left on device)"),
]


class TraceOutput(DesktopTest):

    def run_case(self, reader, said):
        workdir = tempfile.mkdtemp(dir=self._workdir.name)
        trace = os.path.join(workdir, "trace.fifo")
        os.mkfifo(trace)
        fd = None
        if reader == "a_full_device":
            trace = "/dev/full"
        elif reader != "nobody_reads":
            # Opened without waiting for a writer, so that the program finds
            # a reader when it opens the FIFO.
            fd = os.open(trace, os.O_RDONLY | os.O_NONBLOCK)
        program = TracedTo(trace, workdir)
        self._programs.append(program)
        try:
            program.start()
            if reader == "the_reader_goes":
                harness.wait_until(lambda: readable(fd), "the first trace lines")
                os.close(fd)
                fd = None
            # Enough work to fill a pipe's buffer many times over.
            for n in range(3):
                text = "copy %d " % n + "x" * 40
                program.type(text)
                program.key("ctrl+a")
                program.key("ctrl+Insert")
                harness.wait_until(lambda: harness.clipboard_read("UTF8_STRING") == text.encode(),
                                   "the copy to reach the clipboard")
                program.key("Delete")
            if said:
                harness.wait_until(lambda: said in program.stderr(), "the program to say: " + said)
            program.key("F3")
            self.assertEqual(program.wait_for_exit(), 0, program.stderr())
        finally:
            if fd is not None:
                os.close(fd)

    def test_a_failing_trace_output_never_ends_the_program(self):
        for reader, said in CASES:
            with self.subTest(reader):
                self.run_case(reader, said)


if __name__ == "__main__":
    unittest.main(verbosity=2)
