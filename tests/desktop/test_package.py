"""The Debian package, as scripts/package makes it, from the build under test.

CPack packs the build tree's own installation (no second build) into a
temporary folder; the package must hold the program, its desktop entry,
icons, software-centre entry and manual page, pass lintian and appstreamcli,
carry the project's one version everywhere, and its unpacked program must
answer --version and --help with no desktop at all.
"""

import gzip
import os
import re
import subprocess
import tempfile
import unittest
import xml.etree.ElementTree as ElementTree

import harness

BUILD = os.path.dirname(os.path.abspath(harness.PROGRAM))

# What the package installs, below its root; each theme size is one image
# of the icon built into the program.
FILES = [
    "usr/bin/brantisel",
    "usr/share/applications/brantisel.desktop",
    "usr/share/doc/brantisel/changelog.Debian.gz",
    "usr/share/doc/brantisel/copyright",
    "usr/share/icons/hicolor/16x16/apps/brantisel.png",
    "usr/share/icons/hicolor/20x20/apps/brantisel.png",
    "usr/share/icons/hicolor/32x32/apps/brantisel.png",
    "usr/share/icons/hicolor/40x40/apps/brantisel.png",
    "usr/share/lintian/overrides/brantisel",
    "usr/share/man/man1/brantisel.1.gz",
    "usr/share/metainfo/brantisel.metainfo.xml",
]


def cache_value(name):
    with open(os.path.join(BUILD, "CMakeCache.txt"), encoding="utf-8") as cache:
        found = re.search(r"^%s:[A-Z]+=(.*)$" % re.escape(name), cache.read(), re.M)
    return found.group(1) if found else ""


def run(args, env=None):
    done = subprocess.run([str(a) for a in args], env=env, stdin=subprocess.DEVNULL,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=240)
    return done.returncode, done.stdout.decode(), done.stderr.decode()


@unittest.skipIf(cache_value("BRANTISEL_SANITIZE") == "ON" or cache_value("BRANTISEL_FUZZ") == "ON",
                 "the package is made from a plain build, not from a sanitizer build")
class Package(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.version = cache_value("CMAKE_PROJECT_VERSION")
        cls.folder = tempfile.TemporaryDirectory(prefix="brantisel-package-")
        out = os.path.join(cls.folder.name, "out")
        rc, stdout, stderr = run(["cpack", "--config", os.path.join(BUILD, "CPackConfig.cmake"), "-B", out])
        if rc != 0:
            raise AssertionError("cpack failed (%d): %s%s" % (rc, stdout, stderr))
        cls.deb = os.path.join(out, "brantisel_%s-1_amd64.deb" % cls.version)
        cls.root = os.path.join(cls.folder.name, "root")
        rc, _, stderr = run(["dpkg-deb", "-x", cls.deb, cls.root])
        if rc != 0:
            raise AssertionError("dpkg-deb -x failed: " + stderr)

    @classmethod
    def tearDownClass(cls):
        cls.folder.cleanup()

    def path(self, relative):
        return os.path.join(self.root, relative)

    def test_holds_the_program_and_what_the_desktop_needs(self):
        held = sorted(os.path.relpath(os.path.join(folder, name), self.root)
                      for folder, _, names in os.walk(self.root) for name in names)
        self.assertEqual(held, sorted(FILES))
        self.assertTrue(os.access(self.path("usr/bin/brantisel"), os.X_OK))

    def test_control_fields(self):
        fields = {}
        for field in ("Package", "Version", "Architecture", "Depends", "Recommends", "Suggests", "Section"):
            rc, out, err = run(["dpkg-deb", "-f", self.deb, field])
            self.assertEqual(rc, 0, err)
            fields[field] = out.strip()
        self.assertEqual(fields["Package"], "brantisel")
        self.assertEqual(fields["Version"], self.version + "-1")
        self.assertEqual(fields["Architecture"], "amd64")
        with gzip.open(self.path("usr/share/doc/brantisel/changelog.Debian.gz"), "rt") as changelog:
            self.assertTrue(changelog.readline().startswith("brantisel (%s-1) " % self.version))
        # dpkg-shlibdeps found the libraries the program links, with the
        # versions their symbols need.
        depends = [d.split()[0] for d in fields["Depends"].split(", ")]
        for library in ("libc6", "libicu72", "libqt6core6", "libqt6gui6", "libqt6widgets6", "libstdc++6"):
            self.assertIn(library, depends)
        self.assertIn("(>=", fields["Depends"])
        for font in ("fonts-dejavu-core", "fonts-noto-cjk"):
            self.assertIn(font, fields["Recommends"])
        # The faces of the Arabic, Hebrew, Thai and Lao codepages.
        for font in ("fonts-hosny-thabit", "fonts-freefont-ttf", "fonts-tlwg-typo", "fonts-lao"):
            self.assertIn(font, fields["Suggests"])

    def test_lintian_finds_no_error_and_no_warning(self):
        # Warnings that stay are overridden in the package, each with its
        # reason; what remains are notes (I:) at most.
        rc, out, err = run(["lintian", "--fail-on", "error,warning", self.deb])
        self.assertEqual(rc, 0, out + err)
        self.assertEqual([line for line in out.splitlines() if line[:2] in ("E:", "W:")], [])

    def test_software_centre_entry_validates_and_carries_the_version(self):
        metainfo = self.path("usr/share/metainfo/brantisel.metainfo.xml")
        rc, out, err = run(["appstreamcli", "validate", "--no-net", metainfo])
        self.assertEqual(rc, 0, out + err)
        self.assertNotIn("W:", out)
        component = ElementTree.parse(metainfo).getroot()
        releases = component.findall("releases/release")
        self.assertEqual([r.get("version") for r in releases], [self.version])
        self.assertRegex(releases[0].get("date"), r"^\d{4}-\d{2}-\d{2}$")
        self.assertEqual(component.find("launchable").text, "brantisel.desktop")
        image = component.find("screenshots/screenshot/image").text
        self.assertTrue(image.startswith("https://") and image.endswith("/brantisel.png"), image)

    def test_desktop_entry_validates(self):
        rc, out, err = run(["desktop-file-validate", self.path("usr/share/applications/brantisel.desktop")])
        self.assertEqual((rc, out + err), (0, ""))

    def test_manual_page_renders_without_warnings(self):
        page = self.path("usr/share/man/man1/brantisel.1.gz")
        env = dict(os.environ, MANWIDTH="80", LC_ALL="C.UTF-8")
        rc, out, err = run(["man", "--warnings", "-l", page], env=env)
        self.assertEqual((rc, err), (0, ""))
        for section in ("NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "ENVIRONMENT", "CLIPBOARD FORMATS",
                        "FILES", "EXIT STATUS", "EXAMPLES"):
            self.assertRegex(out, r"(?m)^%s$" % section)
        self.assertIn("Brantisel %s" % self.version, out.splitlines()[-1])
        with gzip.open(page, "rt", encoding="utf-8") as source:
            self.assertTrue(source.read().startswith(".\\\""))
        # The page names codepages as examples and leaves the whole list to
        # --help; every one it names must be one the program takes.
        _, help_text, _ = run([self.path("usr/bin/brantisel"), "--help"], env=self.no_desktop())
        listed = set(help_text.split("one of:", 1)[1].split("PM_TRACE", 1)[0].split())
        self.assertIn("1208", listed)
        paragraph = out.split("\nENVIRONMENT\n", 1)[1].split("PM_TRACE", 1)[0]
        # man hyphenates and fills; join the words again.
        paragraph = " ".join(re.sub("\u2010\\s*\n\\s*", "", paragraph).split())
        self.assertIn("brantisel --help", paragraph)
        named = set(re.findall(r"\b\d{3,5}\b", paragraph.replace("ISO 8859", "")))
        self.assertTrue(named)
        self.assertLessEqual(named, listed)

    def no_desktop(self):
        return {k: v for k, v in os.environ.items()
                if k not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM")}

    def test_unpacked_program_answers_without_a_desktop(self):
        program = self.path("usr/bin/brantisel")
        # env -u, as a user without a desktop runs it.
        rc, out, err = run(["env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", program, "--version"])
        self.assertEqual((rc, out, err), (0, "Brantisel %s\n" % self.version, ""))
        rc, out, err = run(["env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", program, "--help"])
        self.assertEqual((rc, err), (0, ""))
        self.assertTrue(out.startswith("Usage: brantisel"), out)
        self.assertIn("man brantisel", out)


if __name__ == "__main__":
    unittest.main(verbosity=2)
