"""The window's first frames at start against its settled page, in the dark and light themes.

The screen is sampled every few milliseconds from before the start (tests/window/
screen_sampler.py); "first frames" are the samples of the first 150 ms after the window
appeared, "settled" the last sample, 2.5 s later. Brightness is the mean Rec. 601 luma (0..1) of
a grid of points over the window; "off" is the largest channel difference from the settled
page, over the grid points where the settled page shows its plain background.
Run through bench/first_frame.sh (Xvfb, session bus).
"""

import os
import re
import statistics
import sys
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "tests", "window"))
import harness as h  # noqa: E402
import screen_sampler as ss  # noqa: E402

SCREEN = (1920, 1080)
SIZE = (1382, 864)  # the start size on that screen (72 % x 80 % of the work area)
REGION = ((SCREEN[0] - SIZE[0]) // 2, (SCREEN[1] - SIZE[1]) // 2, SIZE[0], SIZE[1])
FIRST_S = 0.150


def page_background(theme):
    """--bg-primary of the theme in the page's style sheet."""
    with open(os.path.join(here, "..", "renderer", "app.css"), encoding="utf-8") as f:
        css = f.read()
    block = r':root, \[data-theme="dark"\] \{' if theme == "dark" else r'\[data-theme="light"\] \{'
    m = re.search(block + r"[^}]*?--bg-primary:\s*#([0-9a-fA-F]{6})", css)
    v = m.group(1)
    return tuple(int(v[i:i + 2], 16) for i in (0, 2, 4))


def one_run(program, theme):
    sb = h.Sandbox("bench-first", os.path.join(os.environ.get("TMPDIR", "/tmp"),
                                                "mirvo-bench-first"))
    process = None
    try:
        sb.write_settings({"theme": theme})
        process, frames, appeared = ss.watch_start([program], sb.env, REGION)
        if not frames:
            raise RuntimeError("the window did not appear")
        bg = page_background(theme)
        settled = frames[-1][1]
        plain = [i for i, p in enumerate(settled) if max(abs(a - b) for a, b in zip(p, bg)) <= 2]
        first = [px for at, px in frames if at < appeared + FIRST_S]
        worst = max((max(abs(a - b) for a, b in zip(px[i], bg)) for px in first for i in plain),
                    default=None)
        off_page = [at for at, px in frames
                    if any(max(abs(a - b) for a, b in zip(px[i], bg)) > 3 for i in plain)]
        gaps = [b - a for (a, _), (b, _) in zip(frames, frames[1:])]
        return {"first": ss.brightness(frames[0][1]),
                "lasted_ms": ((max(off_page) - appeared) * 1000 if off_page else 0.0),
                "period_ms": statistics.median(gaps) * 1000 if gaps else 0.0,
                "first_max": max(ss.brightness(px) for px in first),
                "settled": ss.brightness(settled),
                "off": worst, "plain": len(plain), "frames": len(first)}
    finally:
        if process:
            h.end_tree(process.pid)
        sb.close()


def main():
    program = h.program_path()
    runs = int(os.environ.get("RUNS", "5"))
    for theme in ("dark", "light"):
        results = [one_run(program, theme) for _ in range(runs)]
        for key, label in (("first", "first frame"), ("first_max", "brightest of first 150 ms"),
                           ("settled", "settled page")):
            values = [r[key] for r in results]
            print(f"{theme:5} {label:26} brightness median {statistics.median(values):.3f} "
                  f"(min {min(values):.3f}, max {max(values):.3f})")
        lasted = [r["lasted_ms"] for r in results]
        print(f"{theme:5} {'off the page until':26} {statistics.median(lasted):.0f} ms after the "
              f"first frame (max {max(lasted):.0f}); one sample every "
              f"{statistics.median(r['period_ms'] for r in results):.1f} ms")
        offs = [r["off"] for r in results if r["off"] is not None]
        print(f"{theme:5} {'off the page background':26} max channel difference "
              f"{max(offs) if offs else 'n/a'} over {min(r['plain'] for r in results)}+ points, "
              f"{min(r['frames'] for r in results)}+ samples in the first 150 ms, {runs} runs")


if __name__ == "__main__":
    main()
