#pragma once

#include <windows.h>

#include <json/value.h>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "capture/capture_file.h"
#include "device/cert_contract.h"

// The key in replay mode: the process follows one capture file step by step,
// creations and calls alike, and answers each as it was recorded.
namespace sim {

struct ReplayCreation {
  HRESULT hr = S_OK;
  int instance = 0;        // the recorded instance, when one is made
  std::string error;       // the recorded error of a failed creation, or the file's fault
  Json::Value divergence;  // null unless the creation was not the next step
};

// The next step as a creation. The file is read at the process's first
// creation from it.
ReplayCreation ReplayCreate(const std::wstring& path);

struct ReplayAnswer {
  bool matched = false;
  HRESULT hr = E_UNEXPECTED;  // the recorded one, when a recorded method matched
  capture::Datum out;
  std::optional<DWORD> exception;  // what ended the recorded call, if it did not return
  Json::Value divergence;          // {"recorded": ..., "came": ...} unless matched
};

// The next step as a call on `instance`: a method of the contract with the
// arguments as they came (texts as passed, null for a null BSTR), or, with
// no method, a call through the unnamed `slot`.
ReplayAnswer ReplayCall(int instance, std::size_t slot, std::optional<device::CertMethod> method,
                        std::vector<capture::Datum> args);

}  // namespace sim
