"""Start-up cost of the window: start -> first command answered, start -> window shown, and the
PSS of the program's processes when idle. Run through bench/window_start.sh (Xvfb, session bus).

The page of the program is driven by WebKitWebDriver: as the real page does at start, the bench
calls `core_info` and then `ui_ready`. "Start" is the program's own process start (from /proc);
"shown" is the first moment the X server reports the main window viewable.
"""

import os
import re
import statistics
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests",
                                "window"))
import harness as h  # noqa: E402

CLOCK_TICK = os.sysconf("SC_CLK_TCK")


def process_start(pid):
    """The process's start as a time.monotonic() value (CLOCK_MONOTONIC and the boot-relative
    start time of /proc share their origin on Linux)."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[19]) / CLOCK_TICK


def pss_kib(pid):
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                if line.startswith("Pss:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def one_run(program, idle_s):
    sb = h.Sandbox("bench", os.path.join(os.environ.get("TMPDIR", "/tmp"), "mirvo-bench-window"))
    s = None
    try:
        s = h.Session(sb, program)
        started = process_start(s.program_pid)
        info = s.call("core_info")
        answered = time.monotonic()
        if "ok" not in info:
            raise RuntimeError(f"core_info: {info}")
        s.call("ui_ready")
        if not h.wait_until(h.window_viewable, 5, 0.005):
            raise RuntimeError("the window was not shown")
        shown = time.monotonic()
        time.sleep(idle_s)
        pids = [s.program_pid] + h.descendants_of(s.program_pid)
        names = {}
        for pid in pids:
            try:
                with open(f"/proc/{pid}/comm") as f:
                    names[pid] = f.read().strip()
            except OSError:
                names[pid] = "?"
        pss = {names[p] + f"[{p}]": pss_kib(p) for p in pids}
        own = re.search(r"\[\+(\d+)ms\] giao dien: goi lenh dau tien", sb.log_text())
        return {
            "first_command_s": answered - started,
            "shown_s": shown - started,
            "own_first_command_ms": int(own.group(1)) if own else None,
            "pss_mib": sum(pss.values()) / 1024,
            "processes": pss,
        }
    finally:
        if s:
            s.close()
        sb.close()


def main():
    program = h.program_path()
    runs = int(os.environ.get("RUNS", "5"))
    idle_s = float(os.environ.get("IDLE_S", "3"))
    results = [one_run(program, idle_s) for _ in range(runs)]
    for i, r in enumerate(results, 1):
        procs = ", ".join(f"{k} {v / 1024:.0f}" for k, v in r["processes"].items())
        print(f"run {i}: first command {r['first_command_s'] * 1000:.0f} ms "
              f"(program's own log: {r['own_first_command_ms']} ms), shown "
              f"{r['shown_s'] * 1000:.0f} ms, idle PSS {r['pss_mib']:.0f} MiB ({procs})")

    def summary(key, scale=1.0):
        values = [r[key] * scale for r in results]
        return statistics.median(values), min(values), max(values)

    fc = summary("first_command_s", 1000)
    sh = summary("shown_s", 1000)
    ps = summary("pss_mib")
    print(f"start -> first command answered: median {fc[0]:.0f} ms (min {fc[1]:.0f}, max {fc[2]:.0f})")
    print(f"start -> window shown:           median {sh[0]:.0f} ms (min {sh[1]:.0f}, max {sh[2]:.0f})"
          f"  target <= 1000 ms: {'met' if sh[0] <= 1000 else 'MISSED'}")
    print(f"idle PSS of all processes:       median {ps[0]:.0f} MiB (min {ps[1]:.0f}, max {ps[2]:.0f})"
          f"  target <= 300 MiB: {'met' if ps[0] <= 300 else 'MISSED'}")
    return 0 if sh[0] <= 1000 and ps[0] <= 300 else 1


if __name__ == "__main__":
    sys.exit(main())
