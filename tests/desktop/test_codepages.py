"""Every codepage the program lists, round-tripped through the X clipboard.

For each codepage of `brantisel --help`, the program runs with PM_CODEPAGE
set to it; xclip offers a sample of the codepage's repertoire as
text/unicode, Shift+Insert pastes it, Ctrl+A and Ctrl+Insert copy the
editor's whole text back out.  The Unicode block must give the sample back,
and the block under the target named for the codepage must hold exactly the
bytes ICU's table gives for it.  The samples and ICU's bytes come from
codepage_samples (a helper on ICU, built beside this file): up to 256
characters spread over the repertoire, in lines of 64.

The codepage is a setting the program reads at its start, so every codepage
needs a program of its own.  The codepages are dealt out over shards that
ctest runs side by side, each under its own X server; CODEPAGE_SHARD=k/n
makes this run take the k-th of n (all of them when it is unset).  By hand:
  xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" \\
      env BRANTISEL=build/brantisel \\
          CODEPAGE_SAMPLES=build/tests/desktop/codepage_samples CODEPAGE_SHARD=0/4 \\
      python3 tests/desktop/test_codepages.py
"""

import os
import re
import unittest

import harness
from harness import DesktopTest, clipboard_read, clipboard_targets

SAMPLES = os.environ.get("CODEPAGE_SAMPLES") or os.path.join(
    os.path.dirname(os.path.abspath(harness.PROGRAM)), "tests", "desktop", "codepage_samples")


def listed_codepages():
    """The codepages `brantisel --help` names under PM_CODEPAGE, in its order."""
    out = harness.run([harness.PROGRAM, "--help"]).stdout.decode()
    m = re.search(r"^  PM_CODEPAGE\b.*?one of:\n(.*?)^  \S", out, re.M | re.S)
    if not m:
        raise AssertionError("--help lists no codepages:\n" + out)
    return [int(n) for n in m.group(1).split()]


def shard(items):
    """This run's share of the items: every n-th from the k-th on."""
    setting = os.environ.get("CODEPAGE_SHARD")
    if not setting:
        return items
    k, n = (int(v) for v in setting.split("/"))
    if not 0 <= k < n:
        raise AssertionError("CODEPAGE_SHARD must be k/n with 0 <= k < n: " + setting)
    return items[k::n]


def samples(codepages):
    """{codepage: (sample as UCS-2LE bytes, ICU's bytes for it)}."""
    out = harness.run([SAMPLES] + codepages).stdout.decode()
    table = {}
    for line in out.splitlines():
        number, sample, icu = line.split()
        table[int(number)] = (bytes.fromhex(sample), bytes.fromhex(icu))
    return table


class ListedCodepages(unittest.TestCase):

    def test_the_program_lists_its_codepages(self):
        # A list cut short would leave codepages out unnoticed: the program
        # serves some eighty, 850 (its default) and UTF-8 among them.
        everything = listed_codepages()
        self.assertGreater(len(everything), 80)
        self.assertEqual(len(set(everything)), len(everything))
        self.assertIn(850, everything)
        self.assertIn(1208, everything)


class RoundTrip(DesktopTest):
    """One codepage's round trip; load_tests makes one per codepage."""

    samples = {}

    def __init__(self, codepage):
        super().__init__("test_round_trip")
        self.codepage = codepage

    def id(self):
        return "%s.RoundTrip.cp%d" % (__name__, self.codepage)

    def __str__(self):
        return "round trip on codepage %d" % self.codepage

    def test_round_trip(self):
        sample, icu = self.samples[self.codepage]
        target = "text/plain;charset=IBM%d" % self.codepage
        owner = self.place(sample, "text/unicode")
        program = self.launch(codepage=self.codepage)
        program.paste()
        self.assertEqual(program.calls_named("WinMessageBox"), [])
        program.copy_all()
        # The copy took the clipboard from xclip, which ends then.
        self.assertEqual(owner.proc.wait(timeout=harness.DEADLINE), 0)
        self.assertIn(target, clipboard_targets())
        self.assertEqual(clipboard_read("text/unicode"), sample)
        self.assertEqual(clipboard_read(target), icu)
        self.end_with_f3(program)


def load_tests(loader, tests, pattern):
    """The list check, then one round trip per codepage of this shard."""
    suite = unittest.TestSuite()
    suite.addTest(ListedCodepages("test_the_program_lists_its_codepages"))
    mine = shard(listed_codepages())
    RoundTrip.samples = samples(mine)
    for codepage in mine:
        suite.addTest(RoundTrip(codepage))
    return suite


if __name__ == "__main__":
    unittest.main(verbosity=2)
