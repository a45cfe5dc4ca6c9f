#include "tests/support/harness.h"

#include <windows.h>
#include <sddl.h>
#include <tlhelp32.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "protocol/program.h"
#include "win/code_page.h"
#include "win/module_path.h"

namespace harness {

std::wstring BinDir() { return win::ProgramDirectory(); }

std::wstring SorviExe() { return BinDir() + std::wstring(protocol::kProgramFileName); }

std::string Hex(std::string_view bytes) {
  std::string out;
  char pair[4];
  for (const char c : bytes) {
    // Without the cast a signed char such as 0xBC would widen to FFFFFFBC, and the buffer would
    // keep only "FFF".
    std::snprintf(pair, sizeof pair, "%02X", static_cast<unsigned char>(c));
    if (!out.empty()) out += ' ';
    out += pair;
  }
  return out;
}

// Takes two digits at a time and skips spaces between pairs: "41 0A" gives 0x41 at index 0, skips
// index 2 and gives 0x0A at index 3. std::stoi throws when a pair does not start with a number.
std::string FromHex(std::string_view hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size();) {
    if (hex[i] == ' ') {
      ++i;
      continue;
    }
    out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
    i += 2;
  }
  return out;
}

namespace {

// Enough of a command line's part to tell it by; some tests' fill the line.
std::string Shown(std::wstring text) {
  constexpr std::size_t kShown = 60;
  if (text.size() > kShown) {
    text = text.substr(0, kShown) + L"... (" + std::to_wstring(text.size()) + L" characters)";
  }
  return win::ToUtf8(text);
}

}  // namespace

std::string CommandText(const std::wstring& exe, std::span<const std::wstring> arguments) {
  std::string text = win::ToUtf8(std::filesystem::path(exe).filename().wstring());
  for (const std::wstring& argument : arguments)
    text += ' ' + Shown(client::QuoteArgument(argument));
  return text;
}

void FailHung(const std::string& what, unsigned long waitMs) {
  ADD_FAILURE() << what << ": still running after " << waitMs / 1000 << " s, and ended";
}

client::Response Start(const client::Request& request) {
  return StartWith(request, client::SystemLaunchers(request.workingDirectory));
}

client::Response StartWith(const client::Request& request, const client::Launchers& launchers) {
  // A test that sets no wait of its own waits only to stop a hang: on a
  // loaded machine, a run under the heap check can outlast a parent's
  // default. Sorvi's tests send what they test, an empty auth input too.
  client::Request sent = request;
  if (sent.timeoutMs == client::kDefaultTimeoutMs) sent.timeoutMs = kHangGuardMs;
  sent.allowEmptyAuthInput = true;
  std::string what = CommandText(request.exe, request.arguments);
  if (!request.rawTail.empty()) what += ' ' + Shown(request.rawTail);
  client::Response response;
  RetryRefusedStart(what, [&] {
    response = client::Run(sent, launchers);
    return response.outcome == client::Outcome::StartFailed ? response.error : 0;
  });
  if (sent.timeoutMs == kHangGuardMs && response.outcome == client::Outcome::TimedOut) {
    FailHung(what);
  }
  return response;
}

Run RunWith(const std::vector<std::wstring>& arguments, client::ParentBlock& block,
            const std::wstring& exe) {
  client::Request request;
  request.exe = exe;
  request.arguments = arguments;
  request.block = &block;
  Run run;
  run.response = Start(request);
  // The whole block is copied, not just the answer, so that HoldsOnly can also check the bytes
  // after the text.
  const auto bytes = block.Bytes();
  run.region.assign(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  return run;
}

std::set<unsigned long> LiveChildren() {
  std::set<unsigned long> children;
  const win::UniqueHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot.Get(), &entry); more;
       more = Process32NextW(snapshot.Get(), &entry)) {
    if (entry.th32ParentProcessID == GetCurrentProcessId()) children.insert(entry.th32ProcessID);
  }
  return children;
}

client::ParentBlock MakeBlock(std::wstring& name, std::size_t size, client::BlockAccess access,
                              char fill) {
  name = client::UniqueBlockName();
  client::ParentBlock block = client::ParentBlock::Create(name, size, access);
  // A nonzero fill makes bytes the run never touched stand out, since HoldsOnly wants zeros after
  // the text.
  std::fill(block.Bytes().begin(), block.Bytes().end(), static_cast<unsigned char>(fill));
  return block;
}

ScopedVariable::ScopedVariable(const wchar_t* name, const std::wstring& value) : name_(name) {
  wchar_t old[1024];
  const DWORD length = GetEnvironmentVariableW(name, old, 1024);
  if (length > 0 && length < 1024) old_ = std::wstring(old, length);
  SetEnvironmentVariableW(name, value.c_str());
}

ScopedVariable::~ScopedVariable() {
  // A null value removes the variable, which is how one that had no saved value goes back to being
  // unset.
  SetEnvironmentVariableW(name_, old_ ? old_->c_str() : nullptr);
}

UnmappableBlock::UnmappableBlock(const std::wstring& name, std::size_t size, char fill) {
  wchar_t folder[MAX_PATH + 1];
  if (GetTempPathW(MAX_PATH + 1, folder) == 0) throw std::runtime_error("no temp folder");
  path_ = std::wstring(folder) + name + L".bin";
  {
    // The inner scope closes the stream before the file is opened again; that open shares reading
    // only and would fail while a writer still held the file.
    std::ofstream out(std::filesystem::path(path_), std::ios::binary);
    out << std::string(size, fill);
  }
  file_.Reset(CreateFileW(path_.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                          nullptr));
  if (!file_) throw std::runtime_error("cannot open the block's file");
  win::UniqueLocal<PSECURITY_DESCRIPTOR> descriptor;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:(A;;GA;;;WD)", SDDL_REVISION_1,
                                                            descriptor.Receive(), nullptr)) {
    throw std::runtime_error("cannot build the access list");
  }
  SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor.Get(), FALSE};
  // The list grants everyone full access, so it is the read-only page protection that makes a
  // writable view fail. The two zeros give the section the file's size, so the file must not be
  // empty.
  section_.Reset(CreateFileMappingW(file_.Get(), &attributes, PAGE_READONLY, 0, 0, name.c_str()));
  if (!section_) throw std::runtime_error("cannot create the section");
}

UnmappableBlock::~UnmappableBlock() {
  // Both handles go before the file can be deleted.
  section_.Reset();
  file_.Reset();
  DeleteFileW(path_.c_str());
}

std::string UnmappableBlock::FileBytes() const {
  std::ifstream in(std::filesystem::path(path_), std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

namespace {

// Bytes shown on each side of the one a failure names.
constexpr std::size_t kContext = 12;

// The hex of `bytes` around `at`, the byte at `at` in brackets ("[end]" past
// the last), after the offset of the first byte shown.
std::string HexAround(std::string_view bytes, std::size_t at) {
  // With `at` 20 in 40 bytes this starts at 8 and shows bytes 8 to 19, [20], then 21 to 32. Near
  // the front it stops at 0 instead of wrapping below it.
  const std::size_t from = at > kContext ? at - kContext : 0;
  std::string out = "@";
  out += std::to_string(from);
  out += ':';
  if (from < at) {
    out += ' ';
    out += Hex(bytes.substr(from, at - from));
  }
  if (at < bytes.size()) {
    out += " [";
    out += Hex(bytes.substr(at, 1));
    out += ']';
  } else {
    out += " [end]";
  }
  if (at + 1 < bytes.size()) {
    out += ' ';
    out += Hex(bytes.substr(at + 1, kContext));
  }
  return out;
}

const char* OutcomeName(client::Outcome outcome) {
  switch (outcome) {
    case client::Outcome::Finished: return "finished";
    case client::Outcome::StartFailed: return "did not start";
    case client::Outcome::TimedOut: return "timed out";
  }
  return "unknown";
}

}  // namespace

testing::AssertionResult HoldsOnly(const std::string& region, const std::string& blockText) {
  const std::size_t common = std::min(region.size(), blockText.size());
  const std::size_t differs = static_cast<std::size_t>(
      std::mismatch(blockText.begin(), blockText.begin() + static_cast<std::ptrdiff_t>(common),
                    region.begin())
          .first -
      blockText.begin());
  // A region shorter than the text lands here as well: the common part matches, `differs` equals
  // the region's size, and the "got" line ends in "[end]".
  if (differs < blockText.size()) {
    return testing::AssertionFailure()
           << "the text differs at byte " << differs << " of " << blockText.size() << " (region "
           << region.size() << " bytes)\n  got:  " << HexAround(region, differs)
           << "\n  want: " << HexAround(blockText, differs);
  }
  // The search starts just past the text; when the text fills the region exactly, nothing is found
  // and the check passes.
  const std::size_t tail = region.find_first_not_of('\0', blockText.size());
  if (tail != std::string::npos) {
    return testing::AssertionFailure()
           << "byte " << tail << " after the text of " << blockText.size() << " bytes is "
           << Hex(region.substr(tail, 1)) << ", not zero\n  got:  " << HexAround(region, tail);
  }
  return testing::AssertionSuccess();
}

// Goes from the outcome to the exit code to the bytes, so a failure names the earliest cause and
// not the block contents that follow from it.
testing::AssertionResult AnsweredWith(const Run& run, const std::string& blockText) {
  if (run.response.outcome != client::Outcome::Finished) {
    return testing::AssertionFailure() << "the run " << OutcomeName(run.response.outcome)
                                       << " (error " << run.response.error << ")";
  }
  if (run.response.exitCode != 0) {
    return testing::AssertionFailure() << "exit code " << run.response.exitCode << ", not 0";
  }
  return HoldsOnly(run.region, blockText);
}

}  // namespace harness
