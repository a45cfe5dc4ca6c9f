#pragma once

#include <cstddef>
#include <optional>

// What a process holds, counted as the system lists it, for the tests that
// prove the DLL leaves nothing behind.
namespace dlltest {

// The handles this process holds: Wine's GetProcessHandleCount reports
// none, so they are counted in the system's list of all handles.
std::optional<std::size_t> OpenHandles();

// The views of mappings in this process's address space: a view left
// mapped holds no handle.
std::size_t MappedViews();

// The bytes of this process's own committed memory (its heaps among them),
// images and views left out.
std::size_t CommittedPrivateBytes();

}  // namespace dlltest
