#!/usr/bin/python3
"""A settings portal on the session bus that serves only org.freedesktop.appearance
color-scheme, for end-to-end tests. The first argument is the starting value (0 no
preference, 1 dark, 2 light); every number read from standard input becomes the new value
and is announced with SettingChanged. Prints "ready" once the name is owned and "set N"
after each announcement; ends when standard input closes."""
import sys

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

NAME = "org.freedesktop.portal.Desktop"
PATH = "/org/freedesktop/portal/desktop"
INTERFACE = "org.freedesktop.portal.Settings"
NAMESPACE = "org.freedesktop.appearance"
KEY = "color-scheme"

XML = f"""
<node>
  <interface name="{INTERFACE}">
    <method name="ReadAll">
      <arg type="as" name="namespaces" direction="in"/>
      <arg type="a{{sa{{sv}}}}" name="value" direction="out"/>
    </method>
    <method name="Read">
      <arg type="s" name="namespace" direction="in"/>
      <arg type="s" name="key" direction="in"/>
      <arg type="v" name="value" direction="out"/>
    </method>
    <method name="ReadOne">
      <arg type="s" name="namespace" direction="in"/>
      <arg type="s" name="key" direction="in"/>
      <arg type="v" name="value" direction="out"/>
    </method>
    <signal name="SettingChanged">
      <arg type="s" name="namespace"/>
      <arg type="s" name="key"/>
      <arg type="v" name="value"/>
    </signal>
    <property name="version" type="u" access="read"/>
  </interface>
</node>
"""

scheme = int(sys.argv[1]) if len(sys.argv) > 1 else 0
connection = None
loop = GLib.MainLoop()


def call(conn, sender, path, interface, method, params, invocation):
    if method == "ReadAll":
        wanted = params.unpack()[0]
        found = {NAMESPACE: {KEY: GLib.Variant("u", scheme)}} if not wanted or NAMESPACE in wanted else {}
        invocation.return_value(GLib.Variant("(a{sa{sv}})", (found,)))
        return
    namespace, key = params.unpack()
    if (namespace, key) != (NAMESPACE, KEY):
        invocation.return_dbus_error("org.freedesktop.portal.Error.NotFound", "Requested setting not found")
        return
    value = GLib.Variant("u", scheme)
    if method == "Read":  # the deprecated form wraps the value once more
        value = GLib.Variant("v", value)
    invocation.return_value(GLib.Variant("(v)", (value,)))


def get_property(conn, sender, path, interface, name):
    return GLib.Variant("u", 2)


def on_bus(conn, name):
    global connection
    connection = conn
    info = Gio.DBusNodeInfo.new_for_xml(XML).interfaces[0]
    conn.register_object(PATH, info, call, get_property, None)


def on_name(conn, name):
    print("ready", flush=True)


def on_lost(conn, name):
    print("name lost", flush=True)
    loop.quit()


def on_input(channel, condition):
    global scheme
    line = channel.readline()
    if not line:
        loop.quit()
        return False
    if line.strip():
        scheme = int(line)
        connection.emit_signal(
            None, PATH, INTERFACE, "SettingChanged",
            GLib.Variant("(ssv)", (NAMESPACE, KEY, GLib.Variant("u", scheme))),
        )
        connection.flush_sync(None)
        print(f"set {scheme}", flush=True)
    return True


Gio.bus_own_name(Gio.BusType.SESSION, NAME, Gio.BusNameOwnerFlags.NONE, on_bus, on_name, on_lost)
stdin = GLib.IOChannel.unix_new(sys.stdin.fileno())
GLib.io_add_watch(stdin, GLib.PRIORITY_DEFAULT, GLib.IOCondition.IN | GLib.IOCondition.HUP, on_input)
loop.run()
