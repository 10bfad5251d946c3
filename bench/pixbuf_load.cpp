// Loads one picture through GdkPixbuf as a viewer opens a file
// (gdk_pixbuf_new_from_file: the loader module's whole-file entry point)
// and prints its size. The memory benchmark of the viewer loader times it
// under /usr/bin/time on R42 and PNG files of the same picture.
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: pixbuf_load PICTURE\n");
        return 2;
    }
    GError* error = nullptr;
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(argv[1], &error);
    if (pixbuf == nullptr) {
        std::fprintf(stderr, "pixbuf_load: %s\n", error->message);
        g_error_free(error);
        return 1;
    }
    std::printf("%d x %d\n", gdk_pixbuf_get_width(pixbuf), gdk_pixbuf_get_height(pixbuf));
    g_object_unref(pixbuf);
    return 0;
}
