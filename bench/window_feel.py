"""What a user feels in the real window, measured in the program itself (WebKitGTK under Xvfb,
driven by WebKitWebDriver). Run through bench/window_feel.sh.

Each run starts the program afresh and measures:
  - first frames: the screen is sampled every few ms from before the start (a helper process
    reading the X screen) and the brightness (0..1) of the first frames of the window is set
    against that of the settled page, in the dark and in the light theme;
  - grid scroll: 2,000 images listed, the grid scrolled from top to bottom by one step per
    animation frame; the median and 95th percentile of the frame times;
  - slider to image: a 4000 x 3000 JPEG selected and previewed once (its source is now cached),
    then the quality slider moved: the time from its input event to the new preview image
    decoded and painted, the page's debounce included.

The fixtures are made once into bench/cache/window_feel/ with ImageMagick.
"""

import math
import os
import shutil
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "window"))

SCREEN = (1920, 1080)
# The window the program opens on that screen (72 % x 80 %, centred); the samples are taken from
# a patch of its background beside the navigation, clear of the hero block and the panels.
WINDOW = (1382, 864)
CACHE = os.path.join(HERE, "cache", "window_feel")
GRID_IMAGES = 2000


# ---- the screen sampler (a process of its own, so its reads keep their pace) ----------------

def sample_screen(out_path, seconds, rect):
    import gi
    gi.require_version("Gdk", "3.0")
    from gi.repository import Gdk
    Gdk.init([])
    root = Gdk.get_default_root_window()
    x, y, w, h = rect
    end = time.monotonic() + seconds
    rows = []
    while time.monotonic() < end:
        t = time.monotonic()
        pb = Gdk.pixbuf_get_from_window(root, x, y, w, h)
        px = pb.get_pixels()
        # Rec. 601 luma over the patch, from the three channel sums.
        n = pb.get_n_channels()
        stride = pb.get_rowstride()
        data = b"".join(px[r * stride:r * stride + w * n] for r in range(h))
        rs, gs, bs = sum(data[0::n]), sum(data[1::n]), sum(data[2::n])
        luma = (0.299 * rs + 0.587 * gs + 0.114 * bs) / (w * h * 255)
        rows.append(f"{t:.6f} {luma:.4f}")
        time.sleep(0.002)
    with open(out_path, "w") as f:
        f.write("\n".join(rows) + "\n")


def patch_rect():
    """A patch of the window that shows the page's plain background when settled: the strip
    below the navigation sheet at the window's bottom left."""
    wx = (SCREEN[0] - WINDOW[0]) // 2
    wy = (SCREEN[1] - WINDOW[1]) // 2
    return (wx + 4, wy + WINDOW[1] - 10, 180, 6)


# ---- fixtures ----------------------------------------------------------------------------------

def fixtures():
    grid = os.path.join(CACHE, "grid")
    big = os.path.join(CACHE, "big", "camera-4000x3000.jpg")
    if not os.path.isdir(grid) or len(os.listdir(grid)) != GRID_IMAGES:
        shutil.rmtree(grid, ignore_errors=True)
        os.makedirs(grid)
        # Eight different small pictures, copied to 2,000 names: each thumbnail is still
        # decoded by the program on its own.
        seeds = []
        for k in range(8):
            p = os.path.join(CACHE, f"seed-{k}.jpg")
            subprocess.run(["convert", "-size", "640x480", f"plasma:fractal", "-seed", str(k + 1),
                            "-quality", "85", p], check=True, timeout=60,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            seeds.append(p)
        for i in range(GRID_IMAGES):
            shutil.copy(seeds[i % len(seeds)], os.path.join(grid, f"p{i:05d}.jpg"))
    if not os.path.exists(big):
        os.makedirs(os.path.dirname(big), exist_ok=True)
        subprocess.run(["convert", "-size", "4000x3000", "-seed", "7", "plasma:#2a6f3a-#d9c26b",
                        "-quality", "90", big], check=True, timeout=300)
    return grid, big


# ---- one run -----------------------------------------------------------------------------------

SCROLL = """
const step = arguments[0];
(async () => {
  const el = IM.grid.el;
  const frame = () => new Promise((r) => requestAnimationFrame(r));
  el.scrollTop = 0;
  await new Promise((r) => setTimeout(r, 300));
  await frame();
  const times = [];
  let last = await frame();
  const bottom = el.scrollHeight - el.clientHeight;
  for (let y = step; y <= bottom + step; y += step) {
    el.scrollTop = Math.min(y, bottom);
    const t = await frame();
    times.push(t - last);
    last = t;
  }
  done({times: times, cols: Math.round(el.clientWidth / 132), cells: document.querySelectorAll('.im-cell').length,
        height: el.clientHeight, dom: IM.grid.stats().dom});
})().catch((e) => done({error: String(e)}));
"""

# Moves the quality slider as one click does (input, then change) and waits until the preview's
# result image holds a new picture that is decoded and painted.
SLIDER = """
const [value, done] = arguments;
(async () => {
  const r = document.querySelector('input[type=range][data-k="out.quality"]');
  const after = document.getElementById('im-after');
  const before = after.getAttribute('src');
  const frame = () => new Promise((res) => requestAnimationFrame(res));
  const swapped = new Promise((res) => {
    const mo = new MutationObserver(() => {
      if (after.getAttribute('src') !== before) { mo.disconnect(); res(); }
    });
    mo.observe(after, {attributes: true, attributeFilter: ['src']});
  });
  const t0 = performance.now();
  r.value = String(value);
  r.dispatchEvent(new Event('input', {bubbles: true}));
  r.dispatchEvent(new Event('change', {bubbles: true}));
  const limit = new Promise((_, rej) => setTimeout(() => rej(new Error('no new image in 10 s')), 10000));
  await Promise.race([swapped, limit]);
  const t1 = performance.now();
  await after.decode().catch(() => {});
  await frame();
  await frame();
  done({ms: performance.now() - t0, swap: t1 - t0});
})().catch((e) => done({error: String(e)}));
"""


def percentile(values, p):
    s = sorted(values)
    if not s:
        return float("nan")
    k = (len(s) - 1) * p / 100
    lo = math.floor(k)
    hi = math.ceil(k)
    return s[lo] + (s[hi] - s[lo]) * (k - lo)


def first_frames(samples_path, started):
    """From the screen samples: brightness of the first frame that is not the black root, the
    brightest and the darkest sample of the first 300 ms, the settled brightness (the last
    samples) and how long the window showed something else than its settled colours."""
    rows = []
    with open(samples_path) as f:
        for line in f:
            t, v = line.split()
            rows.append((float(t), float(v)))
    shown = [(t, v) for t, v in rows if v > 0.005]
    if not shown:
        return None
    t_first = shown[0][0]
    settled = statistics.median(v for t, v in rows[-20:])
    early = [v for t, v in shown if t - t_first <= 0.3]
    off = [t for t, v in shown if abs(v - settled) > 0.08]
    return {
        "first": shown[0][1],
        "early_max": max(early),
        "early_min": min(early),
        "settled": settled,
        "off_ms": (max(off) - t_first) * 1000 + 1 if off else 0.0,
        "appear_ms": (t_first - started) * 1000,
        "interval_ms": statistics.median(b[0] - a[0] for a, b in zip(rows, rows[1:])) * 1000,
    }


def one_run(h, program, theme, grid, big, step, with_page):
    sb = h.Sandbox("feel", os.path.join(os.environ.get("TMPDIR", "/tmp"), "mirvo-bench-feel"))
    s = None
    sampler = None
    try:
        sb.write_settings({"theme": theme, "lang": "en"})
        samples = os.path.join(sb.root, "samples.txt")
        sampler = subprocess.Popen([sys.executable, os.path.abspath(__file__), "--sample", samples,
                                    os.environ.get("SAMPLE_S", "6")] + [str(v) for v in patch_rect()])
        time.sleep(0.5)  # the sampler is reading before the program starts
        started = time.monotonic()
        s = h.Session(sb, program)
        if not h.wait_until(lambda: s.visibility() == "visible", 10):
            raise RuntimeError("the window was not shown")
        sampler.wait(timeout=30)
        sampler = None
        result = {"frames": first_frames(samples, started)}
        if not with_page:
            return result

        s.driver.execute_async_script(
            "const [paths, done] = arguments; IM.test.add(paths).then(() => done(0));", [grid, big])
        n = s.run("return IM.test.items.length;")
        if n != GRID_IMAGES + 1:
            raise RuntimeError(f"the page lists {n} images")
        thumbs = ("return Array.from(document.querySelectorAll('#im-grid img'))"
                  ".filter((i) => !i.hidden && i.complete && i.naturalWidth > 0).length;")
        h.wait_until(lambda: s.run(thumbs) >= 12, 30)
        # A slow scroll takes its time (a minute and more at ten frames a second), longer than
        # one driver call may last: the page keeps the result and is asked for it.
        s.run("window.__feel = null; const done = (v) => { window.__feel = v; };" + SCROLL, step)
        sc = h.wait_until(lambda: s.run("return window.__feel;"), 600, 0.5)
        if not sc:
            raise RuntimeError("the scroll did not end")
        if "error" in sc:
            raise RuntimeError(f"scroll: {sc['error']}")
        times = sc["times"]
        result["scroll"] = {"median": statistics.median(times), "p95": percentile(times, 95),
                            "frames": len(times), "cells": sc["cells"], "dom": sc["dom"]}

        big_id = s.run("return IM.test.items.find((it) => it.path === arguments[0]).id;", big)
        s.run("IM.grid.select(arguments[0]);", big_id)
        if not h.wait_until(lambda: (s.run("return IM.test.info;") or {}).get("w"), 30):
            raise RuntimeError("no preview of the big photo")
        time.sleep(0.5)
        moves = []
        for v in (37, 64, 51):
            r = s.driver.execute_async_script(SLIDER, v)
            if "error" in r:
                raise RuntimeError(f"slider: {r['error']}")
            moves.append(r["ms"])
            time.sleep(0.4)
        result["slider"] = moves
        return result
    finally:
        if sampler:
            h.end_process(sampler.pid)
        if s:
            s.close()
        sb.close()


def spread(values, fmt="{:.0f}"):
    if not values:
        return "n/a"
    return (f"median {fmt.format(statistics.median(values))} (min {fmt.format(min(values))}, "
            f"max {fmt.format(max(values))})")


def main():
    if len(sys.argv) > 1 and sys.argv[1] == "--sample":
        sample_screen(sys.argv[2], float(sys.argv[3]), tuple(int(v) for v in sys.argv[4:8]))
        return 0
    import harness as h  # noqa: E402  (needs selenium, which the sampler does not)
    program = h.program_path()
    runs = int(os.environ.get("RUNS", "5"))
    step = int(os.environ.get("STEP_PX", "120"))
    grid, big = fixtures()
    dark = []
    light = []
    for i in range(runs):
        d = one_run(h, program, "dark", grid, big, step, True)
        lt = one_run(h, program, "light", grid, big, step, False)
        dark.append(d)
        light.append(lt)
        sc = d["scroll"]
        f = d["frames"] or {}
        g = lt["frames"] or {}
        print(f"run {i + 1}: scroll {sc['frames']} frames of {step} px, median {sc['median']:.1f} ms, "
              f"p95 {sc['p95']:.1f} ms ({sc['cells']} cells); slider to image "
              f"{', '.join(f'{v:.0f}' for v in d['slider'])} ms; first frames dark "
              f"{f.get('first', float('nan')):.2f} (early max {f.get('early_max', float('nan')):.2f}) "
              f"-> settled {f.get('settled', float('nan')):.2f}, off {f.get('off_ms', float('nan')):.0f} ms; "
              f"light {g.get('first', float('nan')):.2f} (early min {g.get('early_min', float('nan')):.2f}) "
              f"-> settled {g.get('settled', float('nan')):.2f}, off {g.get('off_ms', float('nan')):.0f} ms; "
              f"samples every {f.get('interval_ms', float('nan')):.1f} ms", flush=True)

    med = [r["scroll"]["median"] for r in dark]
    p95 = [r["scroll"]["p95"] for r in dark]
    slider = [statistics.median(r["slider"]) for r in dark]
    print(f"grid scroll, frame median:      {spread(med, '{:.1f}')} ms   target <= 17: "
          f"{'met' if statistics.median(med) <= 17 else 'MISSED'}")
    print(f"grid scroll, frame 95th pct:    {spread(p95, '{:.1f}')} ms   target <= 33: "
          f"{'met' if statistics.median(p95) <= 33 else 'MISSED'}")
    print(f"slider input -> new image:      {spread(slider)} ms   target <= 400: "
          f"{'met' if statistics.median(slider) <= 400 else 'MISSED'}")
    for name, rs in (("dark", dark), ("light", light)):
        fr = [r["frames"] for r in rs if r["frames"]]
        print(f"first frame brightness, {name:5}: {spread([x['first'] for x in fr], '{:.2f}')}; settled "
              f"{spread([x['settled'] for x in fr], '{:.2f}')}; frames off the settled colours for "
              f"{spread([x['off_ms'] for x in fr])} ms")
    return 0


if __name__ == "__main__":
    sys.exit(main())
