#pragma once

// sorvi-call's exit codes, each with the line --help gives it.
namespace tools {

// Every way sorvi-call ends; --help lists them from kExitCodes.
enum class Exit {
  Done,
  DoctorProblem,
  Usage,
  CannotStart,
  TimedOut,
  SorviFailed,
  NoAnswer,
  Rejected,
  Inner,
  CaptureRefused,
  CaptureFailed,
  ReplayDiffers,
  BundleRefused,
  BundleFailed,
};

struct ExitCodeRow {
  Exit code;
  const wchar_t* help;
};

inline constexpr ExitCodeRow kExitCodes[] = {
    {Exit::Done, L"done (doctor: nothing blocks a request)"},
    {Exit::DoctorProblem, L"doctor: something blocks a request"},
    {Exit::Usage, L"usage error (a command line too long to pass on whole among them)"},
    {Exit::CannotStart,
     L"the block could not be made, or Sorvi.exe not started (or refused: no Windows executable)"},
    {Exit::TimedOut, L"Sorvi.exe gave no answer in time"},
    {Exit::SorviFailed, L"Sorvi.exe ended with an exit code other than 0"},
    {Exit::NoAnswer, L"the block holds no answer (none is read with --no-block)"},
    {Exit::Rejected, L"--parse: the block text is not exactly one well-formed result document"},
    {Exit::Inner, L"sorvi-call itself failed (out of memory or another inner fault)"},
    {Exit::CaptureRefused, L"capture: refused, nothing changed (the message says why)"},
    {Exit::CaptureFailed, L"capture: the system refused a change (the message says what stands)"},
    {Exit::ReplayDiffers,
     L"replay: Sorvi's calls differ from the recorded ones (the message names the first)"},
    {Exit::BundleRefused,
     L"doctor --bundle: refused, nothing run or written (FILE stands already, its folder does "
     L"not, or either is a link)"},
    {Exit::BundleFailed,
     L"doctor --bundle: the bundle could not be written (the message says why)"},
};

constexpr bool EachExitCodeOnceInOrder() {
  int expected = 0;
  for (const ExitCodeRow& row : kExitCodes) {
    if (static_cast<int>(row.code) != expected++) return false;
  }
  return expected == static_cast<int>(Exit::BundleFailed) + 1;
}
static_assert(EachExitCodeOnceInOrder(), "kExitCodes lists each code once, in order");

}  // namespace tools
