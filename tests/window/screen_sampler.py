"""Samples the X screen every few milliseconds, the way the eye sees a window appear.

`import -window root` takes tens of milliseconds per picture; XGetImage of one region through
libX11 takes a few, so the first frames of a window can be told apart. Each sample keeps only a
grid of pixels of the region, as (r, g, b) tuples.
"""

import ctypes
import ctypes.util
import threading
import time


class _XImage(ctypes.Structure):
    # The leading fields of Xlib's XImage; the rest is never read.
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.POINTER(ctypes.c_uint8)),
                ("byte_order", ctypes.c_int), ("bitmap_unit", ctypes.c_int),
                ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int),
                ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int),
                ("bits_per_pixel", ctypes.c_int)]


_ZPIXMAP = 2
_ALL_PLANES = ctypes.c_ulong(0xFFFFFFFF)


def _xlib():
    lib = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
    lib.XOpenDisplay.restype = ctypes.c_void_p
    lib.XOpenDisplay.argtypes = [ctypes.c_char_p]
    lib.XDefaultRootWindow.restype = ctypes.c_ulong
    lib.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    lib.XGetImage.restype = ctypes.POINTER(_XImage)
    lib.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                              ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
    lib.XGetSubImage.restype = ctypes.POINTER(_XImage)
    lib.XGetSubImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                                 ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int,
                                 ctypes.POINTER(_XImage), ctypes.c_int, ctypes.c_int]
    lib.XCloseDisplay.argtypes = [ctypes.c_void_p]
    return lib


class ScreenSampler:
    """Samples a region of the screen on a thread of its own until `stop`.

    `samples` holds (time.monotonic(), [(r, g, b), ...]) with the pixels of a `cols` x `rows`
    grid laid evenly over the region, row by row.
    """

    def __init__(self, region, cols=32, rows=20, period_s=0.002):
        self.x, self.y, self.w, self.h = region
        self.points = [(self.w * (2 * i + 1) // (2 * cols), self.h * (2 * j + 1) // (2 * rows))
                       for j in range(rows) for i in range(cols)]
        self.period_s = period_s
        self.samples = []
        self._stop = threading.Event()
        self._ready = threading.Event()
        self._error = None
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()
        if not self._ready.wait(5):
            raise RuntimeError("the screen sampler did not start")
        if self._error:
            raise RuntimeError(self._error)

    def _run(self):
        lib = _xlib()
        display = lib.XOpenDisplay(None)
        if not display:
            self._error = "cannot open the X display"
            self._ready.set()
            return
        root = lib.XDefaultRootWindow(display)
        image = lib.XGetImage(display, root, self.x, self.y, self.w, self.h, _ALL_PLANES, _ZPIXMAP)
        if not image or image.contents.bits_per_pixel != 32:
            self._error = "the screen is not 24-bit colour in 32-bit pixels"
            self._ready.set()
            return
        stride = image.contents.bytes_per_line
        offsets = [py * stride + px * 4 for px, py in self.points]
        self._ready.set()
        try:
            while not self._stop.is_set():
                lib.XGetSubImage(display, root, self.x, self.y, self.w, self.h, _ALL_PLANES,
                                 _ZPIXMAP, image, 0, 0)
                at = time.monotonic()
                data = image.contents.data
                # Pixels are B, G, R, X in memory on a little-endian server.
                self.samples.append((at, [(data[o + 2], data[o + 1], data[o]) for o in offsets]))
                time.sleep(self.period_s)
        finally:
            lib.XCloseDisplay(display)

    def stop(self):
        self._stop.set()
        self._thread.join(5)
        return self.samples


def brightness(pixels):
    """Mean brightness 0..1 of a list of (r, g, b) (Rec. 601 luma)."""
    if not pixels:
        return 0.0
    return sum(0.299 * r + 0.587 * g + 0.114 * b for r, g, b in pixels) / (255.0 * len(pixels))


def watch_start(command, env, region, settle_s=2.5, appear_timeout_s=15.0):
    """Starts `command` (a list) with the sampler already running and samples the region from
    before the window appears until `settle_s` after it did. Gives (process, frames, appeared):
    the frames from the first one that differs from the screen before the start (the window's
    first frame) on, and the monotonic time of that first frame (None when nothing appeared).
    The caller ends the process."""
    import subprocess

    sampler = ScreenSampler(region)
    time.sleep(0.05)
    before = sampler.samples[-1][1] if sampler.samples else None
    process = subprocess.Popen(command, env=env, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
    appeared = None
    seen = 0
    end = time.monotonic() + appear_timeout_s
    while before is not None and appeared is None and time.monotonic() < end:
        time.sleep(0.02)
        fresh = sampler.samples[seen:]
        seen += len(fresh)
        appeared = next((at for at, pixels in fresh if pixels != before), None)
    if appeared is not None:
        time.sleep(max(0.0, appeared + settle_s - time.monotonic()))
    samples = sampler.stop()
    frames = [(at, pixels) for at, pixels in samples if appeared is not None and at >= appeared]
    return process, frames, appeared
