// R42 bytes to a GdkPixbuf for the viewer loader, by the same format/ code
// the plug-in runs: detection, the header walk, the palette, the comment and
// the rows. The loader judges a header as soon as its bytes are in (a field
// that is impossible, not merely not there yet) and decodes the indices
// straight into the pixbuf's memory: no copy of the picture is ever held
// beside the pixbuf but the file's own bytes. Failures become GErrors in the
// GDK_PIXBUF_ERROR domain; nothing half-made is ever returned.
#pragma once

#include <cstddef>
#include <cstdint>

#include <gdk-pixbuf/gdk-pixbuf.h>

#include "format/picture_header.h"
#include "tools/pixbuf/mapped_bytes.h"

namespace r42pixbuf {

// How far the header of a picture arriving piecewise has been judged.
struct HeaderJudgement {
    bool is_r42 = false;          // the signature bytes are in and are R42's
    bool size_known = false;      // width and height are in and possible
    bool complete = false;        // the stream length too: `header` is final
    r42::PictureHeader header;    // meaningful once size_known
    size_t end = 0;               // one past the pixel stream, once complete
};

enum class Verdict {
    kGoOn,    // nothing wrong so far
    kFailed,  // *error is set
};

// Judges the first `size` bytes of a picture as far as they go, and updates
// *judgement. Fails with GDK_PIXBUF_ERROR_UNKNOWN_TYPE when the signature is
// not R42's, and with GDK_PIXBUF_ERROR_CORRUPT_IMAGE ("broken data: " and
// the reason) for a field no picture can have or an empty picture. Cheap
// enough to call on every piece: the walk skips what it does not read.
Verdict JudgeHeader(const uint8_t* bytes, size_t size, HeaderJudgement* judgement,
                    GError** error);

// Fails with GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY, giving the picture's
// size and the limit, when the picture is larger than a viewer host builds.
Verdict CheckPixelLimit(int32_t width, int32_t height, GError** error);

// Sets the error for bytes that ended before the picture did.
void SetCutShort(GError** error);

// Room for the bytes up to the picture's end, judged complete: a stream
// length is only a claim, so no more than a stream taking little more than
// a byte a pixel gets room at once (every kind of picture but one padded
// with runs of nothing); a longer one grows as its bytes come.
size_t LikelyRoom(const HeaderJudgement& judgement);

// Decodes the complete picture in `*bytes` (judged complete) into a new RGB
// pixbuf (8 bits per channel, no alpha) of width x height, with the comment
// as option "comment" when it is showable text: at a smaller size made
// while decoding, each pixel the mean of the area it covers; at a larger
// one scaled from the whole picture. The bytes are released as soon as the
// pixels are decoded. NULL with *error set on failure.
GdkPixbuf* DecodePixbuf(MappedBytes* bytes, const HeaderJudgement& judgement, int width,
                        int height, GError** error);

}  // namespace r42pixbuf
