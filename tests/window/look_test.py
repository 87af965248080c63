"""The page's tight spots drawn by the real program's engine (WebKitGTK under Xvfb): labels and
names that end in an ellipsis, the tags of a very narrow result, the error overlay over an old
preview. The engine differs from Chromium exactly here (a native menu list draws no ellipsis),
so these are checked in the window as well as in the page tests.

Run: look_test.py look, under `xvfb-run -a dbus-run-session`, with MIRVO_IMAGE_BIN set.
"""

import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness as h  # noqa: E402
from harness import check, log  # noqa: E402
from window_test import capture_window, show_window  # noqa: E402

LONG_NAME = "Ảnh sản phẩm WooCommerce cho cửa hàng thời trang mùa hè"

# Whether a label shows whole or ends in an ellipsis, and whether its text starts inside it.
LABEL_STATE = """
    return Array.from(document.querySelectorAll(arguments[0]))
      .filter((el) => el.offsetParent !== null)
      .map((el) => {
        const cs = getComputedStyle(el);
        const box = el.getBoundingClientRect();
        const range = document.createRange();
        range.selectNodeContents(el);
        const text = range.getBoundingClientRect();
        return {
          label: el.textContent,
          fits: el.scrollWidth <= el.clientWidth,
          ellipsis: cs.textOverflow === 'ellipsis' && cs.overflowX !== 'visible' &&
            cs.whiteSpace === 'nowrap' && ['block', 'inline-block', 'flow-root'].includes(cs.display),
          startsInside: text.left >= box.left + parseFloat(cs.paddingLeft) - 0.5,
        };
      });
"""

RECTS = """
    const r = (id) => {
      const b = document.getElementById(id).getBoundingClientRect();
      return {left: b.left, right: b.right, top: b.top, bottom: b.bottom, width: b.width};
    };
    return {l: r('im-tag-l'), r: r('im-tag-r'), box: r('im-fit'), stage: r('im-stage')};
"""


def tinted_pixels(shot, rect):
    """Pixels of a capture inside a page rectangle (inset by 4px) with more blue than red."""
    x, y = int(rect["left"]) + 4, int(rect["top"]) + 4
    w, hgt = int(rect["width"]) - 8, int(rect["bottom"] - rect["top"]) - 8
    raw = subprocess.run(["convert", shot, "-crop", f"{w}x{hgt}+{x}+{y}", "+repage",
                          "-depth", "8", "rgb:-"], capture_output=True, timeout=30).stdout
    n = sum(1 for i in range(0, len(raw) - 2, 3) if raw[i + 2] - raw[i] > 8)
    return n, len(raw) // 3


def select(s, name):
    s.run("const it = IM.test.items.find((i) => i.name === arguments[0]); IM.grid.select(it.id);", name)


def case_look():
    out = h.output_dir("look")
    sb = h.Sandbox("look", out)
    s = None
    try:
        sb.write_settings({"lang": "en", "theme": "dark", "font_scale": 1.3})
        photos = os.path.join(sb.root, "photos")
        os.makedirs(photos)
        subprocess.run(["convert", "-size", "13x1000", "gradient:#2a6f3a-#d9c26b",
                        os.path.join(photos, "narrow.png")], timeout=30, check=True)
        subprocess.run(["convert", "-size", "600x400", "xc:#143ce6",
                        os.path.join(photos, "blue.png")], timeout=30, check=True)
        with open(os.path.join(photos, "damaged.jpg"), "wb") as f:
            f.write(b"\xff\xd8\xff" + b"\x00" * 61)

        s = h.Session(sb, h.program_path())
        show_window(s)
        # Options that keep a photo's size, saved under a long name and taken from the select.
        check(h.wait_until(lambda: s.run("return !!(IM.ops && IM.ops.work);"), 10), "no step panel")
        work = s.run("const w = IM.ops.work; w.resize.on = false; return w;")
        saved = s.call("img_preset_save", {"name": LONG_NAME, "opts": work})
        check("ok" in saved, f"img_preset_save {saved}")
        s.run("IM.presets.load();")
        check(h.wait_until(lambda: s.run(
            "return Array.from(document.getElementById('im-preset').options)"
            ".some((o) => o.value === arguments[0]);", saved["ok"]), 10), "the saved preset is not listed")
        s.run("const sel = document.getElementById('im-preset'); sel.value = arguments[0];"
              "sel.dispatchEvent(new Event('change', {bubbles: true}));", saved["ok"])
        s.driver.execute_async_script(
            "const [paths, done] = arguments; IM.test.add(paths).then(() => done(0));",
            [os.path.join(photos, n) for n in ("narrow.png", "blue.png", "damaged.jpg")])
        check(s.run("return IM.test.items.length;") == 3, "the photos were not added")

        # The narrow result: "before" left of "after", apart, centred on the box.
        select(s, "narrow.png")
        check(h.wait_until(lambda: (s.run("return IM.test.info;") or {}).get("w") == 13, 20),
              f"no 13 px preview: {s.run('return IM.test.info;')}")
        time.sleep(0.3)
        g = s.run(RECTS)
        capture_window(s, os.path.join(out, "look-narrow.png"))
        check(g["box"]["width"] < 10, f"the box is {g['box']['width']} px wide")
        check(g["r"]["left"] - g["l"]["right"] >= 8 - 0.01, f"the tags cross: {g}")
        centre = g["box"]["left"] + g["box"]["width"] / 2
        check(abs((g["l"]["left"] + g["r"]["right"]) / 2 - centre) <= 1, f"tags off centre: {g}")

        # The segmented buttons and the preset select.
        s.run("document.querySelector('[data-seg=\"dest.mode\"]').scrollIntoView();")
        time.sleep(0.3)
        states = s.run(LABEL_STATE, ".im-seg .gv-seg-item")
        check(len(states) >= 3, f"segmented buttons: {states}")
        for st in states:
            check(st["fits"] or st["ellipsis"], f"\"{st['label']}\" is cut without an ellipsis")
            check(st["startsInside"], f"\"{st['label']}\" is cut at its start")
        check(any(not st["fits"] for st in states), f"no label needs an ellipsis: {states}")
        sel = s.run("""
            const sel = document.getElementById('im-preset');
            const cs = getComputedStyle(sel);
            return {shown: sel.options[sel.selectedIndex].textContent, wide: sel.scrollWidth > sel.clientWidth,
                    textOverflow: cs.textOverflow, appearance: cs.appearance || cs.webkitAppearance};
        """)
        check(sel["shown"] == LONG_NAME and sel["wide"], f"the select does not show the long name: {sel}")
        check(sel["textOverflow"] == "ellipsis" and sel["appearance"] == "none",
              f"the select's text would be cut without an ellipsis: {sel}")
        capture_window(s, os.path.join(out, "look-labels.png"))

        # A damaged photo after a good one: the error covers the old preview entirely.
        select(s, "blue.png")
        check(h.wait_until(lambda: (s.run("return IM.test.info;") or {}).get("w") == 600, 20),
              "no preview of the blue photo")
        time.sleep(0.3)
        stage = s.run(RECTS)["stage"]
        shot = os.path.join(out, "look-preview.png")
        capture_window(s, shot)
        n, total = tinted_pixels(shot, stage)
        check(n > total // 4, f"the blue preview is not on screen ({n} of {total})")
        select(s, "damaged.jpg")
        check(h.wait_until(lambda: s.run("return !document.getElementById('im-pv-err').hidden;"), 20),
              "no error for the damaged photo")
        time.sleep(0.3)
        shot = os.path.join(out, "look-error.png")
        capture_window(s, shot)
        n, total = tinted_pixels(shot, stage)
        check(n == 0, f"the old preview shows through the error ({n} of {total} pixels)")
        log(f"screenshots in {out}")
    finally:
        if s:
            s.close()
        sb.close()


if __name__ == "__main__":
    sys.exit(h.run_cases({"look": case_look}, sys.argv))
