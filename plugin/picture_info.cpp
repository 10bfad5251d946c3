// GetPictureInfo: a picture's size, depth and comment, without its pixels.
#include <cstring>

#include "format/picture_header.h"
#include "plugin/call_memory.h"
#include "plugin/exports.h"
#include "plugin/source.h"

namespace ifr42 {
namespace {

// The comment block has room for the text, its zero byte and 15 more bytes
// that hosts of this interface expect; all of them are written.
constexpr size_t kCommentBlockExtra = 16;

Result QueryPictureInfo(LPCSTR buf, LONG_PTR len, unsigned flag, PictureInfo* lpInfo) {
    SourceBytes source;
    r42::PictureHeader header;
    Result result =
        LoadPicture(buf, len, flag, r42::HeaderExtent::kThroughDimensions, &source, &header);
    if (result != Result::kSuccess) return result;

    ResultBlock comment;
    result = comment.Allocate(header.comment_length + kCommentBlockExtra);
    if (result != Result::kSuccess) return result;
    std::memcpy(comment.bytes(), source.data + header.comment_offset, header.comment_length);
    std::memset(comment.bytes() + header.comment_length, 0, kCommentBlockExtra);

    PictureInfo info;
    info.left = 0;
    info.top = 0;
    info.width = header.width;
    info.height = header.height;
    info.x_density = 1;
    info.y_density = 1;
    info.colorDepth = 8;
    info.hInfo = comment.HandOver();
    *lpInfo = info;

    ReleaseSource(&source);
    return Result::kSuccess;
}

}  // namespace
}  // namespace ifr42

extern "C" int WINAPI GetPictureInfo(LPCSTR buf, LONG_PTR len, unsigned int flag,
                                     PictureInfo* lpInfo) {
    return ifr42::HostCode(ifr42::QueryPictureInfo(buf, len, flag, lpInfo));
}
