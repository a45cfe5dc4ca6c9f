#pragma once

#include <string>

// The creation probe's child: the component created as Sorvi.exe creates
// it, in a process that may crash, hang or end for it.
namespace doctor {

// sorvi-call's internal word for the creation probe: `sorvi-call
// doctor-probe --memory NAME` creates the component as Sorvi does and writes
// the result ("0x" and eight hex digits) into the block NAME. Returns the
// process's exit code.
inline constexpr wchar_t kProbeWord[] = L"doctor-probe";
int ProbeCreationHere(const std::wstring& blockName);

}  // namespace doctor
