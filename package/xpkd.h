// The four exported functions that decode block containers, in memory or from file to file.
#pragma once
#include <windows.h>

// Result codes are those of package/container_format.h, or zlib's own negative codes.
extern "C" {

// Decodes the container of the given length. On 0 or a negative zlib code, *decoded receives a
// process-heap buffer of the header's uncompressed size (release it with XPKD_Free) and
// *decodedSize that size. window, when not null, is sent message after each inflate step.
int WINAPI XPKD_MemoryDecode(const void* container, DWORD length, void** decoded, DWORD* decodedSize, HWND window,
                             UINT message);

// Decodes the file at path, which holds exactly one container, as XPKD_MemoryDecode does.
int WINAPI XPKD_Decode(LPCSTR path, void** decoded, DWORD* decodedSize, HWND window, UINT message);

// Decodes the container file source into the file destination; on any failure destination is
// deleted.
int WINAPI XPKD_FileDecode(LPCSTR source, LPCSTR destination, HWND window, UINT message);

// Releases a buffer handed out by XPKD_MemoryDecode or XPKD_Decode; null is allowed.
int WINAPI XPKD_Free(void* buffer);
}
