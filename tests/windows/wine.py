"""Windows programs under Wine, seen and driven from outside through the test driver
(driver.exe): the windows, their controls and texts, and SendInput for the mouse and keys.

The prefix is WINEPREFIX as the test run made it (tools/test-windows); each test gives its own
programs to one wineserver, which the run keeps up."""

import contextlib
import functools
import json
import os
import re
import select
import signal
import subprocess
import sys
import tempfile
import time
import unittest

WINE = os.environ.get("SAISEI_WINE", "/usr/lib/wine/wine64")
DEADLINE = 30.0

VK_RETURN, VK_ESCAPE, VK_TAB, VK_CONTROL, VK_MENU = 0x0D, 0x1B, 0x09, 0x11, 0x12
VK_PRIOR, VK_NEXT, VK_END, VK_HOME = 0x21, 0x22, 0x23, 0x24
VK_LEFT, VK_UP, VK_RIGHT, VK_DOWN = 0x25, 0x26, 0x27, 0x28
VK_F4 = 0x73

WS_CAPTION, WS_SYSMENU, WS_THICKFRAME = 0x00C00000, 0x00080000, 0x00040000
WS_MINIMIZEBOX, WS_MAXIMIZEBOX, WS_HSCROLL, WS_VSCROLL = 0x00020000, 0x00010000, 0x00100000, 0x00200000
TBS_AUTOTICKS, TBS_VERT, TBS_TOP, TBS_NOTICKS, TBS_ENABLESELRANGE, TBS_FIXEDLENGTH = 0x1, 0x2, 0x4, 0x10, 0x20, 0x40


def wait_for(what, probe, timeout=DEADLINE, every=0.05):
    end = time.monotonic() + timeout
    while True:
        value = probe()
        if value:
            return value
        if time.monotonic() >= end:
            raise AssertionError(f"timed out after {timeout:.0f} s waiting for {what}")
        time.sleep(every)


@functools.cache
def version():
    """The version of the Wine that runs the tests, as numbers: (8, 0) for "wine-8.0 (Debian
    8.0~repack-4)". What the tests know of one Wine release's own faults is keyed to it."""
    text = subprocess.run([WINE, "--version"], capture_output=True, text=True, timeout=30, check=True).stdout
    m = re.match(r"wine-(\d+)\.(\d+)", text.strip())
    if not m:
        raise AssertionError(f"no version in {text!r}")
    return int(m.group(1)), int(m.group(2))


def expected_failure_under(*releases):
    """unittest.expectedFailure where the Wine that runs the tests is one of these releases (by
    major version), where a fault of that Wine's own is known to make the test fail; under any
    other Wine the test must pass."""
    return unittest.expectedFailure if version()[0] in releases else (lambda test: test)


def backtraces(pid):
    """The call stacks of a program's threads, its first (which runs its window) first, as Wine's
    debugger (winedbg, attached for the moment and detached again) gives them."""
    done = subprocess.run([WINE, "winedbg", str(pid)], input="bt all\ndetach\nquit\n", capture_output=True,
                          text=True, errors="replace", timeout=60, env=environment())
    sections = re.split(r"^Backtracing for thread ", done.stdout, flags=re.M)
    return [t for t in sections[1:] if re.match(rf"[0-9a-f]+ in process 0*{pid:x} ", t)]


def environment(**extra):
    env = dict(os.environ, WINEDEBUG=os.environ.get("WINEDEBUG", "-all"))
    env.update(extra)
    return env


def z_path(path):
    """A Linux path as Windows programs under Wine reach it: through drive Z:."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


class Driver:
    """driver.exe, one command a line, one JSON answer a line, every answer awaited with a bound."""

    def __init__(self, exe):
        self.process = subprocess.Popen([WINE, exe], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        env=environment(), start_new_session=True)
        self.buffer = b""
        self.ask("top", timeout=60)  # the first answer waits for the driver to be up

    def ask(self, command, timeout=10.0):
        self.process.stdin.write(command.encode() + b"\n")
        self.process.stdin.flush()
        end = time.monotonic() + timeout
        while b"\n" not in self.buffer:
            left = end - time.monotonic()
            if left <= 0 or not select.select([self.process.stdout], [], [], left)[0]:
                raise AssertionError(f"the driver did not answer {command!r} within {timeout:.0f} s")
            chunk = os.read(self.process.stdout.fileno(), 65536)
            if not chunk:
                raise AssertionError(f"the driver ended on {command!r}")
            self.buffer += chunk
        line, self.buffer = self.buffer.split(b"\n", 1)
        answer = json.loads(line)
        if isinstance(answer, dict) and "error" in answer:
            raise AssertionError(answer["error"])
        return answer

    def close(self):
        if self.process.poll() is None:
            try:
                self.process.stdin.write(b"quit\n")
                self.process.stdin.close()
                self.process.wait(timeout=10)
            except (OSError, subprocess.TimeoutExpired):
                os.killpg(self.process.pid, signal.SIGKILL)
                self.process.wait()

    # What is on the screen.
    def top(self):
        return self.ask("top")

    def window(self, hwnd):
        return self.ask(f"window {hwnd}")

    def children(self, hwnd):
        return self.ask(f"children {hwnd}")

    def font(self, hwnd):
        return self.ask(f"font {hwnd}")

    def alive(self, hwnd):
        return self.ask(f"alive {hwnd}")

    def named(self, title, pid=None):
        return next((w for w in self.top() if w["text"] == title and (pid is None or w["pid"] == pid)), None)

    # Input, as a person gives it.
    def click(self, x, y):
        self.ask(f"click {int(x)} {int(y)}")

    def click_on(self, control):
        left, top, right, bottom = control["rect"]
        self.click((left + right) // 2, (top + bottom) // 2)

    def move(self, x, y):
        self.ask(f"move {int(x)} {int(y)}")

    def down(self):
        self.ask("down")

    def up(self):
        self.ask("up")

    def key(self, *vks):
        self.ask("key " + " ".join(map(str, vks)))

    def chord(self, *vks):
        self.ask("chord " + " ".join(map(str, vks)))

    def type(self, text):
        self.ask("type " + text)

    def foreground(self, hwnd):
        return self.ask(f"foreground {hwnd}")

    def close_window(self, hwnd):
        return self.ask(f"close {hwnd}")


def start(exe, *args, cwd=None, **env):
    """Starts a program under Wine. With SAISEI_WINE_LOG set to a folder, what Wine says about it
    goes to a file there (set WINEDEBUG too, for example to err+all,+seh)."""
    log = subprocess.DEVNULL
    if os.environ.get("SAISEI_WINE_LOG"):
        log = open(os.path.join(os.environ["SAISEI_WINE_LOG"], f"{os.path.basename(exe)}-{time.time():.3f}.log"), "wb")
    try:
        return subprocess.Popen([WINE, exe, *args], env=environment(**env), cwd=cwd, start_new_session=True,
                                stdout=subprocess.DEVNULL, stderr=log)
    finally:
        if log is not subprocess.DEVNULL:
            log.close()


def end(process, timeout=10):
    """Ends a program the test started, whatever state it is in."""
    if process.poll() is None:
        os.killpg(process.pid, signal.SIGKILL)
    try:
        process.wait(timeout=timeout)
    except subprocess.TimeoutExpired:
        pass


@contextlib.contextmanager
def sound_server():
    """A PulseAudio of the test's own, with a sink that plays into nothing; gives the environment
    that sends a program's sound there. Without one, Wine's framework renders no sound at all."""
    with tempfile.TemporaryDirectory() as folder:
        with open(os.path.join(folder, "log"), "wb") as log:
            server = subprocess.Popen(
                ["pulseaudio", "--daemonize=no", "--exit-idle-time=-1", "--disallow-exit", "-n", "--use-pid-file=no",
                 "--system=no", "-L", "module-null-sink", "-L",
                 f"module-native-protocol-unix auth-anonymous=1 socket={folder}/native"],
                env=dict(os.environ, XDG_RUNTIME_DIR=folder, HOME=folder, PULSE_STATE_PATH=folder),
                stdout=log, stderr=log, start_new_session=True)
        try:
            wait_for("the sound server", lambda: os.path.exists(os.path.join(folder, "native")), timeout=10)
            yield {"PULSE_SERVER": f"unix:{folder}/native"}
        finally:
            end(server)


def dialog_name_field(driver, dialog):
    """The file name field of a common file dialog: the edit control the dialog gives the
    keyboard to, inside the combo box of control id 0x47c (cmb13) where there is one."""
    controls = driver.children(dialog["hwnd"])
    combo = {c["hwnd"] for c in controls if c["id"] == 0x47C}
    edits = [c for c in controls if c["class"] == "Edit" and c["visible"]]
    return next((e for e in edits if e["parent"] in combo or e["id"] == 0x47C), edits[0] if edits else None)


class Player:
    """saisei.exe, started under Wine, seen through the driver."""

    BUTTONS = ("開く", "再生", "一時停止", "停止")

    def __init__(self, driver, exe, show=None, **env):
        """show: a show state (SW_...) for the start-up information, as a shortcut set to run
        maximized or minimized gives it; the driver then starts the program."""
        self.driver = driver
        self.launched = None
        if show is None:
            self.process = start(exe, **env)
        else:
            self.process = None
            self.launched = driver.ask(f"launch {show} {z_path(exe)}")
            assert self.launched, "the program did not start"
        form = wait_for("the main window", lambda: self.find_form())
        self.hwnd = form["hwnd"]
        self.pid = form["pid"]

    def find_form(self):
        return next((w for w in self.driver.top() if w["class"] != "#32770" and w["text"] == "Form1"), None)

    def window(self):
        return self.driver.window(self.hwnd)

    def controls(self):
        return self.driver.children(self.hwnd)

    def state(self):
        """What a person sees in the window: caption, labels, seek bar."""
        controls = self.controls()
        bar = next(c for c in controls if c["class"] == "msctls_trackbar32")
        labels = [c["text"] for c in controls if c["class"] == "Static"]
        return {"caption": self.window()["text"], "labels": labels,
                "bar": {k: bar[k] for k in ("pos", "min", "max")}}

    def time_text(self):
        return self.state()["labels"][1]

    def bar(self):
        return next(c for c in self.controls() if c["class"] == "msctls_trackbar32")

    def button(self, text):
        return next(c for c in self.controls() if c["class"] == "Button" and c["text"] == text)

    def own_windows(self):
        return [w for w in self.driver.top() if w["pid"] == self.pid]

    def video_window(self):
        return next((w for w in self.driver.top() if w["text"] == "ActiveMovie Window"), None)

    def front(self):
        """The form uncovered, on top and active. The framework's video window opens over it
        (there is no window manager to place it), so it is moved aside first, as a person would
        drag it away."""
        video = self.video_window()
        form = self.window()["rect"]
        if video and video["rect"][0] < form[2] and video["rect"][1] < form[3]:
            self.driver.ask(f"place {video['hwnd']} {form[2] + 20} 0")
        self.driver.foreground(self.hwnd)
        wait_for("the form in front", lambda: self.window()["foreground"] == self.hwnd, timeout=5)

    def press(self, text):
        if not self.running():
            raise AssertionError(f"the program has ended (exit code {self.exit_code()})")
        self.front()
        self.driver.click_on(self.button(text))

    def dialog(self, timeout=DEADLINE):
        def shown():
            if not self.running():
                raise AssertionError(f"the program ended while the dialog was awaited (exit code {self.exit_code()})")
            return next((w for w in self.driver.top() if w["class"] == "#32770" and w["pid"] == self.pid and w["text"]),
                        None)
        try:
            return wait_for("the file dialog", shown, timeout=timeout)
        except AssertionError:
            print("windows on the screen:", [(w["class"], w["text"], w["pid"]) for w in self.driver.top()],
                  file=sys.stderr)
            raise

    def no_dialog(self):
        return wait_for("the dialog to close", lambda: not any(
            w["class"] == "#32770" for w in self.own_windows()))

    def choose(self, linux_path):
        """開く, then the path typed into the dialog's name field as Z:\\..., then Return."""
        self.press("開く")
        dialog = self.dialog()
        field = dialog_name_field(self.driver, dialog)
        name = z_path(linux_path) if linux_path.startswith("/") else linux_path
        self.driver.chord(VK_CONTROL, ord("A"))
        self.driver.type(name)
        wait_for("the typed name", lambda: self.text_of(field["hwnd"], dialog) == name, timeout=10)
        self.driver.key(VK_RETURN)
        return dialog

    def text_of(self, hwnd, parent):
        return next((c["text"] for c in self.driver.children(parent["hwnd"]) if c["hwnd"] == hwnd), None)

    def close(self):
        self.driver.close_window(self.hwnd)
        if self.process is None:
            return self.driver.ask(f"exitcode {self.launched} {int(DEADLINE * 1000)}", timeout=DEADLINE + 5)
        return self.process.wait(timeout=DEADLINE)

    def exit_code(self):
        if self.process is None:
            return self.driver.ask(f"exitcode {self.launched} 0")
        return self.process.poll()

    def running(self):
        if self.process is None:
            return self.driver.ask(f"exitcode {self.launched} 0") is None
        return self.process.poll() is None

    def end(self):
        if self.process is not None:
            end(self.process)
        elif self.running() and self.driver.alive(self.hwnd):
            self.close()
