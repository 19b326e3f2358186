// Decoding a block container held in memory into a buffer the caller provides: what
// XPKD_MemoryDecode does, without its allocation, for callers that reuse one buffer.
#pragma once
#include <windows.h>

#include "package/container_format.h"

// The checks of XPKD_MemoryDecode on the container's first length bytes: container::kOk with
// *header filled in, kBadArgument or kBadMagic.
int ReadContainerHeader(const void* container, DWORD length, container::Header* header);

// Inflates the stream of a container whose header ReadContainerHeader accepted into
// header.uncompressedSize bytes of output: 0 or zlib's negative code. window, when not null, is
// sent message after each inflate step and once at the end.
int InflateContainer(const void* container, const container::Header& header, BYTE* output, HWND window, UINT message);
