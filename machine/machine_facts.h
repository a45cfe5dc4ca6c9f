#pragma once

#include <optional>
#include <string>
#include <string_view>

// What doctor, the capture's switch and sorvi-call read alike of this
// machine and of the files on it, and the texts that name it.
namespace machine {

enum class RegistryView { Bits32, Bits64 };

// The bitness of this program: the view it reads unless told.
inline constexpr RegistryView kOwnView =
    sizeof(void*) == 8 ? RegistryView::Bits64 : RegistryView::Bits32;

inline constexpr unsigned short kMachineX86 = 0x014c;
inline constexpr unsigned short kMachineX64 = 0x8664;

// 32 or 64.
int Bits(RegistryView view);
// "32-bit" or "64-bit".
std::string BitsText(RegistryView view);
// "x86" or "x64", as the release archives are named.
std::string ArchitectureText(RegistryView view);

// The view whose programs a file of `machine` suits; nullopt for one that
// is neither x86 nor x64.
std::optional<RegistryView> ViewFor(unsigned short machine);
unsigned short MachineOf(RegistryView view);
// "x86, 32-bit", "x64, 64-bit", or "machine 0x01C4" for any other.
std::string MachineText(unsigned short machine);

struct PeFacts {
  bool exists = false;
  bool isPe = false;
  unsigned short machine = 0;
};

// The machine a file's headers claim, without loading it.
PeFacts InspectPe(const std::wstring& path);

// A file's Authenticode signature: whether its headers carry one, and what
// the system's trust check (no revocation check, nothing fetched) says of it.
struct SignatureFacts {
  bool present = false;
  std::optional<long> trust;  // WinVerifyTrust's answer, 0: it verifies; nullopt: not asked
};
SignatureFacts ReadSignature(const std::wstring& path);

// Whether this program runs elevated; nullopt: the system would not say.
std::optional<bool> QueryElevation();

// A class's key under the classes root ("CLSID\\{3C47...}").
std::wstring ClassKey(std::wstring_view clsid);

// As the registry and the file system compare names: by each character's
// code, in either case.
bool EqualNoCase(std::wstring_view a, std::wstring_view b);
bool StartsWithNoCase(std::wstring_view text, std::wstring_view prefix);

// A count, a size or a code as the texts write it.
inline std::string Decimal(unsigned long long value) { return std::to_string(value); }

}  // namespace machine
