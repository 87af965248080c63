"""A small window that offers files for dragging, as a file manager does (text/uri-list).

Usage: drag_source.py <file>... ; prints "ready <x> <y>" (the screen point to start a drag at)
once it is on screen, then runs until it is ended.
"""

import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402

uris = [GLib.filename_to_uri(p, None) for p in sys.argv[1:]]

window = Gtk.Window(title="drag source")
window.set_decorated(False)
window.move(0, 0)
box = Gtk.EventBox()
box.set_size_request(120, 120)
box.add(Gtk.Label(label="files"))
window.add(box)
target = Gtk.TargetEntry.new("text/uri-list", 0, 0)
box.drag_source_set(Gdk.ModifierType.BUTTON1_MASK, [target], Gdk.DragAction.COPY)


def on_get(widget, context, data, info, time):
    data.set_uris(uris)


box.connect("drag-data-get", on_get)


def announce(*_):
    print("ready 60 60", flush=True)
    return False


window.connect("map-event", lambda *a: GLib.timeout_add(200, announce))
window.connect("destroy", Gtk.main_quit)
window.show_all()
Gtk.main()
