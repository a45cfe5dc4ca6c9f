#pragma once

#include <cstddef>
#include <optional>

// What a process holds, counted as the system lists it, for the tests that
// prove the DLL leaves nothing behind.
namespace dlltest {

// The handles this process holds, each handle value asked of the system in
// turn. Wine's GetProcessHandleCount reports none, and reading the system's
// list of every process's handles (SystemHandleInformation) brings Wine 8's
// server down when another process's handles change meanwhile.
std::optional<std::size_t> OpenHandles();

// The views of mappings in this process's address space: a view left
// mapped holds no handle.
std::size_t MappedViews();

// The bytes of this process's own committed memory (its heaps among them),
// images and views left out.
std::size_t CommittedPrivateBytes();

}  // namespace dlltest
