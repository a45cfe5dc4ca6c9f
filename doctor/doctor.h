#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "client/parent_request.h"
#include "doctor/doctor_probes.h"

// Field diagnosis: why a request fails on this PC, in plain words, from the
// facts the system's probes give.
namespace doctor {

enum class Status { Ok, Warning, Problem };

// What the auth probe gives the key to sign: plain ASCII, so that every
// code page holds it, and plainly a test's.
inline constexpr std::string_view kProbeAuthInput = "sorvi-call doctor probe";

// All texts UTF-8.
struct Finding {
  std::string id;
  Status status = Status::Ok;
  std::string text;
  std::vector<std::pair<std::string, std::string>> details;
};

struct Report {
  std::vector<Finding> findings;
  std::string verdict;
  int exitCode = 0;  // 0: nothing blocks a request; 1: something does
};

struct DoctorOptions {
  std::wstring exe;
  std::optional<std::wstring> pwd;
  unsigned long timeoutMs = client::kDefaultTimeoutMs;
  // A sorvi-call.exe of this program's bitness, for the creation probe;
  // one beside Sorvi.exe serves when the bitness differs.
  std::wstring prober;
  // With pwd: also hello, and an auth of kProbeAuthInput, which the key
  // signs. Without it doctor makes no request that signs.
  bool signProbe = false;
};

// The report holds the password in no form (see MaskSecret).
Report Diagnose(const DoctorOptions& options, const DoctorSystem& system);

}  // namespace doctor
