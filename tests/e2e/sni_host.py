#!/usr/bin/python3
"""A StatusNotifierItem host for tests, on the session bus of DBUS_SESSION_BUS_ADDRESS.

Owns the watcher name, takes the first item that registers and left-clicks it the way panel
hosts do: with ItemIsMenu it fetches the exported menu (dbusmenu GetLayout), else it calls
Activate. Then it sends "clicked" for the menu item labelled argv[1] (if any). Each step is
printed as one JSON line; "ready" once the watcher name is owned.
  usage: sni_host.py [LABEL] [--ignore-item-is-menu]
"""
import json
import sys

from gi.repository import Gio, GLib

WATCHER = "org.kde.StatusNotifierWatcher"
WATCHER_XML = """<node><interface name="org.kde.StatusNotifierWatcher">
  <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
  <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
  <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
  <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
  <property name="ProtocolVersion" type="i" access="read"/>
</interface></node>"""

label = next((a for a in sys.argv[1:] if not a.startswith("--")), None)
ignore_item_is_menu = "--ignore-item-is-menu" in sys.argv
bus = Gio.bus_get_sync(Gio.BusType.SESSION)
items = []


def say(**step):
    print(json.dumps(step), flush=True)


def call(name, path, interface, method, args, reply):
    return bus.call_sync(name, path, interface, method, args, GLib.VariantType(reply),
                         Gio.DBusCallFlags.NONE, 5000, None).unpack()


def menu_entries(node):
    """[{id, label, type, children}] of a GetLayout node's children."""
    entries = []
    for child in node[2]:
        item_id, properties, _ = child
        entries.append({"id": item_id, "label": properties.get("label", ""),
                        "type": properties.get("type", "standard"),
                        "children": menu_entries(child)})
    return entries


def left_click(name, path):
    get = lambda prop: call(name, path, "org.freedesktop.DBus.Properties", "Get",
                            GLib.Variant("(ss)", ("org.kde.StatusNotifierItem", prop)), "(v)")[0]
    properties = {prop: get(prop) for prop in ("Id", "Title", "IconName", "ItemIsMenu", "Menu")}
    say(properties=properties)
    if not properties["ItemIsMenu"] or ignore_item_is_menu:
        call(name, path, "org.kde.StatusNotifierItem", "Activate", GLib.Variant("(ii)", (0, 0)), "()")
        say(activated=True)
        return
    menu = properties["Menu"]
    dbusmenu = "com.canonical.dbusmenu"
    call(name, menu, dbusmenu, "AboutToShow", GLib.Variant("(i)", (0,)), "(b)")
    _, layout = call(name, menu, dbusmenu, "GetLayout", GLib.Variant("(iias)", (0, -1, [])),
                     "(u(ia{sv}av))")
    entries = menu_entries(layout)
    say(menu=entries)
    if label is None:
        return
    chosen = next(e for e in entries if e["label"] == label)
    call(name, menu, dbusmenu, "Event",
         GLib.Variant("(isvu)", (chosen["id"], "clicked", GLib.Variant("i", 0), 0)), "()")
    say(clicked=label)


def on_call(connection, sender, path, interface, method, args, invocation):
    if method == "RegisterStatusNotifierItem":
        service = args.unpack()[0]
        name, item_path = (sender, service) if service.startswith("/") else (service, "/StatusNotifierItem")
        items.append(f"{name}{item_path}")
        invocation.return_value(None)
        connection.emit_signal(None, "/StatusNotifierWatcher", WATCHER,
                               "StatusNotifierItemRegistered", GLib.Variant("(s)", (service,)))
        say(registered=service)
        if len(items) == 1:
            GLib.idle_add(lambda: left_click(name, item_path))
    else:
        invocation.return_value(None)


def on_get(connection, sender, path, interface, prop):
    return {"RegisteredStatusNotifierItems": GLib.Variant("as", items),
            "IsStatusNotifierHostRegistered": GLib.Variant("b", True),
            "ProtocolVersion": GLib.Variant("i", 0)}[prop]


bus.register_object("/StatusNotifierWatcher", Gio.DBusNodeInfo.new_for_xml(WATCHER_XML).interfaces[0],
                    on_call, on_get, None)
Gio.bus_own_name_on_connection(bus, WATCHER, Gio.BusNameOwnerFlags.NONE,
                               lambda *_: say(ready=True), lambda *_: sys.exit("watcher name taken"))
GLib.MainLoop().run()
