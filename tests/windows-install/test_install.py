#!/usr/bin/env python3
"""saisei's Windows downloads as a user meets them, under Wine in a fresh prefix of this test's
own: the installer run silently, what it leaves on the machine (files, the Start-menu shortcut,
the entry in the list of installed programs), the installed program started and a file opened
with it, the silent uninstall and that nothing stays behind; then the portable zip unpacked and
its program started.

    test_install.py SETUP.exe PORTABLE.zip

Needs an X display (tools/test-windows-install gives one). The windows are read and driven
from outside through the Windows test driver (SAISEI_DRIVER, tests/windows/driver.cpp)."""

import os
import pathlib
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import unittest
import zipfile

SOURCE = pathlib.Path(__file__).resolve().parent.parent.parent
sys.path.insert(0, str(SOURCE / "tests" / "windows"))
import wine  # noqa: E402  (the driver's client, shared with the program's own Windows tests)

WINE = os.environ.get("SAISEI_WINE", "/usr/lib/wine/wine64")
WINESERVER = os.environ.get("SAISEI_WINESERVER", str(pathlib.Path(WINE).with_name("wineserver")))
UNINSTALL_KEY = r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\saisei"
INSTALL_DIR = r"C:\Program Files\saisei"
SHORTCUT = "再生.lnk"
VERSION = "1.0.0.0"


def run(args, timeout, check=True, **env):
    """A Windows program to its end, with a bound, and the time it took. Its output goes to
    files, not pipes: a wineserver that the program starts keeps a pipe open after the
    program has ended."""
    started = time.monotonic()
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        done = subprocess.run([WINE, *args], env=wine.environment(**env), stdin=subprocess.DEVNULL,
                              stdout=out, stderr=err, timeout=timeout)
        out.seek(0)
        err.seek(0)
        done.stdout, done.stderr = out.read(), err.read()
    if check and done.returncode != 0:
        raise AssertionError(f"{args} ended with {done.returncode}: {done.stderr.decode(errors='replace')}")
    return done, time.monotonic() - started


def wait_for_prefix(timeout=60):
    """Until every program of the prefix has ended (the wineserver goes when the last one does)."""
    subprocess.run([WINESERVER, "-w"], env=wine.environment(), timeout=timeout, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def registry(key, view):
    """The values of a key in the 32- or 64-bit view, or None when there is no such key. reg
    writes in the console's code page; a Japanese locale makes that 932, which holds every
    character the installer writes."""
    done, _ = run(["reg", "query", key, f"/reg:{view}"], timeout=60, check=False, LC_ALL="ja_JP.UTF-8")
    if done.returncode != 0:
        return None
    values = {}
    for line in done.stdout.decode("cp932").splitlines():
        parts = line.strip().split("    ")
        if len(parts) == 3 and parts[1].startswith("REG_"):
            name, kind, data = parts
            values[name] = int(data, 16) if kind == "REG_DWORD" else data
    return values


def shell_link(path):
    """What a .lnk file points at: the target's local path, the working folder, the arguments
    and the icon, read from the Shell Link format's header, link info and string data."""
    data = path.read_bytes()
    header_size, = struct.unpack_from("<I", data, 0)
    flags, = struct.unpack_from("<I", data, 20)
    icon_index, = struct.unpack_from("<i", data, 56)
    at = header_size
    if flags & 0x1:  # an ID list
        at += 2 + struct.unpack_from("<H", data, at)[0]
    target = None
    if flags & 0x2:  # link info
        size, info_header, info_flags, _, base, _, suffix = struct.unpack_from("<7I", data, at)
        if info_flags & 0x1:
            if info_header >= 0x24:
                base_w, suffix_w = struct.unpack_from("<2I", data, at + 28)
                target = utf16z(data, at + base_w) + utf16z(data, at + suffix_w)
            else:
                target = asciiz(data, at + base) + asciiz(data, at + suffix)
        at += size
    strings = {}
    wide = bool(flags & 0x80)
    for bit, name in ((0x4, "name"), (0x8, "relative"), (0x10, "folder"), (0x20, "arguments"), (0x40, "icon")):
        if flags & bit:
            count, = struct.unpack_from("<H", data, at)
            at += 2
            length = count * (2 if wide else 1)
            # Wine counts the terminating null in the length; Windows does not write one.
            strings[name] = data[at:at + length].decode("utf-16-le" if wide else "latin-1").rstrip("\0")
            at += length
    return {"target": target, "icon_index": icon_index, **strings}


def asciiz(data, at):
    return data[at:data.index(b"\0", at)].decode("latin-1")


def utf16z(data, at):
    end = at
    while data[end:end + 2] != b"\0\0":
        end += 2
    return data[at:end].decode("utf-16-le")


def make_clip(path):
    """A short H.264/AAC MP4, as the platform's media framework under Wine renders it."""
    if path.exists():
        return
    path.parent.mkdir(parents=True, exist_ok=True)
    partial = path.with_suffix(".part")
    subprocess.run(["gst-launch-1.0", "-q", "-e",
                    "videotestsrc", "num-buffers=60", "!", "video/x-raw,width=320,height=240,framerate=30/1", "!",
                    "x264enc", "!", "h264parse", "!", "mp4mux", "name=mux", "!", "filesink", f"location={partial}",
                    "audiotestsrc", "num-buffers=90", "!", "audio/x-raw,rate=44100,channels=2", "!",
                    "avenc_aac", "!", "aacparse", "!", "mux."],
                   check=True, timeout=120, stdout=subprocess.DEVNULL)
    partial.replace(path)


class WindowsInstall(unittest.TestCase):
    """One fresh prefix for the whole run: each step leaves the machine as the next one finds it."""

    @classmethod
    def setUpClass(cls):
        cls.setup_exe = pathlib.Path(sys.argv[1]).resolve()
        cls.portable = pathlib.Path(sys.argv[2]).resolve()
        cls.scratch = pathlib.Path(tempfile.mkdtemp(prefix="saisei-install-"))
        cls.addClassCleanup(shutil.rmtree, cls.scratch, ignore_errors=True)
        cls.prefix = cls.scratch / "prefix"
        # Programs started here see this prefix alone. No Mono or Gecko (Wine would offer to
        # download them), and no menu entries in the desktop's own menus for the shortcut.
        os.environ.update(WINEPREFIX=str(cls.prefix), WINEDEBUG="-all",
                          WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d",
                          XDG_DATA_HOME=str(cls.scratch / "data"), XDG_CONFIG_HOME=str(cls.scratch / "config"))
        media = pathlib.Path(os.environ.get("SAISEI_TEST_MEDIA_DIR", cls.scratch / "media"))
        cls.clip = media / "install-clip.mp4"
        make_clip(cls.clip)
        # Whatever is left of the prefix's programs goes with it.
        cls.addClassCleanup(subprocess.run, [WINESERVER, "-k"], env=wine.environment(), timeout=30, check=False)
        started = time.monotonic()
        run(["wineboot", "-i"], timeout=180)
        wait_for_prefix()
        print(f"fresh prefix in {time.monotonic() - started:.1f} s", file=sys.stderr)
        cls.drive_c = cls.prefix / "drive_c"
        cls.folder = cls.drive_c / "Program Files" / "saisei"
        cls.shortcut = cls.drive_c / "ProgramData" / "Microsoft" / "Windows" / "Start Menu" / "Programs" / SHORTCUT
        cls.driver_exe = os.environ.get("SAISEI_DRIVER", str(SOURCE / "build-windows" / "tests" / "windows" /
                                                             "driver.exe"))

    def test_install_use_and_uninstall(self):
        with self.subTest("the installer's pages, in Japanese, cancelled"):
            self.check_pages()
        with self.subTest("silent install"):
            took = self.install_silently()
            print(f"silent install in {took:.1f} s", file=sys.stderr)
            self.check_installed()
        with self.subTest("installed again over itself"):
            self.install_silently()
            self.check_installed()
        with self.subTest("the Start-menu shortcut starts the program"):
            self.start_through_shortcut()
        with self.subTest("the installed program opens a file and ends on close"):
            self.use_program(INSTALL_DIR + r"\saisei.exe", open_file=True)
        with self.subTest("silent uninstall"):
            # The uninstaller copies itself to the temporary folder, starts the copy and returns
            # at once; the copy removes the folder. Its end is the end of the prefix's programs.
            started = time.monotonic()
            run([INSTALL_DIR + r"\uninstall.exe", "/S"], timeout=60)
            wait_for_prefix()
            print(f"silent uninstall in {time.monotonic() - started:.1f} s", file=sys.stderr)
            self.check_removed()
        with self.subTest("the portable zip"):
            self.check_portable()

    def install_silently(self):
        try:
            return run([str(self.setup_exe), "/S"], timeout=120)[1]
        except subprocess.TimeoutExpired:
            # Whatever it shows in place of ending: a question or an error box.
            driver = wine.Driver(self.driver_exe)
            try:
                shown = [(w["class"], w["text"]) for w in driver.top()]
            finally:
                driver.close()
                driver.process.stdout.close()
            raise AssertionError(f"the silent install did not end; on the screen: {shown}") from None

    def check_pages(self):
        """The installer run as a user double-clicks it: its first page in Japanese; cancelled
        and confirmed, it ends having installed nothing."""
        setup = subprocess.Popen([WINE, str(self.setup_exe)], env=wine.environment(), cwd=self.scratch,
                                 start_new_session=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        driver = wine.Driver(self.driver_exe)
        try:
            page = wine.wait_for("the installer's window", lambda: next(
                (w for w in driver.top() if w["class"] == "#32770" and "セットアップ" in w["text"]), None),
                timeout=60)
            self.assertEqual(page["text"], "再生 (saisei) セットアップ")
            texts = {c["text"] for c in driver.children(page["hwnd"]) if c["visible"]}
            self.assertIn("次へ(&N) >", texts)
            self.assertIn("再生 (saisei) セットアップへようこそ", texts)
            cancel = next(c for c in driver.children(page["hwnd"]) if c["text"] == "キャンセル")
            driver.click_on(cancel)
            question = wine.wait_for("the question whether to stop", lambda: next(
                (w for w in driver.top() if w["pid"] == page["pid"] and w["hwnd"] != page["hwnd"]), None))
            driver.foreground(question["hwnd"])
            driver.key(wine.VK_RETURN)  # its default answer: yes, stop
            setup.wait(timeout=30)
        finally:
            wine.end(setup)
            driver.close()
            driver.process.stdout.close()
        self.assertFalse(self.folder.exists())
        self.assertIsNone(registry(UNINSTALL_KEY, 64))

    def check_installed(self):
        exe = self.folder / "saisei.exe"
        self.assertEqual(sorted(p.name for p in self.folder.iterdir()), ["saisei.exe", "uninstall.exe"])
        self.assertFalse((self.drive_c / "Program Files (x86)" / "saisei").exists(), "a 64-bit program")
        with zipfile.ZipFile(self.portable) as archive:
            self.assertEqual(exe.read_bytes(), archive.read("saisei.exe"), "the installer and the zip hold one program")

        # In the all-users Start menu, not the installing user's own.
        self.assertTrue(self.shortcut.is_file(), self.shortcut)
        own_menus = (self.drive_c / "users").glob(f"*/AppData/Roaming/Microsoft/Windows/Start Menu/**/{SHORTCUT}")
        self.assertEqual(list(own_menus), [])
        link = shell_link(self.shortcut)
        self.assertEqual(link["target"].lower(), (INSTALL_DIR + r"\saisei.exe").lower(), link)
        self.assertEqual(link["icon"].lower(), (INSTALL_DIR + r"\saisei.exe").lower(), link)
        self.assertEqual(link["icon_index"], 0, link)
        self.assertEqual(link.get("folder", "").lower(), INSTALL_DIR.lower(), link)
        self.assertEqual(link.get("arguments", ""), "", link)

        values = registry(UNINSTALL_KEY, 64)
        self.assertIsNotNone(values, "no Uninstall entry in the 64-bit registry")
        self.assertIsNone(registry(UNINSTALL_KEY, 32), "the Uninstall entry belongs in the 64-bit registry only")
        self.assertIn("saisei", values["DisplayName"])
        self.assertEqual(values["DisplayVersion"], VERSION)
        self.assertEqual(values["DisplayIcon"], f'"{INSTALL_DIR}\\saisei.exe",0')
        self.assertEqual(values["UninstallString"], f'"{INSTALL_DIR}\\uninstall.exe"')
        self.assertEqual(values["QuietUninstallString"], f'"{INSTALL_DIR}\\uninstall.exe" /S')
        self.assertEqual((values["NoModify"], values["NoRepair"]), (1, 1))
        kib = sum(p.stat().st_size for p in self.folder.iterdir()) // 1024
        self.assertLessEqual(abs(values["EstimatedSize"] - kib), 1,
                             f"EstimatedSize {values['EstimatedSize']} KiB, folder {kib} KiB")

    def check_removed(self):
        self.assertFalse(self.folder.exists(), list(self.folder.iterdir()) if self.folder.exists() else None)
        self.assertFalse(self.shortcut.exists())
        self.assertEqual(list(self.drive_c.glob(f"**/{SHORTCUT}")), [])
        self.assertIsNone(registry(UNINSTALL_KEY, 64))
        self.assertIsNone(registry(UNINSTALL_KEY, 32))

    def check_portable(self):
        unpacked = self.scratch / "portable"
        with zipfile.ZipFile(self.portable) as archive:
            self.assertEqual(sorted(archive.namelist()), ["README.txt", "saisei.exe"])
            archive.extractall(unpacked)
        readme = (unpacked / "README.txt").read_bytes()
        self.assertTrue(readme.startswith(b"\xef\xbb\xbf"), "README.txt: UTF-8 with a byte order mark")
        self.assertEqual(readme.count(b"\n"), readme.count(b"\r\n"), "README.txt: CRLF line ends only")
        text = readme.decode("utf-8")
        self.assertIn("再生", text)
        self.assertIn("portable", text)
        self.assertIn(VERSION, text)
        self.assertNotIn("@", text)
        self.use_program(wine.z_path(unpacked / "saisei.exe"), open_file=False)

    def start_through_shortcut(self):
        """As a click on the Start-menu entry does: the shell opens the link. Wine's start gives
        no handle of the program it starts that way, so its end is the end of the prefix's
        programs once the window is closed."""
        shortcut = r"C:\ProgramData\Microsoft\Windows\Start Menu\Programs" + "\\" + SHORTCUT
        run(["start", shortcut], timeout=60)
        driver = wine.Driver(self.driver_exe)
        try:
            form = wine.wait_for("the window Form1", lambda: driver.named("Form1"), timeout=60)
            driver.close_window(form["hwnd"])
        finally:
            driver.close()
            driver.process.stdout.close()
        wait_for_prefix()

    def use_program(self, exe, open_file):
        """Starts the program, waits for its window, opens the clip through the common file
        dialog if asked, closes the window and waits for the process to end."""
        program = subprocess.Popen([WINE, exe], env=wine.environment(), cwd=self.scratch, start_new_session=True,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        driver = wine.Driver(self.driver_exe)
        try:
            form = wine.wait_for("the window Form1", lambda: driver.named("Form1"), timeout=60)
            if open_file:
                self.open_clip(driver, form)
            driver.close_window(form["hwnd"])
            program.wait(timeout=30)
            self.assertEqual(program.returncode, 0)
        finally:
            wine.end(program)
            driver.close()
            driver.process.stdout.close()

    def open_clip(self, driver, form):
        controls = driver.children(form["hwnd"])
        button = next(c for c in controls if c["class"].lower() == "button" and c["text"] == "開く")
        driver.click_on(button)
        dialog = wine.wait_for("the file dialog",
                               lambda: next((w for w in driver.top() if w["pid"] == form["pid"] and
                                             w["class"] == "#32770"), None))
        field = wine.wait_for("the dialog's name field", lambda: wine.dialog_name_field(driver, dialog))
        driver.click_on(field)
        driver.type(wine.z_path(self.clip))
        driver.key(wine.VK_RETURN)
        wine.wait_for("the clip's name in the caption",
                      lambda: driver.window(form["hwnd"])["text"] == self.clip.name, timeout=60)
        wine.wait_for("the frame size", lambda: "320×240" in {c["text"] for c in driver.children(form["hwnd"])})


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
