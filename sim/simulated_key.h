#pragma once

// The resource that marks a file as the simulated key, so that a tool tells
// it from a real component without loading it: RCDATA of this number holding
// this text. Plain macros, since the resource compiler reads them too.
#define SORVI_SIMULATED_KEY_MARK_ID 7301
#define SORVI_SIMULATED_KEY_MARK "Sorvi simulated certificate key: made-up answers, no USB key"

#ifndef RC_INVOKED

#include <cstddef>
#include <string_view>

namespace sim {

inline constexpr unsigned short kSimulatedKeyMarkId = SORVI_SIMULATED_KEY_MARK_ID;
inline constexpr std::string_view kSimulatedKeyMark = SORVI_SIMULATED_KEY_MARK;

// What the simulated key promises the developers who use it, for the tools
// that tell them: the password its default scenario accepts (it opens
// without one too).
inline constexpr std::wstring_view kSimulatedKeyPassword = L"123456";

// Its file's name in the archives: the name says what it is, so nobody
// takes it for a driver. The build reads it from here when it ships it.
inline constexpr std::wstring_view kShippedFileName = L"sorvi-simkey-SIMULATED.dll";

// The name its registration gives the component's class: the class key's
// default value, by which the self-test knows a registration of its own.
inline constexpr std::wstring_view kRegisteredName = L"Sorvi simulated certificate key";

// The environment variables that name its scenario and its journal.
inline constexpr wchar_t kScenarioVariable[] = L"SORVI_SIMKEY_SCENARIO";
inline constexpr wchar_t kJournalVariable[] = L"SORVI_SIMKEY_JOURNAL";

// The scenario {"replay": PATH} replays a capture file; a journal line whose
// call differs from the recorded one carries the divergence member.
inline constexpr std::string_view kReplayKey = "replay";
inline constexpr std::string_view kDivergenceMember = "divergence";

// A slot no method of the contract takes: it takes five 32-bit integers,
// journals them and answers S_OK, so that a forwarder's arguments show.
inline constexpr std::size_t kProbeSlot = 530;

}  // namespace sim

#endif  // RC_INVOKED
