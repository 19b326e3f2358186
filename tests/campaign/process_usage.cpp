#include "tests/campaign/process_usage.h"

#include <windows.h>
#include <winternl.h>

namespace {

// Made before main and never destroyed, so that it outlives every thread that enters it.
CRITICAL_SECTION* QuietSection() {
  static CRITICAL_SECTION* section = [] {
    static CRITICAL_SECTION storage;
    ::InitializeCriticalSection(&storage);
    return &storage;
  }();
  return section;
}

constexpr ULONG kSystemHandleInformation = 16;

struct SystemHandleEntry {
  ULONG processId;
  BYTE objectType;
  BYTE flags;
  USHORT handle;
  PVOID object;
  ACCESS_MASK access;
};

using QuerySystemInformation = NTSTATUS(WINAPI*)(ULONG, PVOID, ULONG, PULONG);

// GetProcessHandleCount answers 0 under Wine; the system-wide handle table is exact there and on
// Windows. A static buffer, so that counting changes no heap.
size_t CountOwnHandles() {
  static BYTE table[16 << 20];
  static const auto query = reinterpret_cast<QuerySystemInformation>(reinterpret_cast<void*>(
      ::GetProcAddress(::GetModuleHandleA("ntdll.dll"), "NtQuerySystemInformation")));
  if (query == nullptr) return static_cast<size_t>(-1);
  ULONG returned = 0;
  if (query(kSystemHandleInformation, table, sizeof table, &returned) != 0) return static_cast<size_t>(-1);
  const ULONG count = *reinterpret_cast<const ULONG*>(table);
  const auto* entries = reinterpret_cast<const SystemHandleEntry*>(table + sizeof(ULONG_PTR));
  const ULONG self = ::GetCurrentProcessId();
  size_t own = 0;
  for (ULONG i = 0; i < count; ++i) {
    if (entries[i].processId == self) ++own;
  }
  return own;
}

void AddHeap(HANDLE heap, ProcessUsage& usage) {
  if (!::HeapLock(heap)) return;
  PROCESS_HEAP_ENTRY entry = {};
  while (::HeapWalk(heap, &entry)) {
    if ((entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) == 0) continue;
    ++usage.heapBlocks;
    usage.heapBytes += entry.cbData;
  }
  ::HeapUnlock(heap);
}

}  // namespace

UsageQuietZone::UsageQuietZone() { ::EnterCriticalSection(QuietSection()); }

UsageQuietZone::~UsageQuietZone() { ::LeaveCriticalSection(QuietSection()); }

ProcessUsage MeasureProcessUsage() {
  const UsageQuietZone quiet;
  ProcessUsage usage;
  HANDLE heaps[64];
  const DWORD count = ::GetProcessHeaps(64, heaps);
  for (DWORD i = 0; i < count && i < 64; ++i) AddHeap(heaps[i], usage);
  usage.handles = CountOwnHandles();
  return usage;
}
