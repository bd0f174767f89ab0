"""The built program's command line, as a user types it.

The platform layer reads the process's command line before the program's
main runs: --help and --version answer without a display, a wrong command
line ends with one line and exit code 2, Qt's options reach Qt, and
--codepage sets the queue's codepage in place of PM_CODEPAGE.  A start that
needs a desktop when there is none ends with scripts/run's sentence and
exit code 1, before Qt tries to connect.
"""

import os
import re
import subprocess
import tempfile
import unittest

import harness
from harness import DesktopTest

TOP = os.path.abspath(os.path.join(harness.HERE, "..", ".."))
BUILD = os.path.dirname(os.path.abspath(harness.PROGRAM))

# The first call of WinGetMsg fails, which ends the program's loop at once:
# a run that got that far started up, and exits with 0.
END_AT_ONCE = "WinGetMsg=0x1002@1"


def project_version():
    with open(os.path.join(BUILD, "CMakeCache.txt"), encoding="utf-8") as cache:
        return re.search(r"^CMAKE_PROJECT_VERSION:STATIC=(.*)$", cache.read(), re.M).group(1)


def without_desktop(**settings):
    """This environment without any desktop, Qt platform or layer setting,
    with `settings` added."""
    env = {k: v for k, v in os.environ.items()
           if k not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM") and not k.startswith("PM_")}
    env.update(settings)
    return env


def run_program(args, env, argv0=None, cwd=None):
    done = subprocess.run([argv0 or harness.PROGRAM] + list(args), env=env, cwd=cwd,
                          executable=harness.PROGRAM, stdin=subprocess.DEVNULL,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=harness.DEADLINE)
    return done.returncode, done.stdout.decode(), done.stderr.decode()


def qt_noise(line):
    """Lines Qt writes on its own: the offscreen platform's notes and the
    missing runtime folder of a bare test machine."""
    return (line.startswith("QStandardPaths:") or "propagateSizeHints" in line
            or line.startswith("brantisel.qt:"))


def own_lines(err):
    return [line for line in err.splitlines() if not qt_noise(line)]


class CommandLine(unittest.TestCase):
    """Each option, misuse and "--", with no desktop at all."""

    def test_each_case_ends_as_it_should(self):
        version = project_version()
        # (arguments, exit code, what standard output holds, what the one
        # line on standard error names)
        cases = [
            (["--version"], 0, "Brantisel %s\n" % version, None),
            (["--version", "--bogus"], 0, "Brantisel %s\n" % version, None),
            (["--help"], 0, "Usage: brantisel", None),
            (["-h"], 0, "Usage: brantisel", None),
            (["--bogus"], 2, "", "'--bogus'"),
            (["-x", "--help"], 2, "", "'-x'"),
            (["notes.txt"], 2, "", "'notes.txt'"),
            (["--codepage"], 2, "", "'--codepage'"),
            (["-platform"], 2, "", "'-platform'"),
            (["--", "--help"], 2, "", "'--help'"),
            (["--", "-platform", "offscreen"], 2, "", "'-platform'"),
        ]
        for args, code, out, named in cases:
            with self.subTest(args=args):
                rc, stdout, stderr = run_program(args, without_desktop())
                self.assertEqual(rc, code, stderr)
                if code == 0:
                    self.assertTrue(stdout.startswith(out), stdout)
                    self.assertEqual(stderr, "")
                else:
                    self.assertEqual(stdout, "")
                    self.assertEqual(len(stderr.splitlines()), 1, stderr)
                    self.assertIn(named, stderr)
                    self.assertTrue(stderr.startswith("brantisel: "), stderr)

    def test_help_names_every_setting_and_the_manual_page(self):
        rc, out, _ = run_program(["--help"], without_desktop())
        self.assertEqual(rc, 0)
        for part in ("--codepage N", "--version", "PM_CODEPAGE", "PM_TRACE", "PM_FAILPOINTS",
                     "QT_QPA_PLATFORM", "-platform NAME", "-style NAME", "man brantisel"):
            self.assertIn(part, out)

    def test_qt_options_reach_qt(self):
        # With no desktop and no QT_QPA_PLATFORM, only Qt's own -platform
        # option lets the program start; the driver says which platform
        # Qt loaded.
        for args in (["-platform", "offscreen"], ["--platform", "offscreen", "-style", "Fusion", "-reverse"],
                     ["-platform", "offscreen", "--"]):
            with self.subTest(args=args):
                rc, _, err = run_program(args, without_desktop(
                    PM_FAILPOINTS=END_AT_ONCE, QT_LOGGING_RULES="brantisel.qt.debug=true"))
                self.assertEqual(rc, 0, err)
                self.assertIn('Qt driver on "offscreen"', err)
                self.assertEqual(own_lines(err), [])

    def test_codepage_option_is_read_like_the_setting_and_wins_over_it(self):
        # (arguments, PM_CODEPAGE, the complaint on standard error or None)
        cases = [
            (["--codepage", "1208"], "not-a-codepage", None),
            (["--codepage=943"], None, None),
            (["--codepage", "12345"], "943",
             "--codepage 12345 is a codepage this system cannot convert; using codepage 850."),
            (["--codepage", "ibm-850"], None, '--codepage "ibm-850" is not a codepage number; using codepage 850.'),
            ([], "ibm-850", 'PM_CODEPAGE="ibm-850" is not a codepage number; using codepage 850.'),
        ]
        for args, setting, complaint in cases:
            with self.subTest(args=args, setting=setting):
                env = without_desktop(QT_QPA_PLATFORM="offscreen", PM_FAILPOINTS=END_AT_ONCE)
                if setting is not None:
                    env["PM_CODEPAGE"] = setting
                rc, _, err = run_program(args, env)
                self.assertEqual(rc, 0, err)
                self.assertEqual(own_lines(err), [complaint] if complaint else [])


class NoDesktop(unittest.TestCase):
    """A start that needs a desktop when there is none."""

    def scripts_run_sentence(self):
        with open(os.path.join(TOP, "scripts", "run"), encoding="utf-8") as script:
            return re.search(r'say "(.*xvfb-run.*)"', script.read()).group(1)

    def test_says_what_scripts_run_says_before_qt_connects(self):
        # Started as scripts/run would start it, from the top of its tree,
        # the program names itself as scripts/run names it.
        parent, name = os.path.split(BUILD)
        invoked = os.path.join(name, "brantisel")
        expected = self.scripts_run_sentence().replace("build/brantisel", invoked)
        for settings in ({}, {"QT_QPA_PLATFORM": "xcb"}, {"QT_QPA_PLATFORM": "wayland;xcb"}):
            with self.subTest(settings=settings):
                rc, out, err = run_program([], without_desktop(**settings), argv0=invoked, cwd=parent)
                self.assertEqual((rc, out), (1, ""))
                self.assertEqual(err, expected + "\n")
        # -platform names the platform even against QT_QPA_PLATFORM.
        rc, _, err = run_program(["-platform", "xcb"], without_desktop(QT_QPA_PLATFORM="offscreen"))
        self.assertEqual(rc, 1)
        self.assertIn("xvfb-run -a", err)

    def test_platforms_without_a_desktop_start(self):
        for settings, args in (({"QT_QPA_PLATFORM": "offscreen"}, []),
                               ({"QT_QPA_PLATFORM": "minimal"}, []),
                               ({"QT_QPA_PLATFORM": "xcb;offscreen"}, []),
                               ({"QT_QPA_PLATFORM": "xcb"}, ["-platform", "offscreen"])):
            with self.subTest(settings=settings, args=args):
                rc, _, err = run_program(args, without_desktop(PM_FAILPOINTS=END_AT_ONCE, **settings))
                self.assertEqual(rc, 0, err)
                self.assertNotIn("xvfb-run", err)

    def test_display_option_names_the_desktop(self):
        # Under the test's X server: -display takes the place of DISPLAY.
        display = os.environ.get("DISPLAY")
        if not display:
            self.skipTest("no X server to name")
        rc, _, err = run_program(["-display", display],
                                 without_desktop(QT_QPA_PLATFORM="xcb", PM_FAILPOINTS=END_AT_ONCE))
        self.assertEqual(rc, 0, err)


class CodepageOnTheDesktop(DesktopTest):
    """--codepage decides the codepage the clipboard is given."""

    def test_copy_offers_the_options_codepage(self):
        class WithCodepage(harness.Brantisel):
            def command(self):
                return [harness.PROGRAM, "--codepage", "1252"]

        program = WithCodepage(codepage=850, workdir=tempfile.mkdtemp(dir=self._workdir.name))
        self._programs.append(program)
        program.start()
        program.type("cafe")
        program.copy_all()
        self.assertEqual(harness.clipboard_read("text/plain;charset=IBM1252"), b"cafe")
        self.assertNotIn("text/plain;charset=IBM850", harness.clipboard_targets())
        self.end_with_f3(program)


if __name__ == "__main__":
    unittest.main(verbosity=2)
