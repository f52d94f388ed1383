#!/usr/bin/python3
"""A settings portal on the session bus that serves only org.freedesktop.appearance
color-scheme, for end-to-end tests. The first argument is the starting value (0 no
preference, 1 dark, 2 light); every number read from standard input becomes the new value
and is announced with SettingChanged. Prints "ready" once the name is owned and "set N"
after each announcement; ends when standard input closes."""
import sys

from fake_portal import PATH, serve
from gi.repository import GLib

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


def set_scheme(connection, line):
    global scheme
    scheme = int(line)
    connection.emit_signal(
        None, PATH, INTERFACE, "SettingChanged",
        GLib.Variant("(ssv)", (NAMESPACE, KEY, GLib.Variant("u", scheme))),
    )
    connection.flush_sync(None)
    print(f"set {scheme}", flush=True)


serve(XML, call, get_property, set_scheme)
