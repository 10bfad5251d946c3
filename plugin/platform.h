// The KERNEL32 calls the plug-in makes: movable local memory for result
// blocks, the process heap for scratch memory, whole-file reads for file
// mode and the old handle calls for detection. On Windows these are the
// real ones. Elsewhere the native runtime in platform/ provides the same
// names with the same contracts, so every export compiles unchanged on both.
#pragma once

#ifdef _WIN32

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#else

#include <cstddef>
#include <cstdint>

#define WINAPI
#define CALLBACK

using BOOL = int;
using UINT = unsigned int;
using DWORD = uint32_t;
using LONG = int32_t;
using LONG_PTR = intptr_t;
using DWORD_PTR = uintptr_t;
using SIZE_T = size_t;
using HANDLE = void*;
using HLOCAL = void*;
using HFILE = int;
using LPSTR = char*;
using LPCSTR = const char*;
using LPVOID = void*;

constexpr UINT LMEM_MOVEABLE = 0x0002;
constexpr UINT LMEM_LOCKCOUNT = 0x00FF;
constexpr UINT LMEM_DISCARDED = 0x4000;
constexpr DWORD GENERIC_READ = 0x80000000u;
constexpr DWORD FILE_SHARE_READ = 0x00000001u;
constexpr DWORD OPEN_EXISTING = 3;
constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x00000080u;
constexpr DWORD INVALID_FILE_SIZE = 0xFFFFFFFFu;
constexpr int FILE_BEGIN = 0;
constexpr HFILE HFILE_ERROR = -1;
#define INVALID_HANDLE_VALUE (reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1)))

// Movable local memory. A block of 0 bytes is a valid handle that cannot be
// locked (LocalLock answers NULL), as on Windows.
HLOCAL LocalAlloc(UINT flags, SIZE_T bytes);
LPVOID LocalLock(HLOCAL mem);
BOOL LocalUnlock(HLOCAL mem);
HLOCAL LocalFree(HLOCAL mem);
SIZE_T LocalSize(HLOCAL mem);
UINT LocalFlags(HLOCAL mem);

// The process heap.
HANDLE GetProcessHeap();
LPVOID HeapAlloc(HANDLE heap, DWORD flags, SIZE_T bytes);
BOOL HeapFree(HANDLE heap, DWORD flags, LPVOID mem);

// Whole-file reads by path. A HANDLE here wraps a file descriptor.
HANDLE CreateFileA(LPCSTR path, DWORD access, DWORD share, void* security, DWORD disposition,
                   DWORD attributes, HANDLE template_file);
DWORD GetFileSize(HANDLE file, DWORD* size_high);
BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD count, DWORD* count_read, void* overlapped);
BOOL CloseHandle(HANDLE object);

// Handle calls on a host-owned file. An HFILE here is a file descriptor.
LONG _llseek(HFILE file, LONG offset, int origin);
UINT _lread(HFILE file, LPVOID buffer, UINT count);

#endif
