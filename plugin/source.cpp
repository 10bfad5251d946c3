#include "plugin/source.h"

namespace ifr42 {
namespace {

// Closes the file handle on every way out of LoadFile.
class FileHandle {
public:
    explicit FileHandle(HANDLE handle) : handle_(handle) {}
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    ~FileHandle() {
        if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
    }
    HANDLE get() const { return handle_; }

private:
    HANDLE handle_;
};

Result LoadFile(LPCSTR path, LONG_PTR offset, SourceBytes* source) {
    if (path == nullptr) return Result::kFileError;
    FileHandle file(CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file.get() == INVALID_HANDLE_VALUE) return Result::kFileError;

    DWORD size_high = 0;
    const DWORD file_size = GetFileSize(file.get(), &size_high);
    // A file of 4 GiB or more can never be held whole in the module's
    // 32-bit address space: refused as memory we cannot have, before a
    // byte is read. Taken as its low 32 bits it would be parsed as a wrong,
    // shorter file. (A low part of all ones is the failure value; a file
    // of exactly 4 GiB - 1 bytes, which could not be held either, shares it.)
    if (size_high != 0) return Result::kOutOfMemory;
    if (file_size == INVALID_FILE_SIZE) return Result::kFileError;
    // The picture must start inside the file.
    if (offset < 0 || static_cast<uint64_t>(offset) >= file_size) return Result::kFileError;

    // One read of the whole file; everything after works on memory.
    Result result = source->file_copy.Allocate(file_size);
    if (result != Result::kSuccess) return result;
    DWORD read = 0;
    if (!ReadFile(file.get(), source->file_copy.data(), file_size, &read, nullptr) ||
        read != file_size) {
        source->file_copy.Release();
        return Result::kFileError;
    }
    source->data = source->file_copy.data() + offset;
    source->size = file_size - static_cast<size_t>(offset);
    return Result::kSuccess;
}

}  // namespace

Result LoadSource(LPCSTR buf, LONG_PTR len, unsigned flag, SourceBytes* source) {
    switch (flag & kSourceKindMask) {
        case kSourceFile:
            return LoadFile(buf, len, source);
        case kSourceMemory:
            // A missing buffer or a negative length has no bytes to offer;
            // the walk then reports the picture as cut short.
            source->data = reinterpret_cast<const uint8_t*>(buf);
            source->size = (buf == nullptr || len < 0) ? 0 : static_cast<size_t>(len);
            return Result::kSuccess;
        default:
            return Result::kUnsupportedSource;
    }
}

Result LoadPicture(LPCSTR buf, LONG_PTR len, unsigned flag, r42::HeaderExtent extent,
                   SourceBytes* source, r42::PictureHeader* header) {
    Result result = LoadSource(buf, len, flag, source);
    if (result != Result::kSuccess) return result;
    result = ResultFromFormat(r42::ReadPictureHeader(source->data, source->size, extent, header));
    if (result != Result::kSuccess) ReleaseSource(source);
    return result;
}

void ReleaseSource(SourceBytes* source) {
    source->file_copy.Release();
    source->data = nullptr;
    source->size = 0;
}

}  // namespace ifr42
