#pragma once

#include <optional>
#include <string>

// What doctor, the capture's switch and sorvi-call read alike of this
// machine and of the files on it.
namespace machine {

enum class RegistryView { Bits32, Bits64 };

inline constexpr unsigned short kMachineX86 = 0x014c;
inline constexpr unsigned short kMachineX64 = 0x8664;

struct PeFacts {
  bool exists = false;
  bool isPe = false;
  unsigned short machine = 0;
};

// The machine a file's headers claim, without loading it.
PeFacts InspectPe(const std::wstring& path);

// Whether this program runs elevated; nullopt: the system would not say.
std::optional<bool> QueryElevation();

}  // namespace machine
