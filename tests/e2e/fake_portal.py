"""What the fake portals share: they own org.freedesktop.portal.Desktop on the session bus,
serve one interface at its object path, print "ready" once the name is owned and take their
orders from standard input, one line each, until it closes. Imported by the scripts beside it
(a script's own folder is on its import path, wherever it is started from)."""
import sys

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

NAME = "org.freedesktop.portal.Desktop"
PATH = "/org/freedesktop/portal/desktop"


def serve(xml, call, get_property, on_line):
    """Serves the interface in `xml` until standard input closes or the name is lost.
    `on_line(connection, line)` gets each line that is not blank, stripped."""
    loop = GLib.MainLoop()
    connection = None

    def on_bus(conn, name):
        nonlocal connection
        connection = conn
        info = Gio.DBusNodeInfo.new_for_xml(xml).interfaces[0]
        conn.register_object(PATH, info, call, get_property, None)

    def on_name(conn, name):
        print("ready", flush=True)

    def on_lost(conn, name):
        print("name lost", flush=True)
        loop.quit()

    def on_input(channel, condition):
        line = channel.readline()
        if not line:
            loop.quit()
            return False
        if line.strip():
            on_line(connection, line.strip())
        return True

    Gio.bus_own_name(Gio.BusType.SESSION, NAME, Gio.BusNameOwnerFlags.NONE, on_bus, on_name, on_lost)
    stdin = GLib.IOChannel.unix_new(sys.stdin.fileno())
    GLib.io_add_watch(stdin, GLib.PRIORITY_DEFAULT, GLib.IOCondition.IN | GLib.IOCondition.HUP, on_input)
    loop.run()
