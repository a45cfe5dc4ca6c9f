#include "tests/client_dll/process_counts.h"

#include <windows.h>

#include <cstdint>

namespace dlltest {
namespace {

// Each region of the address space, in order.
template <typename Visit>
void ForEachRegion(Visit visit) {
  MEMORY_BASIC_INFORMATION region{};
  // Addresses as numbers: the first region starts at null, and no pointer
  // may be moved from there.
  for (std::uintptr_t at = 0;
       // NOLINTNEXTLINE(performance-no-int-to-ptr): an address to ask about, never read.
       VirtualQuery(reinterpret_cast<const void*>(at), &region, sizeof region) == sizeof region;
       at = reinterpret_cast<std::uintptr_t>(region.BaseAddress) + region.RegionSize) {
    visit(region);
  }
}

}  // namespace

std::optional<std::size_t> OpenHandles() {
  // The system hands out the lowest free value first, so a long run of
  // values that name nothing is past the last handle.
  constexpr std::size_t kPastTheLast = 4096;
  std::size_t count = 0;
  std::size_t misses = 0;
  for (ULONG_PTR value = 4; misses < kPastTheLast; value += 4) {
    DWORD flags = 0;
    // A handle is a number the system hands out, not an address.
    const auto handle = reinterpret_cast<HANDLE>(value);  // NOLINT(performance-no-int-to-ptr)
    if (GetHandleInformation(handle, &flags)) {
      ++count;
      misses = 0;
    } else {
      ++misses;
    }
  }
  return count;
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
