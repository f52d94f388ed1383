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

from fake_portal import PATH, serve
from gi.repository import GLib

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


def respond(connection, handle, how):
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
    GLib.idle_add(respond, conn, handle, mode)


def get_property(conn, sender, path, interface, name):
    return GLib.Variant("u", 1)


def set_mode(connection, line):
    global mode
    mode = line
    print(f"mode {mode}", flush=True)


serve(XML, call, get_property, set_mode)
