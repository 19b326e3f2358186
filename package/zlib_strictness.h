// Where libdeflate's inflate accepts what zlib's refuses: the length symbols 286 and 287, the
// distance codes 30 and 31, more than 286 length or 30 distance codes in a block's header, code
// lengths repeated past their count, and Huffman codes that leave part of their code space unused
// (which zlib refuses when the unused part is met, or at once for the code lengths' own code).
#pragma once
#include <windows.h>

// True when the zlib stream, which libdeflate inflated, holds any of these (or anything this
// reading does not follow): zlib must then decide. False means zlib accepts every block of it.
bool ZlibMayRefuse(const BYTE* stream, DWORD size);
