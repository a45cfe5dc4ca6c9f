#include "tests/client_dll/process_counts.h"

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace dlltest {
namespace {

struct HandleEntry {
  ULONG ownerPid;
  BYTE objectType;
  BYTE flags;
  USHORT value;
  PVOID object;
  ULONG access;
};

// Each region of the address space, in order.
template <typename Visit>
void ForEachRegion(Visit visit) {
  MEMORY_BASIC_INFORMATION region{};
  for (auto* at = static_cast<unsigned char*>(nullptr);
       VirtualQuery(at, &region, sizeof region) == sizeof region;
       at = static_cast<unsigned char*>(region.BaseAddress) + region.RegionSize) {
    visit(region);
  }
}

}  // namespace

std::optional<std::size_t> OpenHandles() {
  using Query = LONG(WINAPI*)(ULONG, PVOID, ULONG, PULONG);
  const auto query = reinterpret_cast<Query>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQuerySystemInformation")));
  if (query == nullptr) return std::nullopt;
  constexpr ULONG kSystemHandleInformation = 16;
  constexpr LONG kLengthMismatch = static_cast<LONG>(0xC0000004);
  std::vector<unsigned char> buffer(1 << 16);
  for (;;) {
    ULONG needed = 0;
    const LONG status =
        query(kSystemHandleInformation, buffer.data(), static_cast<ULONG>(buffer.size()), &needed);
    if (status == kLengthMismatch) {
      buffer.resize(std::max<std::size_t>(buffer.size() * 2, needed + 4096));
      continue;
    }
    if (status < 0) return std::nullopt;
    break;
  }
  ULONG count = 0;
  std::memcpy(&count, buffer.data(), sizeof count);
  const auto* entries = reinterpret_cast<const HandleEntry*>(buffer.data() + sizeof(void*));
  std::size_t ours = 0;
  for (ULONG i = 0; i < count; ++i) ours += entries[i].ownerPid == GetCurrentProcessId() ? 1 : 0;
  return ours;
}

std::size_t MappedViews() {
  std::size_t views = 0;
  ForEachRegion([&](const MEMORY_BASIC_INFORMATION& region) {
    if (region.Type == MEM_MAPPED && region.BaseAddress == region.AllocationBase) ++views;
  });
  return views;
}

std::size_t CommittedPrivateBytes() {
  std::size_t bytes = 0;
  ForEachRegion([&](const MEMORY_BASIC_INFORMATION& region) {
    if (region.Type == MEM_PRIVATE && region.State == MEM_COMMIT) bytes += region.RegionSize;
  });
  return bytes;
}

}  // namespace dlltest
