#!/usr/bin/python3
"""A Screenshot portal on the session bus for end-to-end tests. Arguments: the picture of
the whole desktop to answer with, and the path to answer it at (as a portal backend writes
its picture to a fixed path). Each line read from standard input sets how the next calls are
answered:
  ok      the picture is copied to the path, and the Response carries its URI (code 0)
  cancel  Response code 1, no file
  link    the path becomes a symbolic link to the picture, and its URI is answered
Prints "ready" once the name is owned, "mode M" after each line and "answered M" after each
Response; ends when standard input closes."""
import os
import shutil
import sys

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

NAME = "org.freedesktop.portal.Desktop"
PATH = "/org/freedesktop/portal/desktop"
INTERFACE = "org.freedesktop.portal.Screenshot"
REQUEST = "org.freedesktop.portal.Request"

XML = f"""
<node>
  <interface name="{INTERFACE}">
    <method name="Screenshot">
      <arg type="s" name="parent_window" direction="in"/>
      <arg type="a{{sv}}" name="options" direction="in"/>
      <arg type="o" name="handle" direction="out"/>
    </method>
    <property name="version" type="u" access="read"/>
  </interface>
</node>
"""

picture, answer_path = sys.argv[1], sys.argv[2]
mode = "ok"
connection = None
loop = GLib.MainLoop()


def respond(handle, how):
    if how == "cancel":
        code, results = 1, {}
    else:
        if os.path.lexists(answer_path):
            os.unlink(answer_path)
        if how == "link":
            os.symlink(picture, answer_path)
        else:
            shutil.copyfile(picture, answer_path)
        code, results = 0, {"uri": GLib.Variant("s", GLib.filename_to_uri(answer_path, None))}
    connection.emit_signal(None, handle, REQUEST, "Response", GLib.Variant("(ua{sv})", (code, results)))
    connection.flush_sync(None)
    print(f"answered {how}", flush=True)
    return False


def call(conn, sender, path, interface, method, params, invocation):
    _parent, options = params.unpack()
    token = options.get("handle_token", "t0")
    handle = f"{PATH}/request/{sender[1:].replace('.', '_')}/{token}"
    invocation.return_value(GLib.Variant("(o)", (handle,)))
    # After the reply, as a portal answers once the backend is done.
    GLib.idle_add(respond, handle, mode)


def get_property(conn, sender, path, interface, name):
    return GLib.Variant("u", 1)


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
    global mode
    line = channel.readline()
    if not line:
        loop.quit()
        return False
    if line.strip():
        mode = line.strip()
        print(f"mode {mode}", flush=True)
    return True


Gio.bus_own_name(Gio.BusType.SESSION, NAME, Gio.BusNameOwnerFlags.NONE, on_bus, on_name, on_lost)
stdin = GLib.IOChannel.unix_new(sys.stdin.fileno())
GLib.io_add_watch(stdin, GLib.PRIORITY_DEFAULT, GLib.IOCondition.IN | GLib.IOCondition.HUP, on_input)
loop.run()
