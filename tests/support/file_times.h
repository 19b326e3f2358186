// File times as tests write and compare them: 100 ns units since 1601, UTC.
#pragma once
#include <windows.h>

#include <cstdint>

uint64_t ToTicks(const FILETIME& time);

// The time of the given UTC calendar fields.
uint64_t UtcTicks(WORD year, WORD month, WORD day, WORD hour, WORD minute, WORD second, WORD milliseconds);
