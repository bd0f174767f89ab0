"""The installed tree and the first run, as a new user meets them.

`cmake --install` of the build that holds the program under test goes into a
temporary prefix; the tree must validate as a desktop application, and the
installed program must start and show the same icon that the theme holds.
scripts/run is tried with and without a display.
"""

import configparser
import os
import subprocess
import tempfile
import unittest

import harness
from harness import DesktopTest

BUILD = os.path.dirname(os.path.abspath(harness.PROGRAM))
TOP = os.path.abspath(os.path.join(harness.HERE, "..", ".."))

# The sizes of the icon file's images; each becomes one theme size.
ICON_SIZES = (16, 20, 32, 40)


def install(prefix):
    done = harness.run(["cmake", "--install", BUILD, "--prefix", prefix], deadline=120)
    return done.stdout.decode()


def png_pixels(path):
    """The picture's pixels as (alpha, red, green, blue) tuples, top row
    first, with its width and height."""
    size = harness.run(["identify", "-format", "%w %h", path]).stdout.decode().split()
    raw = harness.run(["convert", path, "-depth", "8", "rgba:-"]).stdout
    pixels = [(raw[i + 3], raw[i], raw[i + 1], raw[i + 2]) for i in range(0, len(raw), 4)]
    return int(size[0]), int(size[1]), pixels


def window_icons(wid):
    """The images of the window's _NET_WM_ICON, which task lists and
    window switchers show, by (width, height): (alpha, red, green, blue)
    tuples top row first."""
    out = harness.run(["xprop", "-id", str(wid), "-notype", "-f", "_NET_WM_ICON", "32c",
                       "_NET_WM_ICON"]).stdout.decode()
    if "=" not in out:
        return {}
    values = [int(v) for v in out.split("=", 1)[1].replace(",", " ").split()]
    images, at = {}, 0
    while at + 2 <= len(values):
        width, height = values[at], values[at + 1]
        argb = values[at + 2:at + 2 + width * height]
        images[(width, height)] = [((p >> 24) & 0xFF, (p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF)
                                   for p in argb]
        at += 2 + width * height
    return images


def same_picture(a, b):
    """Pixel by pixel; where both are fully transparent the colour does not
    matter."""
    return len(a) == len(b) and all(p == q or (p[0] == 0 and q[0] == 0) for p, q in zip(a, b))


class InstalledTree(DesktopTest):

    @classmethod
    def setUpClass(cls):
        cls.prefix_dir = tempfile.TemporaryDirectory(prefix="brantisel-prefix-")
        cls.prefix = cls.prefix_dir.name
        install(cls.prefix)

    @classmethod
    def tearDownClass(cls):
        cls.prefix_dir.cleanup()

    def entry_path(self):
        return os.path.join(self.prefix, "share", "applications", "brantisel.desktop")

    def test_desktop_entry_validates_and_names_the_installed_program(self):
        program = os.path.join(self.prefix, "bin", "brantisel")
        self.assertTrue(os.access(program, os.X_OK), "no program at " + program)

        done = harness.run(["desktop-file-validate", self.entry_path()], check=False)
        self.assertEqual((done.returncode, done.stdout + done.stderr), (0, b""))

        entry = configparser.ConfigParser(interpolation=None)
        entry.optionxform = str
        entry.read(self.entry_path(), encoding="utf-8")
        fields = entry["Desktop Entry"]
        self.assertEqual(fields["Type"], "Application")
        self.assertEqual(fields["Name"], "Brantisel")
        self.assertTrue(fields["Comment"].strip())
        self.assertEqual(fields["Icon"], "brantisel")
        self.assertEqual(fields["Categories"], "Utility;TextEditor;")
        # Exec names the program by the name it has in bin/, so a desktop
        # with the prefix's bin/ on its path starts this one.
        self.assertEqual(fields["Exec"].split()[0], "brantisel")

    def test_manual_page_and_software_centre_entry_are_installed(self):
        page = os.path.join(self.prefix, "share", "man", "man1", "brantisel.1.gz")
        done = harness.run(["man", "--warnings", "-l", page], check=False)
        self.assertEqual((done.returncode, done.stderr), (0, b""))
        self.assertIn("brantisel - move text between a codepage and Unicode",
                      " ".join(done.stdout.decode().split()))
        metainfo = os.path.join(self.prefix, "share", "metainfo", "brantisel.metainfo.xml")
        done = harness.run(["appstreamcli", "validate", "--no-net", metainfo], check=False)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)

    def test_theme_holds_every_image_of_the_icon_as_the_window_shows_it(self):
        theme = os.path.join(self.prefix, "share", "icons", "hicolor")
        installed = {}
        for size in ICON_SIZES:
            path = os.path.join(theme, "%dx%d" % (size, size), "apps", "brantisel.png")
            self.assertTrue(os.path.isfile(path), "no theme icon at " + path)
            width, height, pixels = png_pixels(path)
            self.assertEqual((width, height), (size, size), path)
            # Not a blank square: the picture has opaque and clear pels.
            self.assertTrue(any(p[0] == 255 for p in pixels) and any(p[0] == 0 for p in pixels),
                            path)
            installed[(size, size)] = pixels
        self.assertEqual(sorted(os.listdir(theme)),
                         sorted("%dx%d" % (s, s) for s in ICON_SIZES))

        # The installed program's window carries the same pictures: the
        # frame takes them from the icon built into the program, the theme
        # from the same file at build time.
        program = self.launch_installed()
        shown = window_icons(program.window)
        self.assertEqual(sorted(shown), sorted(installed))
        for size, pixels in installed.items():
            with self.subTest(size=size):
                self.assertTrue(same_picture(shown[size], pixels),
                                "the window's %dx%d icon differs from the theme's" % size)
        wm_class = harness.run(["xprop", "-id", str(program.window), "WM_CLASS"]).stdout.decode()
        # A desktop matches the window to the entry (and so to its icon) by
        # the class, which is the entry's file name.
        self.assertIn('"brantisel"', wm_class)
        self.end_with_f3(program)

    def launch_installed(self):
        saved = harness.PROGRAM
        harness.PROGRAM = os.path.join(self.prefix, "bin", "brantisel")
        try:
            return self.launch()
        finally:
            harness.PROGRAM = saved


def builds_into_the_tree():
    tree = os.path.join(TOP, "build")
    return os.path.isdir(tree) and os.path.samefile(BUILD, tree)


@unittest.skipUnless(builds_into_the_tree(),
                     "scripts/run builds into build/ of the tree, which is not the build under test")
class FirstRun(DesktopTest):
    """scripts/run as a new user starts it, once the tree is built (so that
    it finds nothing left to install or build)."""

    def run_script(self, env):
        """scripts/run, its output in a file: a pipe that nobody reads while
        it builds would fill and stop it."""
        output = tempfile.TemporaryFile(dir=self._workdir.name)
        self.addCleanup(output.close)
        proc = subprocess.Popen([os.path.join(TOP, "scripts", "run")], env=env,
                                stdin=subprocess.DEVNULL, stdout=output, stderr=output)
        proc.output = output
        return proc

    @staticmethod
    def output(proc):
        proc.output.seek(0)
        return proc.output.read().decode(errors="replace")

    def test_without_a_display_it_says_so_and_how_to_start_it(self):
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        proc = self.run_script(env)
        proc.wait(timeout=240)
        self.assertNotEqual(proc.returncode, 0)
        # The reason and the way out, on the last line: not a crash of the
        # program nor Qt's report that it found no platform.
        output = self.output(proc)
        last = output.strip().splitlines()[-1]
        self.assertIn("xvfb-run", last)
        self.assertIn("DISPLAY", last)
        self.assertNotIn("qt.qpa", output)

    def test_with_a_display_it_starts_the_program(self):
        proc = self.run_script(dict(os.environ))

        def shown():
            if proc.poll() is not None:
                raise AssertionError("scripts/run ended (exit code %d): %s"
                                     % (proc.returncode, self.output(proc)))
            return (harness.find_windows(harness.TITLE) or [None])[0]
        try:
            window = harness.wait_until(shown, "the window of the program scripts/run started",
                                        deadline=harness.LONG_DEADLINE)
            harness.close_window(window)
            self.assertEqual(proc.wait(timeout=harness.DEADLINE), 0)
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()


if __name__ == "__main__":
    unittest.main(verbosity=2)
