"""Soak: ROUNDS alternating rounds of "xclip places a text, the program
pastes it, the program copies it, xclip reads it back", on one run of the
program, with texts of many sizes and of characters that the codepage has
and lacks.  Every round must come back byte-exact as the program's rules
make it, and the program's resident memory at the end must be within 5 %
of what it was after round 100.

  python3 soak.py [ROUNDS]      (default 300; scripts/soak runs 10000)

Each round replaces the editor's whole text: Ctrl+A, Shift+Insert, then
Ctrl+A, Ctrl+Insert, all in one xdotool call.  The copy takes the clipboard
from xclip, which then ends: that is how the driver knows the round is
over, without a trace file that would grow with every round.
"""

import os
import random
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from xsession import ForeignOwner, Program, clipboard_read, wait_until  # noqa: E402

ROUNDS = int(os.environ.get("SOAK_ROUNDS") or (sys.argv[1] if len(sys.argv) > 1 else 300))
CODEPAGE = 850
SEED = int(os.environ.get("SOAK_SEED", "850"))

# Characters codepage 850 has, characters it lacks, and its one rule.
HAS = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 .,;:!?-_()[]{}<>/\\'\"@#$%&*+=" \
      "äöüÄÖÜßéèêàçñøåæÆØÅ½¼£¥µ±§"
LACKS = "€中文日本語한국ΩЖ\u2014\u201c\u201d"
DOTLESS_I = "\u0131"


def expected(text):
    """What the program gives back for text pasted from the desktop: every
    character that codepage 850 lacks becomes "?" (its substitution byte
    0x1A, turned into "?"), and so does U+0131, which the program exchanges
    as U+FFFD on 850."""
    out = []
    for c in text:
        if c == DOTLESS_I:
            out.append("?")
        elif c in LACKS:
            out.append("?")
        else:
            out.append(c)
    return "".join(out)


def make_text(rng, round_no):
    """Sizes from one character to 64 KiB, mostly small, with line breaks."""
    size = rng.randint(1, 7)
    pool = HAS * 3 + LACKS + DOTLESS_I + "\n"
    text = "".join(rng.choice(pool) for _ in range(size))
    # A text that is only line breaks or ends in one is fine; one that is
    # empty is not a text xclip can own.
    return text or "x"


class Soak(unittest.TestCase):

    def test_rounds_come_back_exact_and_memory_stays_flat(self):
        rng = random.Random(SEED)
        program = Program(codepage=CODEPAGE, trace=False).start()
        try:
            rss_at_100 = None
            for n in range(1, ROUNDS + 1):
                text = make_text(rng, n)
                owner = ForeignOwner(text.encode("utf-8"))
                try:
                    program.key("ctrl+a", "shift+Insert", "ctrl+a", "ctrl+Insert")
                    owner.wait_gone()
                finally:
                    owner.stop()
                want = expected(text)
                got = clipboard_read("UTF8_STRING")
                self.assertEqual(got, want.encode("utf-8"), "round %d: desktop text" % n)
                unicode = clipboard_read("text/unicode")
                self.assertEqual(unicode, want.replace("\n", "\r\n").encode("utf-16-le"),
                                 "round %d: text/unicode" % n)
                if n == min(100, ROUNDS):
                    rss_at_100 = program.rss_kib()
                if n % 500 == 0:
                    print("round %d: VmRSS %d KiB (after round 100: %d KiB)"
                          % (n, program.rss_kib(), rss_at_100), flush=True)
            rss_end = program.rss_kib()
            print("VmRSS after round %d: %d KiB; at the end (round %d): %d KiB (%+.2f %%)"
                  % (min(100, ROUNDS), rss_at_100, ROUNDS, rss_end,
                     100.0 * (rss_end - rss_at_100) / rss_at_100), flush=True)
            self.assertLessEqual(rss_end, rss_at_100 * 1.05)

            # Still responsive: F3 ends the run normally.
            program.key("F3")
            self.assertEqual(program.wait_for_exit(), 0, program.stderr()[-4000:])
        finally:
            program.kill()


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
