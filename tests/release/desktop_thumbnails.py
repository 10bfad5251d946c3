#!/usr/bin/env python3
"""Asks a desktop's own thumbnail machinery for thumbnails of R42 pictures.

    desktop_thumbnails.py DESKTOP EXPECT PNG R42...

DESKTOP is gnome-3.0 or gnome-4.0 (GNOME's thumbnail factory from that
version of libgnome-desktop, as GNOME Files uses it) or tumbler (XFCE's
thumbnail service over the session bus, as Thunar uses it). PNG is a
picture as PNG; each R42 is the same picture in R42, named as it likes.

EXPECT "made": the file types come from GIO's content sniffing as a file
manager gets them, every picture is thumbnailed, and each R42 thumbnail
has exactly the PNG thumbnail's size and, where the picture is not scaled
down, its pixels. A picture scaled down is made smaller by our loader
while it is decoded, each pixel the mean colour of the area it covers, not
by the desktop's own scaling: its thumbnail must have exactly the pixels
that rule gives from the PNG at full size. EXPECT "refused": the PNG is
thumbnailed but no R42 picture is (before installing and after removing),
so a pass of "made" means something.

Runs in the root it checks, with HOME pointing at a directory of its own.
Prints one line per picture; exits non-zero at the first fault.
"""
import hashlib
import os
import sys

import gi

gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf, Gio, GLib  # noqa: E402

R42_TYPE = "image/x-r42"


def fail(message):
    print(f"desktop_thumbnails: {message}", file=sys.stderr)
    sys.exit(1)


def content_type(path):
    """The type a file manager gets for the file: GIO's, which sniffs the
    content when the name does not settle it."""
    info = Gio.File.new_for_path(path).query_info(
        "standard::content-type", Gio.FileQueryInfoFlags.NONE, None)
    return info.get_content_type()


def mtime(path):
    return int(os.stat(path).st_mtime)


def pixels(pixbuf):
    """Width, height, layout and the bytes of each row without padding."""
    width, height = pixbuf.get_width(), pixbuf.get_height()
    stride, channels = pixbuf.get_rowstride(), pixbuf.get_n_channels()
    data = pixbuf.get_pixels()
    rows = b"".join(data[y * stride:y * stride + width * channels] for y in range(height))
    return (width, height, channels, pixbuf.get_has_alpha(), rows)


def area_means(full, width, height, alpha):
    """The picture `full` (as pixels() gives it, three channels) made
    width x height the way our hosts make a thumbnail: source pixel (x, y)
    falls in cell (x * width // W, y * height // H), and each cell is the
    rounded mean of its pixels; opaque, with an alpha channel when `alpha`
    (as a desktop that stores thumbnails with one has them)."""
    big_width, big_height, channels, full_alpha, rows = full
    if channels != 3 or full_alpha:
        fail(f"the full-size PNG has {channels} channels: expected RGB")
    sums = [0] * (width * height * 3)
    counts = [0] * (width * height)
    for y in range(big_height):
        cell_row = y * height // big_height * width
        row = rows[y * big_width * 3:(y + 1) * big_width * 3]
        for x in range(big_width):
            cell = cell_row + x * width // big_width
            counts[cell] += 1
            for c in range(3):
                sums[cell * 3 + c] += row[x * 3 + c]
    means = [(sums[i] + counts[i // 3] // 2) // counts[i // 3] for i in range(len(sums))]
    if not alpha:
        return (width, height, 3, False, bytes(means))
    rgba = []
    for cell in range(width * height):
        rgba += means[cell * 3:cell * 3 + 3] + [255]
    return (width, height, 4, True, bytes(rgba))


def expected(reference, full):
    """What an R42 thumbnail must be, given the PNG's thumbnail and the PNG
    at full size."""
    smaller = reference[0] <= full[0] and reference[1] <= full[1] and reference[:2] != full[:2]
    if not smaller:
        # Shown at its size or larger: scaled from the whole picture, as
        # the PNG is.
        return reference
    return area_means(full, reference[0], reference[1], reference[3])


def describe(p):
    return f"{p[0]}x{p[1]}, {p[2]} channels{' with alpha' if p[3] else ''}"


def full_png(path):
    return pixels(GdkPixbuf.Pixbuf.new_from_file(path))


def gnome(version, expect, png, r42s):
    gi.require_version("GnomeDesktop", version)
    from gi.repository import GnomeDesktop
    factory = GnomeDesktop.DesktopThumbnailFactory.new(GnomeDesktop.DesktopThumbnailSize.NORMAL)

    def generate(path, mime):
        uri = Gio.File.new_for_path(path).get_uri()
        if not factory.can_thumbnail(uri, mime, mtime(path)):
            return None
        try:
            thumb = factory.generate_thumbnail(uri, mime, None) if version == "4.0" \
                else factory.generate_thumbnail(uri, mime)
        except GLib.Error as error:
            fail(f"GNOME {version}: no thumbnail of {path} ({mime}): {error.message}")
        if thumb is None:
            fail(f"GNOME {version}: no thumbnail of {path} ({mime})")
        return pixels(thumb)

    reference = generate(png, content_type(png))
    if reference is None:
        fail(f"GNOME {version}: cannot thumbnail the PNG {png}: the factory does not work here")
    print(f"   GNOME {version}: {os.path.basename(png)}: {describe(reference)}")
    for path in r42s:
        mime = content_type(path)
        made = generate(path, mime)
        check(f"GNOME {version}", expect, path, mime, made, expected(reference, full_png(png)))


def check(who, expect, path, mime, made, reference):
    name = os.path.basename(path)
    if expect == "refused":
        if made is not None:
            fail(f"{who} thumbnails {path} ({mime}) without our package: this check proves nothing")
        print(f"   {who}: {name} ({mime}): no thumbnail, as expected")
        return
    if mime != R42_TYPE:
        fail(f"{who}: GIO gives {path} the type {mime}, not {R42_TYPE}")
    if made is None:
        fail(f"{who}: cannot thumbnail {path} ({mime})")
    if made != reference:
        fail(f"{who}: the thumbnail of {path} ({describe(made)}) differs from what the PNG "
             f"gives ({describe(reference)})")
    print(f"   {who}: {name} ({mime}): {describe(made)}, the pixels the PNG gives")


def tumbler(expect, png, r42s):
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    name, path, interface = ("org.freedesktop.thumbnails.Thumbnailer1",
                             "/org/freedesktop/thumbnails/Thumbnailer1",
                             "org.freedesktop.thumbnails.Thumbnailer1")

    def call(method, args, reply):
        return bus.call_sync(name, path, interface, method, args, GLib.VariantType(reply),
                             Gio.DBusCallFlags.NONE, 60000, None).unpack()

    _schemes, supported = call("GetSupported", None, "(asas)")
    if "image/png" not in supported:
        fail("tumbler: GetSupported does not list image/png: the service does not work here")
    listed = R42_TYPE in supported
    if listed != (expect == "made"):
        fail(f"tumbler: GetSupported {'does not list' if not listed else 'lists'} {R42_TYPE}")
    print(f"   tumbler: GetSupported {'lists' if listed else 'does not list'} {R42_TYPE}")

    files = [png] + r42s
    uris = [Gio.File.new_for_path(f).get_uri() for f in files]
    mimes = [content_type(f) for f in files]
    outcome = {"ready": set(), "error": {}, "finished": False}
    loop = GLib.MainLoop()
    handle = [None]

    def on_signal(_bus, _sender, _path, _interface, signal, parameters):
        args = parameters.unpack()
        if handle[0] is None or args[0] != handle[0]:
            return
        if signal == "Ready":
            outcome["ready"].update(args[1])
        elif signal == "Error":
            for uri in args[1]:
                outcome["error"][uri] = args[3]
        elif signal == "Finished":
            outcome["finished"] = True
            loop.quit()

    bus.signal_subscribe(name, interface, None, path, None, Gio.DBusSignalFlags.NONE, on_signal)
    handle[0] = call("Queue", GLib.Variant("(asasssu)", (uris, mimes, "normal", "foreground", 0)),
                     "(u)")[0]
    GLib.timeout_add_seconds(60, loop.quit)
    loop.run()
    if not outcome["finished"]:
        fail("tumbler: no Finished within 60 s")

    cache = os.path.join(GLib.get_user_cache_dir(), "thumbnails", "normal")

    def thumbnail(uri):
        if uri not in outcome["ready"]:
            return None
        file = os.path.join(cache, hashlib.md5(uri.encode()).hexdigest() + ".png")
        if not os.path.isfile(file):
            fail(f"tumbler: Ready for {uri}, but no {file}")
        return pixels(GdkPixbuf.Pixbuf.new_from_file(file))

    reference = thumbnail(uris[0])
    if reference is None:
        fail(f"tumbler: no thumbnail of the PNG {png}: {outcome['error'].get(uris[0], '')}")
    print(f"   tumbler: {os.path.basename(png)}: {describe(reference)}")
    for file, uri, mime in zip(r42s, uris[1:], mimes[1:]):
        made = thumbnail(uri)
        if made is None and expect == "made":
            fail(f"tumbler: no thumbnail of {file} ({mime}): {outcome['error'].get(uri, '')}")
        check("tumbler", expect, file, mime, made, expected(reference, full_png(png)))


def main():
    if len(sys.argv) < 5 or sys.argv[2] not in ("made", "refused"):
        fail("usage: desktop_thumbnails.py gnome-3.0|gnome-4.0|tumbler made|refused PNG R42...")
    desktop, expect, png, r42s = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4:]
    if desktop in ("gnome-3.0", "gnome-4.0"):
        gnome(desktop[len("gnome-"):], expect, png, r42s)
    elif desktop == "tumbler":
        tumbler(expect, png, r42s)
    else:
        fail(f"unknown desktop {desktop}")


if __name__ == "__main__":
    main()
