"""Runs the real mirvo-image under WebKitWebDriver for the window tests.

Every process a test starts is ended by its own id, every driver call has a timeout, and each
test works in a temporary folder of its own (data folder, home, XDG folders).
"""

import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

from gi.repository import GLib  # noqa: F401  (for D-Bus values)
from selenium import webdriver
from selenium.webdriver.remote.remote_connection import RemoteConnection
from selenium.webdriver.webkitgtk.options import Options

DRIVER = shutil.which("WebKitWebDriver") or "/usr/bin/WebKitWebDriver"
# A driver call that takes longer than this has hung (a program that refuses automation makes
# the session request hang for a minute and more).
CALL_TIMEOUT_S = 20
BROWSER_NAME = "mirvo-image"


class Failure(AssertionError):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def log(message):
    print(message, flush=True)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_until(predicate, timeout_s, step_s=0.05):
    """Calls `predicate` until it answers something true or the time is up; gives its answer."""
    end = time.monotonic() + timeout_s
    while True:
        value = predicate()
        if value or time.monotonic() >= end:
            return value
        time.sleep(step_s)


def viewable_windows(name="Mirvo Image", min_width=500):
    """How many windows of that name, at least `min_width` wide, the X server shows (the main
    window and its dialogs, not the small helper windows of GTK and the tray fallback)."""
    tree = subprocess.run(["xwininfo", "-root", "-tree"], capture_output=True, text=True,
                          timeout=5).stdout
    pattern = r'^\s*(0x[0-9a-f]+) "' + re.escape(name) + r'".*?(\d+)x(\d+)[+-]'
    count = 0
    for m in re.finditer(pattern, tree, re.M):
        if int(m.group(2)) < min_width:
            continue
        info = subprocess.run(["xwininfo", "-id", m.group(1)], capture_output=True, text=True,
                              timeout=5).stdout
        if "IsViewable" in info:
            count += 1
    return count


def window_viewable(name="Mirvo Image", min_width=500):
    """Whether the main window (a window of that name, big enough) is on screen."""
    return viewable_windows(name, min_width) > 0


def start_window_manager(env):
    """Starts openbox and waits until it manages the screen (it announces itself on the root
    window); minimizing and maximizing need a window manager, which Xvfb lacks."""
    wm = subprocess.Popen(["openbox", "--sm-disable"], env=env, stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL)

    def announced():
        out = subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], capture_output=True,
                             text=True, timeout=5).stdout
        return "window id" in out

    if not wait_until(announced, 10):
        end_process(wm.pid)
        raise Failure("the window manager did not start")
    return wm


def children_of(pid):
    """The ids of the direct children of a process (from /proc)."""
    found = []
    try:
        for task in os.listdir(f"/proc/{pid}/task"):
            with open(f"/proc/{pid}/task/{task}/children") as f:
                found += [int(x) for x in f.read().split()]
    except OSError:
        pass
    return found


def descendants_of(pid):
    out = []
    todo = [pid]
    while todo:
        for child in children_of(todo.pop()):
            out.append(child)
            todo.append(child)
    return out


def end_process(pid, grace_s=3.0):
    """Ends one process by its id: TERM, then KILL after the grace time. Reaps our children."""
    try:
        os.kill(pid, signal.SIGTERM)
    except ProcessLookupError:
        return
    end = time.monotonic() + grace_s
    while time.monotonic() < end:
        try:
            done, _ = os.waitpid(pid, os.WNOHANG)
            if done == pid:
                return
        except ChildProcessError:
            # Not our child: it is gone when its /proc entry is.
            if not os.path.exists(f"/proc/{pid}"):
                return
        time.sleep(0.05)
    try:
        os.kill(pid, signal.SIGKILL)
        os.waitpid(pid, 0)
    except (ProcessLookupError, ChildProcessError):
        pass


def end_tree(pid):
    """Ends a program we started and the helper processes it started (WebKit's web and network
    processes), each by its id, children first."""
    for child in reversed(descendants_of(pid)):
        end_process(child)
    end_process(pid)


class Sandbox:
    """A temporary folder with the program's data folder and an environment that points every
    per-user folder into it."""

    def __init__(self, name, keep_dir):
        self.root = tempfile.mkdtemp(prefix=f"mirvo-window-{name}-")
        self.data = os.path.join(self.root, "data")
        self.keep_dir = keep_dir
        os.makedirs(self.keep_dir, exist_ok=True)
        self.env = dict(os.environ)
        self.env.update({
            "APP_DATA_DIR": self.data,
            "MIRVO_IMAGE_TEST": "1",
            "HOME": os.path.join(self.root, "home"),
            "XDG_CONFIG_HOME": os.path.join(self.root, "config"),
            "XDG_CACHE_HOME": os.path.join(self.root, "cache"),
            "XDG_DATA_HOME": os.path.join(self.root, "share"),
            "XDG_RUNTIME_DIR": os.path.join(self.root, "run"),
            "NO_AT_BRIDGE": "1",
        })
        for key in ("HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME"):
            os.makedirs(self.env[key], exist_ok=True)
        os.makedirs(self.env["XDG_RUNTIME_DIR"], mode=0o700, exist_ok=True)

    def write_settings(self, record):
        os.makedirs(self.data, exist_ok=True)
        with open(os.path.join(self.data, "settings.json"), "w") as f:
            json.dump(record, f)

    def log_text(self):
        try:
            with open(os.path.join(self.data, "logs", "app.log"), encoding="utf-8") as f:
                return f.read()
        except OSError:
            return ""

    def close(self):
        log_path = os.path.join(self.data, "logs", "app.log")
        if os.path.exists(log_path):
            shutil.copy(log_path, os.path.join(self.keep_dir, "app.log"))
        shutil.rmtree(self.root, ignore_errors=True)


class Session:
    """WebKitWebDriver, started by us, and one session whose browser is the real program."""

    def __init__(self, sandbox, program, args=()):
        self.sandbox = sandbox
        self.port = free_port()
        self.driver_log = open(os.path.join(sandbox.keep_dir, "driver.log"), "w")
        self.driver_proc = subprocess.Popen(
            [DRIVER, f"--port={self.port}", "--host=127.0.0.1"], env=sandbox.env,
            stdout=self.driver_log, stderr=subprocess.STDOUT)
        self.started = time.monotonic()
        self.driver = None
        self.program_pid = None
        ok = wait_until(self._driver_listens, 10)
        check(ok, "WebKitWebDriver did not start listening")
        RemoteConnection.set_timeout(CALL_TIMEOUT_S)
        options = Options()
        options.binary_location = program
        for a in args:
            options.add_argument(a)
        options.set_capability("browserName", BROWSER_NAME)
        self.driver = webdriver.Remote(command_executor=f"http://127.0.0.1:{self.port}",
                                       options=options)
        self.driver.set_script_timeout(CALL_TIMEOUT_S)
        self.driver.set_page_load_timeout(CALL_TIMEOUT_S)
        self.program_pid = wait_until(lambda: (children_of(self.driver_proc.pid) or [None])[0], 5)
        check(self.program_pid, "the program started by the driver was not found")

    def _driver_listens(self):
        try:
            with socket.create_connection(("127.0.0.1", self.port), timeout=0.2):
                return True
        except OSError:
            return False

    def run(self, script, *args):
        """Runs a script function body in the page and gives its value."""
        return self.driver.execute_script(script, *args)

    def call(self, cmd, args=None):
        """One command through the page's bridge: {"ok": value} or {"error": text}; bytes come
        back as {"ok": {"bytes": n}} with the buffer kept in window.__lastBytes."""
        return self.driver.execute_async_script(
            """
            const [cmd, args, done] = arguments;
            window.__shell.invoke(cmd, args).then(
              (v) => {
                if (v instanceof ArrayBuffer) { window.__lastBytes = v; done({ok: {bytes: v.byteLength}}); }
                else done({ok: v});
              },
              (e) => done({error: String(e)}));
            """, cmd, args if args is not None else {})

    def shell_op(self, op):
        return self.driver.execute_async_script(
            """
            const [op, done] = arguments;
            window.__shell.call(op).then((v) => done({ok: v}), (e) => done({error: String(e)}));
            """, op)

    def visibility(self):
        return self.run("return document.visibilityState;")

    def close(self):
        pids = []
        if self.program_pid:
            pids = [self.program_pid] + descendants_of(self.program_pid)
        if self.driver is not None:
            try:
                self.driver.quit()
            except Exception as e:  # the session may be gone with the program
                log(f"note: ending the session: {e}")
        for pid in reversed(pids):
            if os.path.exists(f"/proc/{pid}"):
                end_process(pid)
        end_process(self.driver_proc.pid)
        self.driver_log.close()


def run_cases(cases, argv):
    """Runs the named case of `cases` (argv[1]); prints one closing line; exit code 0 or 1."""
    name = argv[1] if len(argv) > 1 else ""
    if name not in cases:
        print(f"unknown case {name!r}; cases: {', '.join(cases)}")
        return 2
    try:
        cases[name]()
    except Failure as e:
        print(f"FAILED {name}: {e}", flush=True)
        print("0 passed, 1 failed")
        return 1
    print(f"passed {name}")
    print("1 passed, 0 failed")
    return 0


def program_path():
    path = os.environ.get("MIRVO_IMAGE_BIN")
    if not path or not os.access(path, os.X_OK):
        print("MIRVO_IMAGE_BIN must name the built mirvo-image", file=sys.stderr)
        sys.exit(2)
    return path


def output_dir(case):
    base = os.environ.get("MIRVO_WINDOW_OUT") or tempfile.gettempdir()
    path = os.path.join(base, case)
    os.makedirs(path, exist_ok=True)
    return path
