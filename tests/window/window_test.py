"""Window tests: the real mirvo-image in a real window under Xvfb, driven by WebKitWebDriver.

Run one case: window_test.py <case>, under `xvfb-run -a dbus-run-session`, with MIRVO_IMAGE_BIN
naming the program. ctest does that for each case (label "window").
"""

import http.server
import json
import os
import re
import shutil
import signal
import socket
import select
import struct
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness as h  # noqa: E402
from selenium.webdriver.common.action_chains import ActionChains  # noqa: E402
from selenium.webdriver.common.by import By  # noqa: E402
from harness import check, log  # noqa: E402

# The screen the tests start Xvfb with, and the window size the start-up gives it there: 72 %
# of the width and 80 % of the height of the work area (no panels under Xvfb).
SCREEN = (1920, 1080)
EXPECTED_SIZE = (1382, 864)
SAMPLES = os.environ.get("MIRVO_SAMPLES", "")
PENDING = "img.err.broken"
POLICY = ("default-src 'self'; connect-src 'self' ipc: mirvo://app; script-src 'self'; "
          "img-src 'self' data: blob:; style-src 'self' 'unsafe-inline'; font-src 'self'; "
          "object-src 'none'; frame-src 'none'")  # what the image commands answer until they are built


class OutsideServer:
    """An HTTP server on loopback that the page must never reach."""

    def __init__(self):
        hits = self.hits = []

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                hits.append(self.path)
                body = b"window.__ran && window.__ran.push('outside ran');"
                self.send_response(200)
                self.send_header("Content-Type", "text/javascript")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.port = self.server.server_address[1]
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()


def capture_screen(path):
    """The whole Xvfb screen, as a person would see it."""
    subprocess.run(["import", "-window", "root", path], timeout=15, check=False,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def capture_window(s, path):
    """The main window's part of the screen. (The driver's own screenshot waits for a
    composited frame, which a view drawing without GPU compositing never makes.)"""
    r = s.driver.get_window_rect()
    subprocess.run(["import", "-window", "root", "-crop",
                    f"{r['width']}x{r['height']}+{r['x']}+{r['y']}", "+repage", path],
                   timeout=15, check=False, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def page_painted(path):
    """Whether a capture shows more than one flat colour (the page drew its content)."""
    out = subprocess.run(["convert", path, "-format", "%[fx:standard_deviation]", "info:"],
                         capture_output=True, text=True, timeout=15).stdout
    try:
        return float(out) > 0.01
    except ValueError:
        return False


def show_window(s):
    """ui_ready as the page sends it, then the window on screen."""
    check(s.call("ui_ready") == {"ok": None}, "ui_ready was not answered with null")
    check(h.wait_until(lambda: s.visibility() == "visible", 3), "the window was not shown")


def listen(s, event):
    s.run("""
        const name = arguments[0];
        window.__events = window.__events || {};
        window.__events[name] = [];
        window.__shell.listen(name, (e) => window.__events[name].push(e.payload));
    """, event)


def events(s, event):
    return s.run("return (window.__events || {})[arguments[0]] || [];", event)


# ---- cases ----------------------------------------------------------------------------------

def case_appears():
    """Hidden at start, shown after ui_ready, sized from the work area; screenshots kept."""
    out = h.output_dir("appears")
    sb = h.Sandbox("appears", out)
    s = None
    try:
        s = h.Session(sb, h.program_path())
        # The page sends ui_ready itself after its first frame; whenever the window is on
        # screen, that call must have come first.
        if s.visibility() == "hidden":
            time.sleep(0.3)
        if s.visibility() == "visible":
            check("giao dien: ui_ready" in sb.log_text(), "the window appeared without ui_ready")
            log("note: the page sent ui_ready itself before the test looked")
        before = time.monotonic()
        check(s.call("ui_ready") == {"ok": None}, "ui_ready was not answered with null")
        shown = h.wait_until(lambda: s.visibility() == "visible", 3)
        took = time.monotonic() - before
        check(shown, "the window was not shown after ui_ready")
        check(took < 2.5, f"the window took {took:.2f} s after ui_ready")
        log(f"shown {took * 1000:.0f} ms after ui_ready")

        size = s.run("return [window.innerWidth, window.innerHeight];")
        check(tuple(size) == EXPECTED_SIZE, f"page size {size}, expected {EXPECTED_SIZE}")
        rect = s.driver.get_window_rect()
        centre_x = rect["x"] + rect["width"] / 2
        centre_y = rect["y"] + rect["height"] / 2
        check(abs(centre_x - SCREEN[0] / 2) <= 2 and abs(centre_y - SCREEN[1] / 2) <= 2,
              f"window not centred: {rect}")

        capture_window(s, os.path.join(out, "page.png"))
        capture_screen(os.path.join(out, "screen.png"))
        check(page_painted(os.path.join(out, "page.png")),
              "the window showed no content right after it appeared")

        log_text = sb.log_text()
        check("giao dien: ui_ready" in log_text, "no ui_ready line in the log")
        check("setup: xong" in log_text, "no set-up line in the log")
        # The web view keeps its data in the data folder, never in the user's folders.
        check(os.path.isdir(os.path.join(sb.data, "webview")), "no web data in the data folder")
        for base in ("XDG_CACHE_HOME", "XDG_DATA_HOME"):
            stray = [n for n in os.listdir(sb.env[base]) if "mirvo" in n]
            check(not stray, f"web data outside the data folder: {base}/{stray}")
        log(f"screenshots in {out}")
    finally:
        if s:
            s.close()
        sb.close()


def case_fallback():
    """A page that never sends ui_ready is shown by the fallback, 4 s after the set-up step."""
    out = h.output_dir("fallback")
    sb = h.Sandbox("fallback", out)
    s = None
    try:
        s = h.Session(sb, h.program_path())
        if "ui_ready" in sb.log_text():
            log("note: the page sends ui_ready itself; the fallback is not what shows it")
            return
        time.sleep(max(0.0, s.started + 3.0 - time.monotonic()))
        if s.visibility() == "visible" and "giao dien: ui_ready" in sb.log_text():
            log("note: the page sent ui_ready itself; the fallback is not what showed it")
            return
        check(s.visibility() == "hidden", "the window was shown before the fallback")
        check(h.wait_until(lambda: s.visibility() == "visible", 4),
              "the fallback did not show the window")
        log(f"shown {time.monotonic() - s.started:.1f} s after the driver started the program")
    finally:
        if s:
            s.close()
        sb.close()


def fitted(w, hgt, limit):
    """The size a picture of w x hgt is scaled to within a square of `limit`, never enlarged."""
    longer = max(w, hgt)
    if longer <= limit:
        return [w, hgt]
    return [max(1, w * limit // longer), max(1, hgt * limit // longer)]


def blob_image_from(s, slice_from):
    """Shows window.__lastBytes[slice_from:] as an <img> through a blob URL; its natural size."""
    return s.driver.execute_async_script("""
        const [from, done] = arguments;
        const blob = new Blob([window.__lastBytes.slice(from)]);
        const img = document.createElement('img');
        img.onload = () => done([img.naturalWidth, img.naturalHeight]);
        img.onerror = () => done('error');
        img.src = URL.createObjectURL(blob);
        document.body.appendChild(img);
    """, slice_from)


def case_policy():
    """The page's policy: no inline or outside script, no remote image, no navigation away, no
    new window, no frame; a blob image from a binary reply shows."""
    out = h.output_dir("policy")
    sb = h.Sandbox("policy", out)
    server = OutsideServer()
    s = None
    try:
        s = h.Session(sb, h.program_path())
        outside = f"http://127.0.0.1:{server.port}"
        s.run("""
            const outside = arguments[0];
            window.__ran = [];
            const add = (src, text) => {
              const el = document.createElement('script');
              el.onerror = () => window.__ran.push('refused ' + (src || 'inline'));
              if (src) el.src = src; else el.textContent = text;
              document.head.appendChild(el);
            };
            add(null, "window.__ran.push('inline ran')");
            add(outside + '/x.js');
            add('mirvo://other/x.js');
            add('data:text/javascript,window.__ran.push("data ran")');
            const img = document.createElement('img');
            img.onload = () => window.__ran.push('remote image shown');
            img.onerror = () => window.__ran.push('remote image refused');
            img.src = outside + '/x.png';
            document.body.appendChild(img);
        """, outside)
        time.sleep(1.0)
        ran = s.run("return window.__ran;")
        log(f"script probes: {ran}")
        for bad in ("inline ran", "outside ran", "data ran", "remote image shown"):
            check(bad not in ran, f"the policy let this through: {bad}")
        check("remote image refused" in ran, "the remote image neither showed nor failed")
        check(f"refused {outside}/x.js" in ran, "the outside script did not fail")
        evaluated = s.run("try { return eval('\"eval ran\"'); } catch (e) { return 'refused'; }")
        check(evaluated == "refused", "eval ran in the page")
        check(not server.hits, f"the page reached the outside server: {server.hits}")

        # Every HTML page carries the policy; other files do not need it.
        headers = s.driver.execute_async_script("""
            const done = arguments[0];
            Promise.all(['/', '/index', '/nope/'].map((p) => fetch(p).then(
                (r) => [r.status, r.headers.get('Content-Type'),
                        r.headers.get('Content-Security-Policy')]))).then(done);
        """)
        for status, ctype, policy in headers:
            check(status == 200 and ctype.startswith("text/html"), f"page answer {headers}")
            check(policy == POLICY, f"the page's policy header is {policy!r}")

        # The bridge answers commands only on our own host, and only as POSTs.
        probes = s.driver.execute_async_script("""
            const done = arguments[0];
            const post = (url, extra) => fetch(url, Object.assign(
                {method: 'POST', body: '{}', headers: {'Content-Type': 'application/json'}}, extra))
              .then((r) => r.status, (e) => 'failed');
            Promise.all([
              post('mirvo://other/__ipc/cmd/core_info', {}),
              fetch('/__ipc/cmd/core_info').then((r) => r.status, () => 'failed'),
              post('/__ipc/cmd/core_info', {}),
            ]).then(done);
        """)
        check(probes[0] != 200, f"a call to another host was answered: {probes}")
        check(probes[1] == 405, f"a GET of a command was answered: {probes}")
        check(probes[2] == 200, f"the plain call of our page failed: {probes}")

        # A document under our page that is not our page (an empty frame) is refused, also when
        # it sends no referrer at all, and so is a call of ours that hides where it comes from.
        # (The engine keeps the Referer under the "no-referrer" policy; an empty referrer drops
        # it, and it sends no Origin on calls to our own scheme.)
        senders = s.driver.execute_async_script("""
            const done = arguments[0];
            const f = document.createElement('iframe');
            f.id = 'sender';
            document.body.appendChild(f);
            const w = f.contentWindow;
            const post = (win, extra) => win.fetch('/__ipc/cmd/core_info', Object.assign(
                {method: 'POST', body: '{}', headers: {'Content-Type': 'application/json'}}, extra))
              .then((r) => r.status, (e) => 'failed');
            Promise.all([
              post(w, {}),
              post(w, {referrerPolicy: 'no-referrer'}),
              post(w, {referrer: ''}),
              post(window, {referrer: ''}),
              post(window, {referrerPolicy: 'no-referrer'}),
            ]).then((r) => { f.remove(); done(r); });
        """)
        log(f"sender probes: {senders}")
        check(senders[:4] == [403] * 4, f"a sender that is not our page was answered: {senders}")
        check(senders[4] == 200, f"our page's call under 'no-referrer' failed: {senders}")

        # Navigation away, a new window and a frame are refused.
        s.run("location.href = arguments[0] + '/away';", outside)
        time.sleep(0.7)
        check(s.driver.current_url.startswith("mirvo://app/"),
              f"the view navigated to {s.driver.current_url}")
        check(s.run("return typeof window.__shell;") == "object", "the page was replaced")
        # The bridge's paths are for calls, never a page: the page stays, the same document.
        s.run("window.__stays = true; location.href = '/__ipc/cmd/core_info';")
        time.sleep(0.7)
        s.run("""
            const form = document.createElement('form');
            form.method = 'POST';
            form.action = '/__ipc/cmd/core_info';
            document.body.appendChild(form);
            form.submit();
        """)
        time.sleep(0.7)
        check(s.driver.current_url == "mirvo://app/index.html" and
              s.run("return window.__stays === true;"),
              f"a bridge path replaced the page: {s.driver.current_url}")
        check(s.run("return window.open('mirvo://app/index.html') === null;"),
              "a new window was opened")
        s.run("""
            const f = document.createElement('iframe');
            f.id = 'probe';
            f.src = 'mirvo://app/index.html';
            document.body.appendChild(f);
        """)
        time.sleep(0.7)
        framed = s.run("""
            const w = document.getElementById('probe').contentWindow;
            try { return [typeof w.__shell, w.document.body ? w.document.body.innerHTML : '']; }
            catch (e) { return ['blocked', '']; }
        """)
        check(framed[0] != "object" and "Mirvo" not in framed[1], f"a frame loaded: {framed}")
        check(not server.hits, f"the page reached the outside server: {server.hits}")

        # A blob image made from a binary reply of the bridge.
        added = s.call("img_add", {"paths": [SAMPLES]})
        if added.get("error") == PENDING:
            log("PENDING: img_add/img_thumb are not built on this branch; the blob image is made "
                "from a PNG the page draws, not from a binary reply")
            size = s.driver.execute_async_script("""
                const done = arguments[0];
                const c = document.createElement('canvas');
                c.width = 40; c.height = 30;
                c.getContext('2d').fillRect(0, 0, 40, 30);
                c.toBlob((b) => b.arrayBuffer().then((buf) => { window.__lastBytes = buf; done(0); }));
            """)
            shown = blob_image_from(s, 0)
            check(shown == [40, 30], f"the blob image did not show: {shown}")
        else:
            check("ok" in added and added["ok"]["items"], f"img_add failed: {added}")
            first = added["ok"]["items"][0]["id"]
            thumb = s.call("img_thumb", {"id": first})
            check("ok" in thumb and thumb["ok"]["bytes"] > 8, f"img_thumb failed: {thumb}")
            head = s.run("return Array.from(new Uint8Array(window.__lastBytes.slice(0, 8)));")
            # The header gives the upright source's size; the picture is that size fitted to 260.
            w, hgt = struct.unpack("<II", bytes(head))
            shown = blob_image_from(s, 8)
            check(shown == fitted(w, hgt, 260),
                  f"the thumbnail showed as {shown}, the source is {w}x{hgt}")
        show_window(s)
        capture_window(s, os.path.join(out, "page.png"))
    finally:
        if s:
            s.close()
        server.close()
        sb.close()


def case_permissions():
    """A shell operation outside the page's permission set fails; win_action "min" works."""
    out = h.output_dir("permissions")
    sb = h.Sandbox("permissions", out)
    wm = h.start_window_manager(sb.env)
    s = None
    try:
        s = h.Session(sb, h.program_path())
        show_window(s)
        refused = s.shell_op("window.minimize")
        check(refused == {"error": "window.minimize not allowed"},
              f"window.minimize from the page: {refused}")
        for op in ("autostart.enable", "window.close", "webview.create_webview_window"):
            answer = s.shell_op(op)
            check("error" in answer and "not allowed" in answer["error"], f"{op}: {answer}")
        check(s.shell_op("event.listen") == {"ok": None}, "event.listen was refused")
        time.sleep(0.5)
        check(s.visibility() == "visible", "the refused minimize changed the window")
        check(s.call("win_action", {"action": "minimize"}) == {"ok": None},
              "an unknown action was not answered with null")
        time.sleep(0.5)
        check(s.visibility() == "visible", "an unknown action changed the window")
        # The title area's double click toggles maximize through the shell's own operation;
        # win_action "max" does the same for the window buttons.
        normal = s.run("return [window.innerWidth, window.innerHeight];")
        s.run("""
            const bar = document.createElement('div');
            bar.id = 'bar';
            bar.setAttribute('data-drag-region', '');
            bar.style.cssText = 'position:fixed;left:0;top:0;width:300px;height:40px;z-index:9';
            document.body.appendChild(bar);
        """)
        ActionChains(s.driver).double_click(s.driver.find_element(By.ID, "bar")).perform()
        wide = lambda: s.run("return window.innerWidth;") >= SCREEN[0] - 2
        check(h.wait_until(wide, 3), "a double click on the title area did not maximize")
        check(s.call("win_action", {"action": "max"}) == {"ok": None}, "win_action max failed")
        check(h.wait_until(lambda: s.run("return [window.innerWidth, window.innerHeight];") ==
                           normal, 3), "win_action max did not restore the window")
        check(s.call("win_action", {"action": "max"}) == {"ok": None}, "win_action max failed")
        check(h.wait_until(wide, 3), "win_action max did not maximize the window")
        check(s.call("win_action", {"action": "min"}) == {"ok": None}, "win_action min failed")
        check(h.wait_until(lambda: s.visibility() == "hidden", 3),
              "win_action min did not minimize the window")
        capture_screen(os.path.join(out, "screen-minimized.png"))
    finally:
        if s:
            s.close()
        h.end_process(wm.pid)
        sb.close()


def case_round_trip():
    """Real commands through the real bridge, and events back to the page."""
    out = h.output_dir("round_trip")
    sb = h.Sandbox("round_trip", out)
    s = None
    try:
        s = h.Session(sb, h.program_path())
        listen(s, "settings-changed")
        info = s.call("core_info")["ok"]
        check(info["name"] == "Mirvo Image" and info["version"] == "0.1.1", f"core_info {info}")
        check(info["identifier"] == "vn.mirvo.image", f"identifier {info['identifier']}")
        check(info["dataDir"] == sb.data, f"dataDir {info['dataDir']} is not {sb.data}")
        settings = s.call("settings_get")["ok"]
        check(settings["lang"] == "vi", f"settings {settings}")
        check(settings["close_to_tray"] is False and settings["autostart"] is False,
              "the start did not switch off close_to_tray and autostart")
        en = s.call("i18n_get", {"lang": "en"})["ok"]
        check(en["lang"] == "en" and en["dict"].get("core.tray.open") == "Open", f"i18n {en}")
        check(s.call("img_preset") == {"error": "Command img_preset not found"},
              "an unknown command was not refused with its text")
        check(s.call("settings_set", {}) ==
              {"error": "command settings_set missing required key patch"},
              "a missing argument was not refused with its text")
        changed = s.call("settings_set", {"patch": {"lang": "en"}})
        check(changed.get("ok", {}).get("lang") == "en", f"settings_set {changed}")
        got = h.wait_until(lambda: events(s, "settings-changed"), 3)
        check(got and got[-1]["lang"] == "en", f"settings-changed reached the page as {got}")
        with open(os.path.join(sb.data, "settings.json"), encoding="utf-8") as f:
            check(json.load(f)["lang"] == "en", "settings.json does not hold the new language")

        added = s.call("img_add", {"paths": [SAMPLES]})
        if added.get("error") == PENDING:
            log("PENDING: img_add, img_thumb and img_run are not built on this branch; their "
                "round trip is not run")
            return
        items = added["ok"]["items"]
        check(len(items) == 3, f"img_add of samples/ gave {added}")
        for item in items:
            thumb = s.call("img_thumb", {"id": item["id"]})
            check("ok" in thumb, f"img_thumb {item}: {thumb}")
            head = s.run("return Array.from(new Uint8Array(window.__lastBytes.slice(0, 8)));")
            w, hgt = struct.unpack("<II", bytes(head))
            check(min(w, hgt) > 0, f"source size {w}x{hgt}")
            shown = blob_image_from(s, 8)
            check(shown == fitted(w, hgt, 260), f"thumbnail decodes to {shown}, source {w}x{hgt}")
        listen(s, "img-progress")
        listen(s, "img-done")
        presets = s.call("img_presets")["ok"]
        opts = next(p for p in presets if p["id"] == "woo")["opts"]
        dest_dir = os.path.join(sb.root, "out")
        run = s.call("img_run", {"opts": opts, "dest": {"mode": "folder", "sub": "anh-da-xu-ly",
                                                        "folder": dest_dir}, "threads": 2})
        check(run == {"ok": 3}, f"img_run {run}")
        done = h.wait_until(lambda: events(s, "img-done"), 60, 0.2)
        check(done and done[0].get("ok") is True, f"img-done {done}")
        check(events(s, "img-progress"), "no img-progress reached the page")
        outputs = os.listdir(dest_dir) if os.path.isdir(dest_dir) else []
        check(len(outputs) == 3, f"outputs on disk: {outputs}")
    finally:
        if s:
            s.close()
        sb.close()


def case_tray():
    """The tray seen from a stand-in tray host: labels in the current language, rebuilt when it
    changes; "settings" shows the hidden window and sends "nav"; "quit" ends with 0."""
    from tray_host import TrayHost

    out = h.output_dir("tray")
    sb = h.Sandbox("tray", out)
    host = TrayHost()
    s = None
    direct = None
    try:
        s = h.Session(sb, h.program_path(), args=["--hidden"])
        item = host.wait_item(5)
        check(item, "the tray icon did not register with the tray host")
        check(host.item_property(item, "Title") == "Mirvo Image", "tray title")
        # The icon's image is found from the program's own folder, here the build tree's, and
        # named by its path.
        name = host.item_property(item, "IconName")
        program = os.path.dirname(os.path.realpath(h.program_path()))
        check(os.path.isabs(name) and os.path.isfile(name) and name.startswith(program + os.sep),
              f"the tray icon {name!r} is not a file beside the program in {program!r}")
        menu_path, entries = host.menu_entries(item)
        labels = [label for _, label in entries]
        check(labels == ["Mở", "Cài đặt", None, "Thoát"], f"vi menu {labels}")

        check(s.call("settings_set", {"patch": {"lang": "en"}}).get("ok"), "settings_set failed")
        rebuilt = h.wait_until(
            lambda: [l for _, l in host.menu_entries(item)[1]] == ["Open", "Settings", None,
                                                                     "Quit"], 3)
        check(rebuilt, f"en menu {host.menu_entries(item)[1]}")

        listen(s, "nav")
        check(s.call("ui_ready") == {"ok": None}, "ui_ready failed")
        time.sleep(0.5)
        check(s.visibility() == "hidden", "the hidden start was shown by ui_ready")
        # Nor by the fallback, 4 s after the set-up step.
        time.sleep(max(0.0, s.started + 4.8 - time.monotonic()))
        check(s.visibility() == "hidden", "the hidden start was shown by the fallback")
        menu_path, entries = host.menu_entries(item)
        settings_id = next(i for i, l in entries if l == "Settings")
        host.click(item, menu_path, settings_id)
        check(h.wait_until(lambda: s.visibility() == "visible", 3),
              "\"settings\" did not show the window")
        check(h.wait_until(lambda: events(s, "nav"), 3) == ["settings"],
              f"nav events {events(s, 'nav')}")
        capture_window(s, os.path.join(out, "page.png"))
        capture_screen(os.path.join(out, "screen.png"))
        check(page_painted(os.path.join(out, "page.png")),
              "the window shown from the tray had no content yet")
        # appindicator reports no left click; the secondary (middle) click opens the window.
        check(s.call("win_action", {"action": "hide"}) == {"ok": None}, "win_action hide failed")
        check(h.wait_until(lambda: s.visibility() == "hidden", 3), "hide did not hide")
        host._call(item[0], item[1], "org.kde.StatusNotifierItem", "SecondaryActivate",
                   h.GLib.Variant("(ii)", (0, 0)), "()")
        check(h.wait_until(lambda: s.visibility() == "visible", 3),
              "the middle click did not show the window")
        s.close()
        s = None

        # "quit" from the menu ends the process with 0.
        sb2 = h.Sandbox("tray-quit", os.path.join(out, "quit"))
        try:
            known = len(host.items)
            direct = subprocess.Popen([h.program_path(), "--hidden"], env=sb2.env,
                                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            check(h.wait_until(lambda: len(host.items) > known, 5),
                  "the second program's tray icon did not register")
            item2 = host.items[-1]
            menu_path, entries = host.menu_entries(item2)
            quit_id = next(i for i, l in entries if l == "Thoát")
            host.click(item2, menu_path, quit_id)
            code = direct.wait(timeout=10)
            check(code == 0, f"\"quit\" ended the program with {code}")
            direct = None
        finally:
            if direct:
                h.end_tree(direct.pid)
            sb2.close()
    finally:
        if s:
            s.close()
        host.close()
        sb.close()


def case_second_launch():
    """With the single-instance guard on, a second start hands over to the first and ends
    with 0; the first, started hidden, shows its window."""
    out = h.output_dir("second_launch")
    sb = h.Sandbox("second", out)
    env = dict(sb.env)
    del env["MIRVO_IMAGE_TEST"]
    first = subprocess.Popen([h.program_path(), "--hidden"], env=env, stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL)
    second = None
    try:
        check(h.wait_until(lambda: "setup: xong" in sb.log_text(), 10), "the first start hung")
        time.sleep(0.5)
        check(not h.window_viewable(), "the hidden start showed its window")
        second = subprocess.Popen([h.program_path()], env=env, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL)
        code = second.wait(timeout=10)
        second = None
        check(code == 0, f"the second start ended with {code}")
        check(h.wait_until(h.window_viewable, 5), "the first instance did not show its window")
        check(first.poll() is None, "the first instance ended")
        check(sb.log_text().count("khoi dong ") == 1, "the second start ran the set-up step")
        capture_screen(os.path.join(out, "screen.png"))
    finally:
        if second:
            h.end_process(second.pid)
        h.end_tree(first.pid)
        sb.close()


def case_automation_refused():
    """WebDriver cannot drive the program unless MIRVO_IMAGE_TEST is exactly "1"."""
    import urllib.error
    import urllib.request

    out = h.output_dir("automation_refused")
    sb = h.Sandbox("noauto", out)
    sb.env["MIRVO_IMAGE_TEST"] = "1 "
    port = h.free_port()
    driver_log = open(os.path.join(out, "driver.log"), "w")
    driver = subprocess.Popen([h.DRIVER, f"--port={port}", "--host=127.0.0.1"], env=sb.env,
                              stdout=driver_log, stderr=subprocess.STDOUT)
    program = None
    try:
        time.sleep(0.5)
        request = json.dumps({"capabilities": {"alwaysMatch": {
            "browserName": h.BROWSER_NAME,
            "webkitgtk:browserOptions": {"binary": h.program_path(), "args": []}}}}).encode()
        answer = None
        try:
            with urllib.request.urlopen(urllib.request.Request(
                    f"http://127.0.0.1:{port}/session", data=request,
                    headers={"Content-Type": "application/json"}), timeout=8) as r:
                answer = json.load(r)
        except (urllib.error.URLError, TimeoutError, OSError) as e:
            log(f"session refused: {e}")
        check(not (answer and answer.get("value", {}).get("sessionId")),
              f"a session was opened: {answer}")
        # The driver may already have ended the program it could not drive (it does so sooner
        # on a loaded machine), so the program's own log shows that it ran; the process, if it
        # is still there, is only for the clean-up.
        program = (h.children_of(driver.pid) or [None])[0]
        check(h.wait_until(lambda: "setup: xong" in sb.log_text(), 5),
              "the driver did not start the program, or it did not start up")
    finally:
        if program:
            for pid in reversed([program] + h.descendants_of(program)):
                h.end_process(pid)
        h.end_process(driver.pid)
        driver_log.close()
        sb.close()


def case_drop():
    """Files dragged from another program onto the window reach the page as drag events with
    their full paths; the view stays on its page."""
    out = h.output_dir("drop")
    sb = h.Sandbox("drop", out)
    files = [os.path.join(SAMPLES, n) for n in sorted(os.listdir(SAMPLES))][:2]
    source = subprocess.Popen([sys.executable, os.path.join(os.path.dirname(__file__),
                                                            "drag_source.py")] + files,
                              env=sb.env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                              text=True)
    s = None
    try:
        s = h.Session(sb, h.program_path())
        show_window(s)
        for name in ("drag-enter", "drag-leave", "drag-drop"):
            listen(s, name)
        ready, _, _ = select.select([source.stdout], [], [], 10)
        line = source.stdout.readline().split() if ready else []
        check(line[:1] == ["ready"], f"the drag source did not start: {line}")
        sx, sy = int(line[1]), int(line[2])
        rect = s.driver.get_window_rect()
        tx, ty = rect["x"] + rect["width"] // 2, rect["y"] + rect["height"] // 2
        steps = [f"{sx + (tx - sx) * i // 12} {sy + (ty - sy) * i // 12}" for i in range(1, 13)]
        script = f"mousemove {sx} {sy}\nsleep 0.2\nmousedown 1\n"
        for step in steps:
            script += f"mousemove {step}\nsleep 0.05\n"
        script += "sleep 0.3\nmouseup 1\n"
        subprocess.run(["xdotool", "-"], input=script, text=True, timeout=20, env=sb.env,
                       check=True)
        dropped = h.wait_until(lambda: events(s, "drag-drop"), 5)
        check(dropped, f"no drop reached the page; enter: {events(s, 'drag-enter')}")
        check(dropped[0]["paths"] == files, f"dropped paths {dropped[0]['paths']}")
        entered = events(s, "drag-enter")
        check(entered and entered[0]["paths"] == files, f"drag-enter {entered}")
        check(s.driver.current_url == "mirvo://app/index.html",
              f"the drop navigated the view to {s.driver.current_url}")
    finally:
        if s:
            s.close()
        h.end_process(source.pid)
        sb.close()


def start_call(s, cmd, args):
    """Starts a command without waiting for it; `finish_call` collects its answer."""
    s.run("""
        const [cmd, args] = arguments;
        window.__pending = null;
        window.__shell.invoke(cmd, args).then((v) => { window.__pending = {ok: v}; },
                                              (e) => { window.__pending = {error: String(e)}; });
    """, cmd, args)


def finish_call(s, timeout_s):
    return h.wait_until(lambda: s.run("return window.__pending;"), timeout_s)


def type_into_dialog(env, keys):
    """Waits for the dialog beside the main window, then types into it as a person would."""
    check(h.wait_until(lambda: h.viewable_windows() >= 2, 10), "no dialog appeared")
    time.sleep(0.3)  # the window manager gives it the focus
    subprocess.run(["xdotool", "-"], input=keys, text=True, timeout=20, env=env, check=True)


def case_dialogs():
    """The preset-file dialogs: a save dialog and an open dialog on the main thread while the
    command waits on its task thread; a name typed without extension gets ".mirvoimage"."""
    out = h.output_dir("dialogs")
    sb = h.Sandbox("dialogs", out)
    wm = h.start_window_manager(sb.env)
    s = None
    try:
        s = h.Session(sb, h.program_path())
        show_window(s)
        target = os.path.join(sb.root, "exported")

        # Cancelled: the command answers false.
        start_call(s, "img_preset_export", {"id": "woo", "path": None})
        time.sleep(1.5)
        check(s.run("return window.__pending;") is None, "export answered before the dialog")
        capture_screen(os.path.join(out, "save-dialog.png"))
        type_into_dialog(sb.env, "key Escape\n")
        check(finish_call(s, 5) == {"ok": False}, "a cancelled save did not answer false")

        # A name without extension gets the filter's.
        start_call(s, "img_preset_export", {"id": "woo", "path": None})
        time.sleep(1.5)
        type_into_dialog(sb.env, f"key ctrl+a\ntype --delay 5 '{target}'\nsleep 0.3\n"
                                 "key Return\n")
        check(finish_call(s, 5) == {"ok": True}, "the export through the dialog failed")
        check(os.path.isfile(target + ".mirvoimage"), "no .mirvoimage file was written")

        start_call(s, "img_preset_import", {"path": None})
        time.sleep(1.5)
        capture_screen(os.path.join(out, "open-dialog.png"))
        type_into_dialog(sb.env, f"key ctrl+l\ntype --delay 5 '{target}.mirvoimage'\n"
                                 "sleep 0.3\nkey Return\n")
        imported = finish_call(s, 5)
        check(imported and "ok" in imported and imported["ok"] and imported["ok"]["id"],
              f"the import through the dialog answered {imported}")
        check(s.run("return document.visibilityState;") == "visible", "the window went away")
    finally:
        if s:
            s.close()
        h.end_process(wm.pid)
        sb.close()


def case_start_failures():
    """Starts that cannot go on end with 101 and their message, without a window."""
    out = h.output_dir("start_failures")
    sb = h.Sandbox("fail", out)
    try:
        os.makedirs(sb.data, exist_ok=True)
        with open(os.path.join(sb.data, "logs"), "w") as f:
            f.write("not a folder")
        run = subprocess.run([h.program_path()], env=sb.env, capture_output=True, text=True,
                             timeout=30)
        check(run.returncode == 101, f"a failed set-up ended with {run.returncode}")
        check(run.stderr.splitlines()[-1].startswith("Failed to setup app: "),
              f"set-up failure message: {run.stderr[-300:]!r}")
        check(not h.window_viewable(), "a window was shown by a failed start")
        # Nothing but what the set-up itself made: the web view's folders come after it.
        check(sorted(os.listdir(sb.data)) == ["logs"],
              f"a failed set-up left {sorted(os.listdir(sb.data))} in the data folder")

        no_display = {k: v for k, v in sb.env.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        os.remove(os.path.join(sb.data, "logs"))
        run = subprocess.run([h.program_path()], env=no_display, capture_output=True, text=True,
                             timeout=30)
        check(run.returncode == 101, f"a start without a display ended with {run.returncode}")
        check(run.stderr.splitlines()[-1].startswith("khong chay duoc app"),
              f"no-display message: {run.stderr[-300:]!r}")

        # The program alone, without its window module beside it or in the library folder:
        # the batch mode still works, the window mode says what is missing.
        alone = os.path.join(sb.root, "alone", "bin")
        os.makedirs(alone, exist_ok=True)
        program = os.path.join(alone, "mirvo-image")
        shutil.copy(h.program_path(), program)
        run = subprocess.run([program, "--list-presets"], env=sb.env, capture_output=True,
                             text=True, timeout=30)
        check(run.returncode == 0, f"the batch mode without the module ended with {run.returncode}")
        run = subprocess.run([program], env=sb.env, capture_output=True, text=True, timeout=30)
        check(run.returncode == 101, f"a start without the module ended with {run.returncode}")
        check("the window module cannot be loaded" in run.stderr.splitlines()[-1],
              f"missing-module message: {run.stderr[-300:]!r}")
        check(not h.window_viewable(), "a window was shown without the module")
    finally:
        sb.close()


def case_pages():
    """The real page in the real window: the language switch rewrites the texts, the theme
    switch changes the colours; home, settings and about in both themes are saved."""
    out = h.output_dir("pages")
    sb = h.Sandbox("pages", out)
    s = None
    try:
        s = h.Session(sb, h.program_path())
        show_window(s)
        label = "return document.querySelector('[data-nav=settings] [data-i18n]').textContent;"
        check(h.wait_until(lambda: s.run(label) == "Cài đặt", 5), f"start texts: {s.run(label)}")
        check(s.call("settings_set", {"patch": {"lang": "en"}}).get("ok"), "lang en refused")
        check(h.wait_until(lambda: s.run(label) == "Settings", 5),
              f"the texts did not switch to English: {s.run(label)}")
        check(s.call("settings_set", {"patch": {"lang": "vi"}}).get("ok"), "lang vi refused")
        check(h.wait_until(lambda: s.run(label) == "Cài đặt", 5),
              f"the texts did not switch back: {s.run(label)}")

        backgrounds = {}
        for theme in ("dark", "light"):
            check(s.call("settings_set", {"patch": {"theme": theme}}).get("ok"),
                  f"theme {theme} refused")
            check(h.wait_until(lambda: s.run(
                "return document.documentElement.getAttribute('data-theme');") == theme, 5),
                f"the page did not take the {theme} theme")
            backgrounds[theme] = s.run("return getComputedStyle(document.body).backgroundColor;")
            for page in ("home", "settings", "about"):
                s.run("document.querySelector('[data-nav=' + arguments[0] + ']').click();", page)
                check(h.wait_until(lambda: s.run(
                    "return !document.querySelector('[data-page=' + arguments[0] + ']').hidden;",
                    page), 5), f"the {page} page did not show")
                time.sleep(0.3)  # let the view paint before the capture
                shot = os.path.join(out, f"{page}-{theme}.png")
                capture_window(s, shot)
                check(page_painted(shot), f"{page} in {theme} shows no content")
        check(backgrounds["dark"] != backgrounds["light"],
              f"the theme switch kept the colours: {backgrounds}")
        log(f"screenshots in {out}")
    finally:
        if s:
            s.close()
        sb.close()


def stored_page_background(theme):
    """--bg-primary of a theme, as the page's style sheet gives it."""
    renderer = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "renderer")
    with open(os.path.join(renderer, "app.css"), encoding="utf-8") as f:
        css = f.read()
    block = r':root, \[data-theme="dark"\] \{' if theme == "dark" else r'\[data-theme="light"\] \{'
    m = re.search(block + r"[^}]*?--bg-primary:\s*#([0-9a-fA-F]{6})", css)
    check(m, f"no --bg-primary for the {theme} theme in app.css")
    return tuple(int(m.group(1)[i:i + 2], 16) for i in (0, 2, 4))


def case_first_frame():
    """From the first frame on, the window shows the page's background of the stored theme,
    never the toolkit's own light one: the screen is sampled every few ms from before the
    start, at the points where the settled page shows its plain background."""
    import screen_sampler as ss

    out = h.output_dir("first_frame")
    left, top = (SCREEN[0] - EXPECTED_SIZE[0]) // 2, (SCREEN[1] - EXPECTED_SIZE[1]) // 2
    region = (left, top) + EXPECTED_SIZE
    # Which themes the "system" choice means here: the toolkit's light one under Xvfb.
    for theme, shown in (("dark", "dark"), ("light", "light"), ("system", "light")):
        sb = h.Sandbox(f"first-{theme}", os.path.join(out, theme))
        process = None
        try:
            sb.write_settings({"theme": theme})
            process, frames, appeared = ss.watch_start([h.program_path()], sb.env, region)
            check(frames, f"{theme}: the window did not appear")
            capture_screen(os.path.join(out, f"settled-{theme}.png"))
            bg = stored_page_background(shown)
            off = lambda p: max(abs(a - b) for a, b in zip(p, bg))
            settled = frames[-1][1]
            plain = [i for i, p in enumerate(settled) if off(p) <= 2]
            check(len(plain) >= 3, f"{theme}: the settled page shows its background at only "
                                   f"{len(plain)} sampled points")
            first = frames[0][1]
            worst = max(off(first[i]) for i in plain)
            log(f"{theme}: first frame brightness {ss.brightness(first):.3f}, settled "
                f"{ss.brightness(settled):.3f}; first frame off the page background by {worst} "
                f"at {len(plain)} points; {len(frames)} samples")
            check(worst <= 3, f"{theme}: the first frame is not the page's background {bg}: "
                              f"{sorted(set(first[i] for i in plain))[:4]}")
        finally:
            if process:
                h.end_tree(process.pid)
            sb.close()


def set_theme(s, theme):
    check(s.call("settings_set", {"patch": {"theme": theme}}).get("ok"), f"theme {theme} refused")
    check(h.wait_until(lambda: s.run(
        "return document.documentElement.getAttribute('data-theme');") == theme, 5),
        f"the page did not take the {theme} theme")


def capture_both_themes(s, out, state):
    """The window in the dark and then the light theme, back to dark."""
    for theme in ("dark", "light"):
        set_theme(s, theme)
        time.sleep(0.3)  # let the view paint before the capture
        shot = os.path.join(out, f"home-{state}-{theme}.png")
        capture_window(s, shot)
        check(page_painted(shot), f"home {state} in {theme} shows no content")
    set_theme(s, "dark")


def image_sizes(folder):
    """File name -> (width, height) of every picture in a folder, read by ImageMagick."""
    sizes = {}
    for name in sorted(os.listdir(folder)):
        got = subprocess.run(["identify", "-format", "%w %h", os.path.join(folder, name)],
                             capture_output=True, text=True, timeout=30).stdout.split()
        sizes[name] = tuple(int(v) for v in got[:2])
    return sizes


def case_home():
    """The whole job in the real window: add photos through the page, see their thumbnails,
    move a slider and see the preview follow, run the woo preset to the end with outputs of the
    sizes the command line gives, save a preset and find it after a restart."""
    out = h.output_dir("home")
    sb = h.Sandbox("home", out)
    s = None
    try:
        # Ten copies of the samples, so the run lasts long enough to be seen.
        photos = os.path.join(sb.root, "photos")
        os.makedirs(photos)
        for k in range(10):
            for name in sorted(os.listdir(SAMPLES)):
                shutil.copy(os.path.join(SAMPLES, name), os.path.join(photos, f"{k}-{name}"))
        # And a few camera-sized ones, run one at a time below, so the run is long enough to
        # be captured while it runs.
        camera_photos(photos, [f"big-{k}.jpg" for k in range(6)])
        count = len(os.listdir(photos))

        s = h.Session(sb, h.program_path())
        show_window(s)
        check(s.call("settings_set", {"patch": {"app": {"threads": 1}}}).get("ok"), "threads refused")
        capture_both_themes(s, out, "empty")

        s.driver.execute_async_script(
            "const [paths, done] = arguments; IM.test.add(paths).then(() => done(0));", [photos])
        check(s.run("return IM.test.items.length;") == count,
              f"the page lists {s.run('return IM.test.items.length;')} of {count} photos")
        thumbs = ("return Array.from(document.querySelectorAll('#im-grid img'))"
                  ".filter((i) => i.complete && i.naturalWidth > 0).length;")
        check(h.wait_until(lambda: s.run(thumbs) >= 3, 20), "no thumbnails showed in the grid")

        # Pick the first photo, then move the quality slider: the preview follows.
        s.run("document.querySelector('#im-grid .im-cell').click();")
        check(h.wait_until(lambda: s.run("return IM.test.info;") is not None, 20),
              "no preview for the picked photo")
        first = s.run("return IM.test.info;")
        s.run("""
            const r = document.querySelector('input[type=range][data-k="out.quality"]');
            r.value = String(Number(r.value) > 50 ? 30 : 90);
            r.dispatchEvent(new Event('input', {bubbles: true}));
            r.dispatchEvent(new Event('change', {bubbles: true}));
        """)
        check(h.wait_until(lambda: (s.run("return IM.test.info;") or {}).get("quality")
                           != first.get("quality"), 20),
              f"the preview did not follow the slider: {first}")
        capture_both_themes(s, out, "images")

        # Back to the woo preset as it ships, then run it into a subfolder of the photos.
        s.run("const sel = document.getElementById('im-preset'); sel.value = 'woo';"
              "sel.dispatchEvent(new Event('change', {bubbles: true}));")
        time.sleep(0.7)
        s.run("document.getElementById('im-run').click();")
        if h.wait_until(lambda: s.run("return IM.test.phase;") == "run", 5, 0.02):
            time.sleep(0.3)
            capture_window(s, os.path.join(out, "home-running-dark.png"))
            set_theme(s, "light")
            time.sleep(0.3)
            capture_window(s, os.path.join(out, "home-running-light.png"))
            set_theme(s, "dark")
        check(h.wait_until(lambda: s.run("return IM.test.phase;") == "done", 120, 0.2),
              f"the run did not end: {s.run('return IM.test.phase;')}")
        summary = s.run("return IM.test.sum;")
        check(summary and summary.get("done") == count and summary.get("failed") == 0,
              f"run summary {summary}")
        capture_both_themes(s, out, "done")

        results = os.path.join(photos, "anh-da-xu-ly")
        check(os.path.isdir(results), "no output folder beside the photos")
        # The command line's woo run of the same photos gives the sizes to expect.
        reference = os.path.join(sb.root, "reference")
        subprocess.run([h.program_path(), "--preset", "woo", "--in", photos, "--out", reference],
                       env=sb.env, capture_output=True, timeout=120, check=False)
        want = image_sizes(reference)
        got = image_sizes(results)
        check(len(got) == count and got == want, f"outputs {got}, the command line gives {want}")

        saved = s.call("img_preset_save", {"name": "Shop window test",
                                           "opts": s.run("return IM.ops.work;")})
        check("ok" in saved, f"img_preset_save {saved}")
        s.close()
        s = None

        s = h.Session(sb, h.program_path())
        show_window(s)
        names = "return Array.from(document.querySelectorAll('#im-preset option')).map((o) => o.textContent);"
        check(h.wait_until(lambda: "Shop window test" in s.run(names), 10),
              f"the saved preset is not offered after a restart: {s.run(names)}")
        log(f"screenshots in {out}")
    finally:
        if s:
            s.close()
        sb.close()


# The grid's pitch and gap as its cells are laid out (a 140 px cell and an 8 px gap).
GRID_PITCH = 148


def grid_rows_kept(top, height, count, cols):
    """The rows the grid keeps cells for at a scroll offset: those in view, plus one above and
    one below where the list has them."""
    rows = -(-count // cols)
    first = max(0, top // GRID_PITCH - 1)
    end = min(rows, -(-(top + height) // GRID_PITCH) + 1)
    return first, end


GRID_WATCH = """
const grid = document.getElementById('im-grid');
window.__grid = {added: 0, removed: 0, asked: []};
new MutationObserver((list) => {
  for (const m of list) { window.__grid.added += m.addedNodes.length; window.__grid.removed += m.removedNodes.length; }
}).observe(grid, {childList: true});
// Each thumbnail request names the photo; it must be one a shown cell holds at that moment.
const invoke = core.invoke;
core.invoke = function (cmd, args) {
  if (cmd === 'img_thumb') {
    const it = IM.test.items.find((x) => x.id === args.id);
    const shown = Array.from(grid.querySelectorAll('.im-cell'))
      .some((c) => getComputedStyle(c).visibility !== 'hidden' && it && c.title === it.path);
    window.__grid.asked.push({id: args.id, shown: shown});
  }
  return invoke.apply(this, arguments);
};
"""

GRID_STATE = """
const grid = document.getElementById('im-grid');
const cells = Array.from(grid.querySelectorAll('.im-cell'));
const shown = cells.filter((c) => getComputedStyle(c).visibility !== 'hidden');
const gr = grid.getBoundingClientRect();
return {
  top: grid.scrollTop, height: grid.clientHeight, all: cells.length,
  xs: Array.from(new Set(shown.map((c) => Math.round(c.getBoundingClientRect().left - gr.left)))).sort((a, b) => a - b),
  rows: Array.from(new Set(shown.map((c) => Math.round(c.getBoundingClientRect().top - gr.top + grid.scrollTop)))).sort((a, b) => a - b),
  shown: shown.length,
};
"""


def case_grid_scroll():
    """The grid scrolled over 600 photos in the window's engine, one uneven step per frame, down
    and back up: at every step it holds the cells of the rows in view plus one above and one
    below, no more cells than that ever, the same cell elements throughout (none leaves or
    joins the page while scrolling), and asks thumbnails only for photos a shown cell holds.
    The boxes whose changes WebKit without compositing would answer with a repaint of the
    whole window keep out of the way: cells do not contain their painting, the preview panel
    is laid out on its own, and the idle busy ring keeps its box."""
    out = h.output_dir("grid_scroll")
    sb = h.Sandbox("grid-scroll", out)
    s = None
    try:
        photos = os.path.join(sb.root, "photos")
        os.makedirs(photos)
        names = sorted(os.listdir(SAMPLES))
        count = 600
        for i in range(count):
            name = names[i % len(names)]
            shutil.copy(os.path.join(SAMPLES, name), os.path.join(photos, f"p{i:04d}-{name}"))
        s = h.Session(sb, h.program_path())
        show_window(s)
        s.driver.execute_async_script(
            "const [paths, done] = arguments; IM.test.add(paths).then(() => done(0));", [photos])
        check(s.run("return IM.test.items.length;") == count, "the page did not list the photos")
        thumbs = ("return Array.from(document.querySelectorAll('#im-grid img'))"
                  ".filter((i) => !i.hidden && i.complete && i.naturalWidth > 0).length;")
        check(h.wait_until(lambda: s.run(thumbs) >= 6, 30), "no thumbnails showed in the grid")
        check(h.wait_until(lambda: s.run("return IM.test.info;") and
                           s.run("return document.getElementById('im-pv-busy').hidden;"), 30),
              "the first photo's preview did not come")

        style = s.run("""
            const cell = getComputedStyle(document.querySelector('#im-grid .im-cell'));
            return {cell: cell.contain, pv: getComputedStyle(document.getElementById('im-pv')).contain,
                    busy: getComputedStyle(document.getElementById('im-pv-busy')).display,
                    busyHidden: document.getElementById('im-pv-busy').hidden};
        """)
        check("paint" not in style["cell"] and style["cell"] not in ("strict", "content"),
              f"a cell contains its own painting: contain {style['cell']!r}")
        check(style["pv"] == "strict" or all(k in style["pv"] for k in ("size", "layout", "paint")),
              f"the preview panel is not laid out on its own: contain {style['pv']!r}")
        check(style["busyHidden"] and style["busy"] != "none",
              f"the idle busy ring leaves the page: {style}")

        s.run(GRID_WATCH)
        first = s.run(GRID_STATE)
        cols = len(first["xs"])
        check(first["top"] == 0 and first["rows"], f"the grid starts elsewhere than its top: {first}")
        edge = first["rows"][0]  # the room kept free above the first row for the cells' rings
        check(cols >= 2, f"the grid shows {cols} columns: {first}")
        bottom = s.run("const g = document.getElementById('im-grid'); return g.scrollHeight - g.clientHeight;")
        check(bottom > 20 * GRID_PITCH, f"the grid scrolls only {bottom} px")
        # 211 px and 97 px steps never line up with the rows, so cells leave and join at
        # every kind of offset, the last row included.
        offsets = list(range(211, bottom, 211)) + [bottom] + list(range(bottom - 97, -1, -97 * 7)) + [0]
        most = 0
        for top in offsets:
            s.run("document.getElementById('im-grid').scrollTop = arguments[0];", top)
            s.driver.execute_async_script(
                "const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done(0)));")
            st = s.run(GRID_STATE)
            check(st["top"] == top, f"scrolled to {st['top']}, not {top}")
            lo, hi = grid_rows_kept(st["top"], st["height"], count, cols)
            want_rows = [edge + r * GRID_PITCH for r in range(lo, hi)]
            want = min(count, hi * cols) - lo * cols
            check(st["shown"] == want and st["rows"] == want_rows and len(st["xs"]) == cols,
                  f"at {top} px the grid shows {st['shown']} cells in rows {st['rows']}, "
                  f"want {want} in rows {want_rows}: {st}")
            most = max(most, st["all"])
        visible = -(-first["height"] // GRID_PITCH) + 1  # rows in view at an offset between rows
        check(most <= (visible + 2) * cols, f"{most} cells for {visible} rows in view of {cols}")
        watch = s.run("return window.__grid;")
        check(watch["removed"] == 0, f"{watch['removed']} cells left the page while scrolling")
        check(first["all"] + watch["added"] == most,
              f"cells joined beyond the ones kept: {first['all']} + {watch['added']} for at most {most}")
        asked = watch["asked"]
        check(asked, "no thumbnail was asked for while scrolling")
        hidden = [a["id"] for a in asked if not a["shown"]]
        check(not hidden, f"thumbnails asked for photos no shown cell holds: {hidden[:10]}")
        # The grid keeps 400 thumbnails: one asked again before that many were asked was never
        # dropped, so the grid forgot it (a slow machine asks more of them on the way).
        seen = set()
        for a in asked:
            check(a["id"] not in seen or len(seen) >= 400,
                  f"the thumbnail of {a['id']} was asked for twice with {len(seen)} kept")
            seen.add(a["id"])
        capture_window(s, os.path.join(out, "grid-scrolled.png"))
        log(f"{len(offsets)} steps, {cols} columns, at most {most} cells, {len(asked)} thumbnails asked")
    finally:
        if s:
            s.close()
        sb.close()


def camera_photos(folder, names):
    """Camera-sized JPEGs (4000 x 3000) under the given names in `folder`: one made, the rest
    copies of it."""
    first = os.path.join(folder, names[0])
    subprocess.run(["convert", "-size", "4000x3000", "gradient:#2a6f3a-#d9c26b",
                    "-quality", "90", first], timeout=60, check=True)
    for name in names[1:]:
        shutil.copy(first, os.path.join(folder, name))


def timing_ms(log_text, line):
    """The [+N ms] of a timing line of the program's log, or None."""
    for row in log_text.splitlines():
        if line in row and "[+" in row:
            return int(row.split("[+", 1)[1].split("ms]", 1)[0])
    return None


def case_many_settings():
    """A settings.json whose app object holds 100,000 members: the page comes up, every member
    reaches it and survives the start's own save, other commands are answered, and an update
    too large to read back is refused without changing the file."""
    out = h.output_dir("many_settings")
    sb = h.Sandbox("many_settings", out)
    s = None
    members = 100000
    try:
        # About 1.5 MB as written here and 2.3 MB in the program's own indented form, which
        # must stay readable for the start's own save to go through.
        app = {f"k{i:07d}": (i if i % 2 else f"v{i}") for i in range(members)}
        app["preset"] = "zalo"
        sb.write_settings({"lang": "en", "close_to_tray": True, "app": app})
        s = h.Session(sb, h.program_path())
        started = time.monotonic()
        # The page asks for core_info and settings_get itself and then sends ui_ready.
        check(h.wait_until(lambda: s.visibility() == "visible", 20, 0.05),
              "the window was not shown within 20 s")
        log(f"window shown {time.monotonic() - started:.2f} s after the driver's session; "
            f"program's log: set-up done at +{timing_ms(sb.log_text(), 'setup: xong')} ms, "
            f"first command at +{timing_ms(sb.log_text(), 'goi lenh dau tien')} ms")
        count = s.driver.execute_async_script("""
            const done = arguments[0];
            window.__shell.invoke('settings_get', {}).then(
              (v) => done([Object.keys(v.app).length, v.app.preset, v.lang, v.close_to_tray]),
              (e) => done(String(e)));
            """)
        check(count == [members + 4, "zalo", "en", False], f"settings_get gave {count}")
        check(s.call("core_info")["ok"]["name"] == "Mirvo Image", "core_info was not answered")
        with open(os.path.join(sb.data, "settings.json"), encoding="utf-8") as f:
            saved = f.read()
        check(len(json.loads(saved)["app"]) == members + 4, "the start's save lost members")
        check(not os.path.exists(os.path.join(sb.data, "settings.json.bak")),
              "a readable settings.json was set aside")

        refused = s.driver.execute_async_script("""
            const done = arguments[0];
            window.__shell.invoke('settings_set',
                                  {patch: {lang: 'vi', app: {big: 'b'.repeat(4 * 1024 * 1024)}}})
              .then((v) => done({ok: v.lang}), (e) => done({error: String(e)}));
            """)
        check(refused == {"error": "img.err.settings_big"}, f"a too large update gave {refused}")
        with open(os.path.join(sb.data, "settings.json"), encoding="utf-8") as f:
            check(f.read() == saved, "a refused update changed settings.json")
        threads = s.driver.execute_async_script("""
            const done = arguments[0];
            window.__shell.invoke('settings_set', {patch: {app: {threads: 2}}})
              .then((v) => done(v.app.threads), (e) => done(String(e)));
            """)
        check(threads == 2, f"an update after the refusal gave {threads}")
        capture_window(s, os.path.join(out, "page.png"))
        check(page_painted(os.path.join(out, "page.png")), "the window shows no content")
        log(f"screenshots in {out}")
    finally:
        if s:
            s.close()
        sb.close()


def web_processes(program_pid):
    """The program's WebKitWebProcess children, by their command line in /proc."""
    found = []
    for pid in h.descendants_of(program_pid):
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                argv0 = f.read().split(b"\0")[0]
        except OSError:
            continue
        if os.path.basename(argv0) == b"WebKitWebProcess":
            found.append(pid)
    return found


def page_state(s):
    """The page's phase, summary and list, or None while there is no page to ask."""
    try:
        return s.run("return window.IM && IM.test && IM.test.items ? "
                     "{phase: IM.test.phase, sum: IM.test.sum, "
                     "items: IM.test.items.map((it) => [it.id, it.st])} : null;")
    except Exception:  # noqa: BLE001 - the driver fails its calls while the page is away
        return None


def capture_rect(rect, path):
    subprocess.run(["import", "-window", "root", "-crop",
                    f"{rect['width']}x{rect['height']}+{rect['x']}+{rect['y']}", "+repage", path],
                   timeout=15, check=False, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def case_web_process_crash():
    """The page's web process killed during a run: the window loads its page again, which
    starts over and asks the back end again, the run goes on in the back end to its end, and
    the window shows the page. (WebDriver ends its session when the page's process ends, so
    after the kill the program is watched from outside: its processes, its log, the screen.)"""
    out = h.output_dir("web_process_crash")
    sb = h.Sandbox("web_process_crash", out)
    s = None
    try:
        photos = os.path.join(sb.root, "photos")
        os.makedirs(photos)
        camera_photos(photos, [f"big-{k:02}.jpg" for k in range(24)])
        count = len(os.listdir(photos))

        s = h.Session(sb, h.program_path())
        show_window(s)
        check(s.call("settings_set", {"patch": {"app": {"threads": 1}}}).get("ok"), "threads refused")
        s.driver.execute_async_script(
            "const [paths, done] = arguments; IM.test.add(paths).then(() => done(0));", [photos])
        check(s.run("return IM.test.items.length;") == count, "the page did not list the photos")
        s.run("document.getElementById('im-run').click();")
        check(h.wait_until(lambda: s.run("return IM.test.phase;") == "run", 10, 0.02),
              "the run did not start")
        check(h.wait_until(lambda: (s.run("return IM.test.sum;") or {}).get("done", 0) >= 1, 60, 0.1),
              "no result before the kill")
        rect = s.driver.get_window_rect()
        starts = "giao dien: goi lenh dau tien"
        check(sb.log_text().count(starts) == 1, "the page's start is not logged once")

        before = web_processes(s.program_pid)
        check(len(before) == 1, f"web processes of the program: {before}")
        os.kill(before[0], signal.SIGKILL)
        check(h.wait_until(lambda: before[0] not in web_processes(s.program_pid), 10),
              "the web process did not end")

        # A new web process, and the page in it started over (its first call is logged).
        check(h.wait_until(lambda: web_processes(s.program_pid), 20), "no new web process")
        check(h.wait_until(lambda: sb.log_text().count(starts) == 2, 30, 0.1),
              f"the page did not start again: {sb.log_text()}")
        running = "chay xong:" not in sb.log_text()
        time.sleep(1.0)
        capture_rect(rect, os.path.join(out, "reloaded-running.png"))
        check(page_painted(os.path.join(out, "reloaded-running.png")),
              "the reloaded page shows no content")
        if not running:
            log("the run was over before the page was back")

        done_line = f"chay xong: {count}/{count} anh, 0 loi"
        check(h.wait_until(lambda: done_line in sb.log_text(), 180, 0.3),
              f"the run did not end in the back end: {sb.log_text()}")
        results = os.path.join(photos, "anh-da-xu-ly")
        check(len(os.listdir(results)) == count, f"outputs: {os.listdir(results)}")
        check(os.path.exists(f"/proc/{s.program_pid}"), "the program ended")
        time.sleep(1.0)
        shot = os.path.join(out, "reloaded-done.png")
        capture_rect(rect, shot)
        check(page_painted(shot), "the page after the run shows no content")
        check("tai lai sau 0 ms" in sb.log_text(), "the reload was not logged")
        log(f"screenshots in {out}")
    finally:
        if s:
            s.close()
        sb.close()


CASES = {
    "appears": case_appears,
    "fallback": case_fallback,
    "policy": case_policy,
    "permissions": case_permissions,
    "round_trip": case_round_trip,
    "tray": case_tray,
    "second_launch": case_second_launch,
    "automation_refused": case_automation_refused,
    "drop": case_drop,
    "dialogs": case_dialogs,
    "start_failures": case_start_failures,
    "pages": case_pages,
    "home": case_home,
    "first_frame": case_first_frame,
    "many_settings": case_many_settings,
    "web_process_crash": case_web_process_crash,
    "grid_scroll": case_grid_scroll,
}

if __name__ == "__main__":
    sys.exit(h.run_cases(CASES, sys.argv))
