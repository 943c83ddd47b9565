"""A window that other applications can drag files from, as a file manager would:
drag_source.py TITLE PATH... offers the paths as text/uri-list, and prints "dragging" once a
drag has started. Used by interface_test.py, which moves the pointer with xdotool."""
import sys

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402

title, paths = sys.argv[1], sys.argv[2:]
uris = [GLib.filename_to_uri(path, None) for path in paths]

window = Gtk.Window(title=title)
window.set_default_size(160, 100)
box = Gtk.EventBox()
box.add(Gtk.Label(label="drag me"))
window.add(box)
box.drag_source_set(Gdk.ModifierType.BUTTON1_MASK, [Gtk.TargetEntry.new("text/uri-list", 0, 0)], Gdk.DragAction.COPY)
box.connect("drag-data-get", lambda _w, _c, selection, _i, _t: selection.set_uris(uris))


def report_drag():
    print("dragging", flush=True)
    return GLib.SOURCE_REMOVE


# From idle, once GTK has set the drag up: the pointer may then move on to the target.
box.connect("drag-begin", lambda _w, _c: GLib.idle_add(report_drag))
window.connect("destroy", Gtk.main_quit)
window.show_all()
Gtk.main()
