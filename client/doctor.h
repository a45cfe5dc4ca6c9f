#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "client/sorvi_client.h"

// Field diagnosis: why a request fails on this PC, in plain words.
namespace client {

enum class Status { Ok, Warning, Problem };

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

enum class RegistryView { Bits32, Bits64 };

struct Registration {
  bool found = false;   // the component's InprocServer32 key exists in the view
  std::wstring server;  // its default value, environment variables expanded
  std::wstring threadingModel;
};

// What doctor asks the system, so that tests can give other answers than
// their own machine does.
struct DoctorSystem {
  std::function<Registration(RegistryView)> readRegistration;
  std::function<std::optional<bool>()> isElevated;  // nullopt: the system would not say
  std::function<Response(const Request&)> run;
};
DoctorSystem SystemDoctor();

struct DoctorOptions {
  std::wstring exe;
  std::optional<std::wstring> pwd;
  unsigned long timeoutMs = kDefaultTimeoutMs;
};

Report Diagnose(const DoctorOptions& options, const DoctorSystem& system);

std::string FormatReportText(const Report& report);
std::string FormatReportJson(const Report& report);

// `text` with every occurrence of `secret`, also in its JSON-escaped form,
// replaced by "***".
std::string MaskSecret(std::string text, std::string_view secret);

inline constexpr unsigned short kMachineX86 = 0x014c;
inline constexpr unsigned short kMachineX64 = 0x8664;

struct PeFacts {
  bool exists = false;
  bool isPe = false;
  unsigned short machine = 0;
};
PeFacts InspectPe(const std::wstring& path);

}  // namespace client
