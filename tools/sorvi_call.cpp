// sorvi-call: does what a parent application does for one Sorvi request and
// prints the block text, byte for byte, on standard output.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "client/doctor.h"
#include "client/message_table.h"
#include "client/result_view.h"
#include "client/sorvi_client.h"
#include "version.h"
#include "win/module_path.h"
#include "win/unique_resource.h"

namespace {

constexpr const wchar_t* kUsage =
    L"usage: sorvi-call [options] COMMAND\n"
    L"       sorvi-call doctor [--exe PATH] [--pwd TEXT] [--json] [--timeout MS]\n"
    L"       sorvi-call messages\n"
    L"  doctor              tell why requests fail on this PC: one line per finding,\n"
    L"                      marked ok, warning or problem, then a verdict\n"
    L"  messages            print the table of Sorvi's own msg texts (markdown)\n"
    L"  doctor-probe        doctor's own child process, not a word to call by hand\n"
    L"  --pwd TEXT          pass pwd=TEXT\n"
    L"  --memory NAME       block name (default: a fresh unique name)\n"
    L"  --size BYTES        block size (default 65536)\n"
    L"  --input TEXT        auth input placed in the block, in the ANSI code page\n"
    L"  --input-file PATH   the same, from a UTF-8 file\n"
    L"  --input-fill CHAR   fill the whole block with this ASCII character\n"
    L"  --read-only         create the block without write access for Sorvi\n"
    L"  --no-block          create no block\n"
    L"  --no-memory-arg     pass no memory argument\n"
    L"  --arg TEXT          one more argument, quoted as needed\n"
    L"  --raw TEXT          text appended to the command line as it stands\n"
    L"  --exe PATH          Sorvi.exe to start (default: beside sorvi-call)\n"
    L"  --timeout MS        how long to wait (default 30000)\n"
    L"  --stats             print the run's time and peak memory on standard error\n"
    L"  --parse             print the document's fields one per line (key=value)\n"
    L"                      instead of the block text\n"
    L"  --json              doctor only: the findings as one JSON document\n"
    L"  --whole-block       print the whole block, the zeros after the text included\n"
    L"  --version           print the version\n"
    L"  --help              this text\n"
    L"  A command word of Sorvi's own that is also one of these words goes in\n"
    L"  with --arg and no COMMAND.\n"
    L"exit codes:\n"
    L"  0  done (doctor: nothing blocks a request)\n"
    L"  1  doctor: something blocks a request\n"
    L"  2  usage error\n"
    L"  3  the block could not be made or Sorvi.exe could not be started\n"
    L"  4  Sorvi.exe gave no answer in time\n"
    L"  5  Sorvi.exe ended with an exit code other than 0\n"
    L"  6  the block holds no answer\n"
    L"  7  --parse: the block text is not exactly one well-formed result document\n"
    L"  8  sorvi-call itself failed (out of memory or another inner fault)\n";

constexpr int kExitDoctorProblem = 1;
constexpr int kExitUsage = 2;
constexpr int kExitRejected = 7;
constexpr int kExitInner = 8;

struct Options {
  std::wstring command;
  std::optional<std::wstring> pwd;
  std::wstring memory;
  std::size_t size = 65536;
  std::optional<std::string> input;
  std::optional<char> fill;
  bool readOnly = false;
  bool createBlock = true;
  bool memoryArgument = true;
  bool stats = false;
  bool parse = false;
  bool json = false;
  bool wholeBlock = false;
  bool help = false;
  bool version = false;
  std::vector<std::wstring> given;  // every option word, for the words that take few
  std::vector<std::wstring> extra;
  std::wstring raw;
  std::wstring exe;
  unsigned long timeoutMs = 30000;
};

int Fail(int code, const std::wstring& message) {
  std::fwprintf(stderr, L"sorvi-call: %ls\n", message.c_str());
  return code;
}

std::optional<std::string> ReadFileBytes(const std::wstring& path) {
  const win::UniqueFile file(_wfopen(path.c_str(), L"rb"));
  if (!file) return std::nullopt;
  std::string bytes;
  char chunk[65536];
  for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, file.Get())) > 0;) {
    bytes.append(chunk, n);
  }
  return bytes;
}

std::optional<Options> ParseOptions(int argc, wchar_t** argv, std::wstring& error) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::wstring option = argv[i];
    const auto value = [&]() -> std::optional<std::wstring> {
      if (i + 1 >= argc) return std::nullopt;
      return std::wstring(argv[++i]);
    };
    std::optional<std::wstring> v;
    if (option.starts_with(L"--")) options.given.push_back(option);
    if (option == L"--help") {
      options.help = true;
    } else if (option == L"--version") {
      options.version = true;
    } else if (option == L"--stats") {
      options.stats = true;
    } else if (option == L"--parse") {
      options.parse = true;
    } else if (option == L"--json") {
      options.json = true;
    } else if (option == L"--whole-block") {
      options.wholeBlock = true;
    } else if (option == L"--read-only") {
      options.readOnly = true;
    } else if (option == L"--no-block") {
      options.createBlock = false;
    } else if (option == L"--no-memory-arg") {
      options.memoryArgument = false;
    } else if (option.starts_with(L"--")) {
      if (!(v = value())) {
        error = L"option " + option + L" needs a value";
        return std::nullopt;
      }
      if (option == L"--pwd") {
        options.pwd = *v;
      } else if (option == L"--memory") {
        options.memory = *v;
      } else if (option == L"--size") {
        options.size = std::wcstoull(v->c_str(), nullptr, 10);
      } else if (option == L"--input") {
        options.input = client::ToAnsi(*v);
      } else if (option == L"--input-file") {
        const auto bytes = ReadFileBytes(*v);
        if (!bytes) {
          error = L"cannot read " + *v;
          return std::nullopt;
        }
        options.input = client::ToAnsi(client::FromUtf8(*bytes));
      } else if (option == L"--input-fill") {
        if (v->size() != 1 || (*v)[0] == 0 || (*v)[0] > 0x7f) {
          error = L"--input-fill takes one ASCII character";
          return std::nullopt;
        }
        options.fill = static_cast<char>((*v)[0]);
      } else if (option == L"--arg") {
        options.extra.push_back(*v);
      } else if (option == L"--raw") {
        options.raw = *v;
      } else if (option == L"--exe") {
        options.exe = *v;
      } else if (option == L"--timeout") {
        options.timeoutMs = std::wcstoul(v->c_str(), nullptr, 10);
      } else {
        error = L"unknown option " + option;
        return std::nullopt;
      }
    } else if (options.command.empty()) {
      options.command = option;
    } else {
      error = L"more than one command word: " + option;
      return std::nullopt;
    }
  }
  const bool doctor = options.command == L"doctor";
  const auto allowed = [&](std::initializer_list<const wchar_t*> words) {
    for (const std::wstring& given : options.given) {
      if (std::none_of(words.begin(), words.end(), [&](const wchar_t* w) { return given == w; })) {
        error = L"option " + given + L" does not go with " + options.command;
        return false;
      }
    }
    return true;
  };
  if (doctor && !allowed({L"--exe", L"--pwd", L"--json", L"--timeout", L"--help"})) {
    return std::nullopt;
  }
  if (options.command == L"messages" && !allowed({L"--help"})) return std::nullopt;
  if (options.command == client::kProbeWord && !allowed({L"--memory"})) return std::nullopt;
  if (options.json && !doctor) {
    error = L"--json goes with doctor only";
    return std::nullopt;
  }
  if (options.exe.empty()) options.exe = client::ProgramDirectory() + L"Sorvi.exe";
  if (options.memory.empty()) options.memory = client::UniqueBlockName();
  return options;
}

void WriteStdout(const std::string& bytes) {
  const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD written = 0;
  if (!bytes.empty())
    WriteFile(out, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

// UTF-8 text for a person: a console gets it as wide text, so that its code
// page does not garble it; a file or pipe gets the bytes.
void WriteReadable(const std::string& text) {
  const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  if (!GetConsoleMode(out, &mode)) return WriteStdout(text);
  const std::wstring wide = client::FromUtf8(text);
  DWORD written = 0;
  WriteConsoleW(out, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
}

// What the block held before the run, kept small: a copy of a large input
// would cost as much memory as the block itself.
struct Digest {
  std::size_t length = 0;
  unsigned long long hash = 0;
  bool operator==(const Digest&) const = default;
};

Digest DigestOf(std::string_view text) {
  Digest digest{text.size(), 1469598103934665603ull};
  for (const char c : text)
    digest.hash = (digest.hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
  return digest;
}

std::size_t TextLength(const client::ParentBlock& block) {
  const auto bytes = block.Bytes();
  return static_cast<std::size_t>(std::find(bytes.begin(), bytes.end(), 0) - bytes.begin());
}

int RunDoctor(const Options& options) {
  client::DoctorOptions doctor;
  doctor.exe = options.exe;
  doctor.pwd = options.pwd;
  doctor.timeoutMs = options.timeoutMs;
  doctor.prober = win::ModulePath();
  const client::Report report = client::Diagnose(doctor, client::SystemDoctor());
  std::string text =
      options.json ? client::FormatReportJson(report) : client::FormatReportText(report);
  if (options.pwd) text = client::MaskSecret(std::move(text), client::ToUtf8(*options.pwd));
  WriteReadable(text);
  return report.exitCode == 0 ? 0 : kExitDoctorProblem;
}

int RunRequest(const Options& options);

int Main(int argc, wchar_t** argv) {
  std::wstring error;
  const std::optional<Options> options = ParseOptions(argc, argv, error);
  if (!options) {
    std::fwprintf(stderr, L"sorvi-call: %ls\n%ls", error.c_str(), kUsage);
    return kExitUsage;
  }
  if (options->version) {
    std::fwprintf(stdout, L"sorvi-call %hs\n", SORVI_VERSION_TEXT);
    return 0;
  }
  if (options->help) {
    std::fwprintf(stdout, L"%ls", kUsage);
    return 0;
  }
  if (options->command == L"doctor") return RunDoctor(*options);
  // Doctor's own child, not a word for people: see ProbeCreationHere.
  if (options->command == client::kProbeWord) return client::ProbeCreationHere(options->memory);
  if (options->command == L"messages") {
    WriteReadable(client::MessageTableMarkdown());
    return 0;
  }
  return RunRequest(*options);
}

int RunRequest(const Options& options) {
  client::ParentBlock block;
  if (options.createBlock) {
    try {
      block = client::ParentBlock::Create(options.memory, options.size,
                                          options.readOnly ? client::BlockAccess::ReadOnlyForChild
                                                           : client::BlockAccess::ReadWrite);
    } catch (const std::system_error& e) {
      return Fail(3, L"cannot create the block: " + client::FromUtf8(e.what()));
    }
    if (options.fill) std::fill(block.Bytes().begin(), block.Bytes().end(), *options.fill);
    if (options.input) {
      const auto bytes = block.Bytes();
      if (options.input->size() > bytes.size()) return Fail(2, L"input larger than the block");
      std::copy(options.input->begin(), options.input->end(), bytes.begin());
    }
  }

  const Digest placed =
      options.createBlock
          ? DigestOf({reinterpret_cast<const char*>(block.Bytes().data()), TextLength(block)})
          : Digest{};

  client::Request request;
  request.exe = options.exe;
  request.arguments = client::RequestArguments(
      options.command, options.pwd,
      options.memoryArgument ? std::optional<std::wstring>(options.memory) : std::nullopt);
  if (options.command.empty()) request.arguments.erase(request.arguments.begin());
  request.arguments.insert(request.arguments.end(), options.extra.begin(), options.extra.end());
  request.rawTail = options.raw;
  request.block = options.createBlock ? &block : nullptr;
  request.timeoutMs = options.timeoutMs;
  request.sampleMemory = options.stats;

  const ULONGLONG started = GetTickCount64();
  const client::Response response = client::Run(request);
  if (options.stats) {
    std::fwprintf(stderr, L"elapsed_ms=%llu peak_working_set=%zu peak_commit=%zu\n",
                  GetTickCount64() - started, response.peakWorkingSet, response.peakCommit);
  }
  switch (response.outcome) {
    case client::Outcome::StartFailed:
      return Fail(
          3, L"cannot start " + options.exe + L" (error " + std::to_wstring(response.error) + L")");
    case client::Outcome::TimedOut:
      return Fail(4, L"no answer within " + std::to_wstring(options.timeoutMs) + L" ms");
    case client::Outcome::Finished: break;
  }
  if (response.exitCode != 0) {
    return Fail(5, L"Sorvi ended with exit code " + std::to_wstring(response.exitCode));
  }
  if (options.createBlock && response.text.empty()) return Fail(6, L"the block holds no document");
  // An untouched block still holds the input; that is no answer.
  if (placed.length != 0 && DigestOf(response.text) == placed) {
    return Fail(6, L"Sorvi left the block unchanged");
  }
  if (options.parse) {
    const client::ParsedResult parsed = client::ParseBlockText(response.text);
    if (!parsed.view) {
      return Fail(kExitRejected, L"the block holds no well-formed result document: " +
                                     client::FromUtf8(parsed.error));
    }
    WriteStdout(client::FormatFields(*parsed.view));
    return 0;
  }
  if (options.wholeBlock && options.createBlock) {
    const auto bytes = block.Bytes();
    WriteStdout(std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    return 0;
  }
  WriteStdout(response.text);
  return 0;
}

}  // namespace

// Every way out ends in one line on standard error and a documented code,
// also when memory runs out.
int wmain(int argc, wchar_t** argv) {
  try {
    return Main(argc, argv);
  } catch (const std::bad_alloc&) {
    return Fail(kExitInner, L"out of memory");
  } catch (const std::exception& e) {
    return Fail(kExitInner, L"inner fault: " + client::FromUtf8(e.what()));
  } catch (...) {
    return Fail(kExitInner, L"inner fault");
  }
}
