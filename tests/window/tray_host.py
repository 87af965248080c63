"""A stand-in for the desktop's tray host on the session bus.

It owns org.kde.StatusNotifierWatcher, as a panel does, records the items that register, and
reads and clicks an item's menu through com.canonical.dbusmenu, the way a panel shows it.
"""

import threading
import time

from gi.repository import Gio, GLib

WATCHER_NAME = "org.kde.StatusNotifierWatcher"
WATCHER_PATH = "/StatusNotifierWatcher"
WATCHER_XML = """
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>
"""
TIMEOUT_MS = 5000


class TrayHost:
    def __init__(self):
        self.items = []  # (bus name, object path)
        self._lock = threading.Lock()
        self._ready = threading.Event()
        self._context = GLib.MainContext()
        self._loop = GLib.MainLoop(self._context)
        self._thread = threading.Thread(target=self._serve, daemon=True)
        self._thread.start()
        if not self._ready.wait(5):
            raise RuntimeError("the tray host stand-in did not get its bus name")
        self.bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)

    def _serve(self):
        self._context.push_thread_default()
        info = Gio.DBusNodeInfo.new_for_xml(WATCHER_XML).interfaces[0]

        def on_call(conn, sender, path, iface, method, params, invocation):
            if method == "RegisterStatusNotifierItem":
                service = params.unpack()[0]
                # An item names either its bus name or its object path.
                item = (sender, service) if service.startswith("/") else (service, "/StatusNotifierItem")
                with self._lock:
                    self.items.append(item)
                conn.emit_signal(None, WATCHER_PATH, WATCHER_NAME, "StatusNotifierItemRegistered",
                                 GLib.Variant("(s)", (f"{item[0]}{item[1]}",)))
            invocation.return_value(None)

        def on_get(conn, sender, path, iface, prop):
            if prop == "RegisteredStatusNotifierItems":
                with self._lock:
                    return GLib.Variant("as", [f"{n}{p}" for n, p in self.items])
            if prop == "IsStatusNotifierHostRegistered":
                return GLib.Variant("b", True)
            return GLib.Variant("i", 0)

        def on_bus(conn, name):
            conn.register_object(WATCHER_PATH, info, on_call, on_get, None)

        Gio.bus_own_name(Gio.BusType.SESSION, WATCHER_NAME, Gio.BusNameOwnerFlags.NONE,
                         on_bus, lambda c, n: self._ready.set(), None)
        self._loop.run()

    def close(self):
        self._loop.quit()
        self._thread.join(5)

    def wait_item(self, timeout_s):
        end = time.monotonic() + timeout_s
        while time.monotonic() < end:
            with self._lock:
                if self.items:
                    return self.items[-1]
            time.sleep(0.05)
        return None

    def _call(self, name, path, iface, method, args, reply_type):
        return self.bus.call_sync(name, path, iface, method, args, GLib.VariantType(reply_type),
                                  Gio.DBusCallFlags.NONE, TIMEOUT_MS, None).unpack()

    def item_property(self, item, prop):
        return self._call(item[0], item[1], "org.freedesktop.DBus.Properties", "Get",
                          GLib.Variant("(ss)", ("org.kde.StatusNotifierItem", prop)), "(v)")[0]

    def menu_entries(self, item):
        """The menu as a panel shows it: [(dbusmenu id, label or None for a separator)]."""
        menu_path = self.item_property(item, "Menu")
        _, layout = self._call(item[0], menu_path, "com.canonical.dbusmenu", "GetLayout",
                               GLib.Variant("(iias)", (0, -1, [])), "(u(ia{sv}av))")
        entries = []
        for child in layout[2]:
            child_id, props, _ = child
            if props.get("visible", True) is False:
                continue
            if props.get("type") == "separator":
                entries.append((child_id, None))
            else:
                entries.append((child_id, props.get("label", "")))
        return menu_path, entries

    def click(self, item, menu_path, entry_id):
        self._call(item[0], menu_path, "com.canonical.dbusmenu", "Event",
                   GLib.Variant("(isvu)", (entry_id, "clicked", GLib.Variant("i", 0), 0)), "()")
