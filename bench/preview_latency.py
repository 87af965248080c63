"""Slider to picture: the time from the quality slider's input event to the new preview on
screen, in the real program under Xvfb, for a 4000 x 3000 camera-like JPEG whose source the
preview already holds. Run through bench/preview_latency.sh.

The page's fetches (the bridge's only transport) are timed from inside the page, and the swap
is seen by a MutationObserver on the result image; "on screen" is two animation frames after
the swap, the first frame that can show it. Each run moves the slider the way a drag does:
several input events within the debounce, then the result is awaited.
"""

import os
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests",
                                "window"))
import harness as h  # noqa: E402

INSTALL = r"""
if (!window.__lat) {
  const lat = window.__lat = {calls: [], swaps: []};
  const plain = window.fetch.bind(window);
  window.fetch = function (url, init) {
    const rec = {url: String(url).replace(/^.*\/__ipc\//, ''), t0: performance.now(), t1: 0};
    lat.calls.push(rec);
    const p = plain(url, init);
    p.then(function () { rec.t1 = performance.now(); }, function () { rec.t1 = performance.now(); });
    return p;
  };
  const ab = Response.prototype.arrayBuffer;
  Response.prototype.arrayBuffer = function () {
    const rec = {url: 'body', t0: performance.now(), t1: 0};
    lat.calls.push(rec);
    const p = ab.call(this);
    p.then(function () { rec.t1 = performance.now(); });
    return p;
  };
  const dec = HTMLImageElement.prototype.decode;
  HTMLImageElement.prototype.decode = function () {
    const rec = {url: 'decode', t0: performance.now(), t1: 0};
    lat.calls.push(rec);
    const p = dec.call(this);
    p.then(function () { rec.t1 = performance.now(); });
    return p;
  };
  core.onSettings(function () { lat.calls.push({url: 'settings-changed', t0: performance.now(), t1: performance.now()}); });
  const box = document.getElementById('im-fit');
  new MutationObserver(function (list) {
    if (!list.some(function (m) { return m.type === 'childList' || m.target.id === 'im-after'; })) return;
    const rec = {t: performance.now(), shown: 0};
    lat.swaps.push(rec);
    requestAnimationFrame(function () {
      requestAnimationFrame(function () { rec.shown = performance.now(); });
    });
  }).observe(box, {attributes: true, attributeFilter: ['src'], childList: true, subtree: true});
}
"""

MOVE = r"""
const [values, gapMs, done] = arguments;
const r = document.querySelector('input[type=range][data-k="out.quality"]');
const lat = window.__lat;
lat.calls = [];
lat.swaps = [];
let i = 0;
function step() {
  r.value = String(values[i]);
  lat.input = performance.now();
  r.dispatchEvent(new Event('input', {bubbles: true}));
  i += 1;
  if (i < values.length) setTimeout(step, gapMs);
  else {
    r.dispatchEvent(new Event('change', {bubbles: true}));
    done(0);
  }
}
step();
"""


def make_photo(path):
    subprocess.run(["convert", "-seed", "7", "-size", "4000x3000", "plasma:fractal",
                    "-attenuate", "0.4", "+noise", "Gaussian", "-quality", "90",
                    "-sampling-factor", "2x2", path], timeout=180, check=True)


def one_move(s, values, gap_ms):
    s.driver.execute_async_script(MOVE, values, gap_ms)
    ok = h.wait_until(lambda: s.run(
        "const l = window.__lat; return l.swaps.length > 0 && l.swaps[l.swaps.length - 1].shown > 0;"),
        20, 0.01)
    if not ok:
        raise RuntimeError("no new preview")
    time.sleep(0.7)  # whatever else the change sends (the stored settings) has gone by then
    lat = s.run("return window.__lat;")
    swap = lat["swaps"][-1]
    return {
        "ms": swap["shown"] - lat["input"],
        "swap_ms": swap["t"] - lat["input"],
        "calls": [(c["url"], round(c["t0"] - lat["input"]), round(c["t1"] - lat["input"]))
                  for c in lat["calls"]],
    }


def main():
    program = h.program_path()
    runs = int(os.environ.get("RUNS", "8"))
    burst = int(os.environ.get("BURST", "4"))
    sb = h.Sandbox("bench-preview",
                   os.path.join(os.environ.get("TMPDIR", "/tmp"), "mirvo-bench-preview"))
    s = None
    try:
        photos = os.path.join(sb.root, "photos")
        os.makedirs(photos)
        make_photo(os.path.join(photos, "camera.jpg"))
        s = h.Session(sb, program)
        s.call("ui_ready")
        h.wait_until(lambda: s.run("return document.visibilityState;") == "visible", 5)
        s.driver.execute_async_script(
            "const [paths, done] = arguments; IM.test.add(paths).then(() => done(0));", [photos])
        s.run("document.querySelector('#im-grid .im-cell').click();")
        if not h.wait_until(lambda: s.run("return IM.test.info;") is not None, 30):
            raise RuntimeError("no first preview")
        s.run(INSTALL)
        results = []
        for k in range(runs + 1):
            base = 40 + (k % 2) * 30
            values = [base + j for j in range(burst)]
            r = one_move(s, values, 30)
            if k == 0:
                continue  # the first one after the page settles is not counted
            results.append(r)
            print(f"run {k}: slider -> picture {r['ms']:.0f} ms (swap {r['swap_ms']:.0f} ms); "
                  f"calls {r['calls']}", flush=True)
        values = [r["ms"] for r in results]
        med = statistics.median(values)
        print(f"slider -> picture on screen: median {med:.0f} ms (min {min(values):.0f}, "
              f"max {max(values):.0f}), {burst} input events 30 ms apart, timed from the last"
              f"  target <= 400 ms: {'met' if med <= 400 else 'MISSED'}")
        return 0 if med <= 400 else 1
    finally:
        if s:
            s.close()
        sb.close()


if __name__ == "__main__":
    sys.exit(main())
