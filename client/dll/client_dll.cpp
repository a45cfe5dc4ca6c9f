// sorvi-client.dll: the parent library behind one C function. Nothing here
// speaks the protocol itself; it turns a SorviRequest into a client::Request
// and a client::Response into a SorviResult, and lets no C++ type or
// exception cross the boundary.
#include "client/dll/sorvi_client.h"

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <cwctype>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "client/dll/later_fields.h"
#include "client/dll/result_texts.h"
#include "client/parent_request.h"
#include "client/result_view.h"
#include "protocol/document_keys.h"
#include "protocol/program.h"
#include "protocol/request.h"
#include "version.h"
#include "win/code_page.h"
#include "win/module_path.h"
#include "win/unique_resource.h"

namespace {

struct OutcomeText {
  int32_t outcome;
  const wchar_t* text;
};

constexpr OutcomeText kOutcomeTexts[] = {
    {SORVI_ANSWERED, L"Sorvi answered"},
    {SORVI_NO_ANSWER_EXIT_CODE, L"no answer: Sorvi.exe ended with an exit code other than 0"},
    {SORVI_NO_ANSWER_UNCHANGED, L"no answer: Sorvi.exe left the block as the parent placed it"},
    {SORVI_NO_ANSWER_EMPTY, L"no answer: the block holds nothing"},
    {SORVI_NO_ANSWER_NOT_A_RESULT, L"no answer: the block holds no result document of the command"},
    {SORVI_START_FAILED, L"Sorvi.exe could not be started"},
    {SORVI_TIMED_OUT, L"Sorvi.exe did not end within the timeout and was ended"},
    {SORVI_BLOCK_FAILED, L"the shared-memory block could not be created"},
    {SORVI_INVALID_REQUEST, L"the request is not valid"},
    {SORVI_UNENCODABLE_INPUT,
     L"the auth input holds a character the code page Sorvi reads it in cannot hold"},
    {SORVI_EMPTY_AUTH_INPUT, L"the auth input is empty: Sorvi would sign zero bytes"},
    {SORVI_OUT_OF_MEMORY, L"out of memory"},
    {SORVI_INTERNAL_ERROR, L"a fault in sorvi-client.dll"},
};
constexpr const wchar_t* kUnknownOutcomeText = L"an outcome code this release does not know";
constexpr uint32_t kKnownFlags = SORVI_FLAG_ALLOW_EMPTY_AUTH_INPUT;

// What SorviRun found, before it is laid out for the caller.
struct Found {
  int32_t outcome = SORVI_INTERNAL_ERROR;
  uint32_t exitCode = 0;
  uint32_t systemError = 0;
  bool elevated = false;
  bool suc = false;
  std::optional<std::string> document;
  // In the order of dll::kResultTexts.
  std::optional<std::wstring> texts[dll::kResultTextCount];
};

std::optional<std::wstring>& Detail(Found& found) { return found.texts[dll::kDetailText]; }

Found Refused(int32_t outcome, std::wstring detail) {
  Found found;
  found.outcome = outcome;
  Detail(found) = std::move(detail);
  return found;
}

std::optional<std::wstring> Wide(const std::optional<std::string>& utf8) {
  if (!utf8) return std::nullopt;
  return win::FromUtf8(*utf8);
}

std::wstring OrEmpty(const wchar_t* text) { return text != nullptr ? text : L""; }

std::wstring Quoted(std::wstring_view text) { return L"\"" + std::wstring(text) + L"\""; }

// The system's text for an error code, in English where the system has it,
// after the code itself: "error 2, The system cannot find the file
// specified."
std::wstring ErrorText(unsigned long error) {
  std::wstring text = L"error " + std::to_wstring(error) + L", ";
  for (const DWORD language :
       {static_cast<DWORD>(MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US)), static_cast<DWORD>(0)}) {
    win::UniqueLocal<wchar_t*> buffer;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_ALLOCATE_BUFFER,
        nullptr, error, language, reinterpret_cast<wchar_t*>(buffer.Receive()), 0, nullptr);
    if (length == 0 || !buffer) continue;
    std::wstring message(buffer.Get(), length);
    while (!message.empty() && std::iswspace(message.back()) != 0) message.pop_back();
    if (!message.empty()) return text + message;
  }
  return text + L"for which the system has no text";
}

// The folder of this DLL's own file, ending in a backslash, however long
// its path; empty when the system gives none. Not the process's program: a
// hosted parent's is node.exe's, java.exe's or dotnet.exe's.
std::wstring DllFolder() {
  static const char kInThisDll = 0;
  std::wstring path = win::ModulePath(win::ModuleOf(&kInThisDll));
  const std::size_t end = path.find_last_of(L"\\/");
  if (end == std::wstring::npos) return {};
  path.resize(end + 1);
  return path;
}

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

// How a path names its file, as the system reads it. Only a full path and
// one relative to the DLL's folder name a file whatever the process's
// current drive and folder are.
enum class PathForm {
  Full,            // C:\..., \\server\share\..., \\?\...
  Relative,        // Sorvi.exe, sub\Sorvi.exe, ..\Sorvi.exe
  OnCurrentDrive,  // \Sorvi.exe: the root of the current drive
  InDriveFolder,   // C:Sorvi.exe: the current folder of drive C
};

PathForm FormOf(std::wstring_view path) {
  if (path.size() >= 2 && path[1] == L':') {
    return path.size() >= 3 && IsSeparator(path[2]) ? PathForm::Full : PathForm::InDriveFolder;
  }
  if (!path.empty() && IsSeparator(path[0])) {
    return path.size() >= 2 && IsSeparator(path[1]) ? PathForm::Full : PathForm::OnCurrentDrive;
  }
  return PathForm::Relative;
}

// Which Sorvi.exe a request starts, and how it came from sorviPath, for a
// detail.
struct Located {
  std::wstring exe;
  std::wstring how;
};

// Sorvi.exe as sorviPath names it, or the refusal of a path that does not
// name one file whatever the process's current drive and folder.
std::optional<Found> Locate(const std::wstring& named, Located& located) {
  const PathForm form = FormOf(named);
  if (form == PathForm::OnCurrentDrive || form == PathForm::InDriveFolder) {
    return Refused(SORVI_INVALID_REQUEST,
                   L"sorviPath " + Quoted(named) + L" depends on the process's current " +
                       (form == PathForm::OnCurrentDrive ? L"drive" : L"folder on its drive") +
                       L": name Sorvi.exe by its full path or relative to the folder of "
                       L"sorvi-client.dll");
  }
  if (form == PathForm::Full) {
    located.exe = named;
    return std::nullopt;
  }
  const std::wstring folder = DllFolder();
  if (folder.empty()) {
    const DWORD error = GetLastError();
    Found found = Refused(SORVI_START_FAILED,
                          L"the folder of sorvi-client.dll, where Sorvi.exe is looked for, is "
                          L"not known: " +
                              ErrorText(error));
    found.systemError = error;
    return found;
  }
  std::wstring relative = named.empty() ? std::wstring(protocol::kProgramFileName) : named;
  std::replace(relative.begin(), relative.end(), L'/', L'\\');
  // Full, "." and ".." folded: it owes nothing to the working folder.
  located.exe = win::FullPath(folder + relative);
  located.how = named.empty() ? L" (the Sorvi.exe beside sorvi-client.dll: the request named none)"
                              : L" (sorviPath " + Quoted(named) +
                                    L", taken relative to the folder of sorvi-client.dll)";
  return std::nullopt;
}

// Members that hold U+0000: their UTF-16 field ends there, so a caller
// reading it up to its zero gets less than the document holds.
std::optional<std::wstring> CutMembers(const Found& found) {
  std::vector<std::wstring> cut;
  for (std::size_t i = 0; i < dll::kResultTextCount; ++i) {
    const std::optional<std::wstring>& text = found.texts[i];
    const std::string_view key = dll::kResultTexts[i].name;
    if (dll::kResultTexts[i].member && text && text->find(L'\0') != std::wstring::npos) {
      cut.push_back(Quoted(std::wstring(key.begin(), key.end())));
    }
  }
  if (cut.empty()) return std::nullopt;
  std::wstring named = cut.front();
  for (std::size_t i = 1; i < cut.size(); ++i) {
    named += (i + 1 == cut.size() ? L" and " : L", ") + cut[i];
  }
  return (cut.size() == 1 ? L"the member " + named + L" holds"
                          : L"the members " + named + L" hold") +
         L" U+0000: its UTF-16 field ends at that zero, and document holds the whole value";
}

Found Classify(std::wstring_view command, const Located& located,
               const client::Response& response) {
  Found found;
  found.elevated = response.elevated;
  switch (response.outcome) {
    case client::Outcome::StartFailed:
      found.outcome = SORVI_START_FAILED;
      found.systemError = static_cast<uint32_t>(response.error);
      Detail(found) = L"could not start " + Quoted(located.exe) + located.how +
                      (response.elevated ? L" through the elevation prompt" : L"") + L": " +
                      ErrorText(response.error);
      return found;
    case client::Outcome::TimedOut: found.outcome = SORVI_TIMED_OUT; return found;
    case client::Outcome::Finished: break;
  }
  found.exitCode = static_cast<uint32_t>(response.exitCode);
  if (!response.text.empty() && !response.unchanged) found.document = response.text;
  if (response.exitCode != 0) {
    found.outcome = SORVI_NO_ANSWER_EXIT_CODE;
  } else if (response.unchanged) {
    found.outcome = SORVI_NO_ANSWER_UNCHANGED;
  } else if (response.text.empty()) {
    found.outcome = SORVI_NO_ANSWER_EMPTY;
  } else if (const client::ParsedResult parsed = client::ParseAnswer(command, response.text);
             !parsed.view) {
    found.outcome = SORVI_NO_ANSWER_NOT_A_RESULT;
    Detail(found) = win::FromUtf8(parsed.error);
  } else {
    const client::ResultView& view = *parsed.view;
    found.outcome = SORVI_ANSWERED;
    found.suc = view.suc;
    for (std::size_t i = 0; i < dll::kResultTextCount; ++i) {
      if (const auto member = dll::kResultTexts[i].member) found.texts[i] = Wide(view.*member);
    }
    Detail(found) = CutMembers(found);
  }
  return found;
}

// The caller's request as this release's structure: the fields its size
// covers, the others zero, which each field takes for its default. Only
// what the caller's size covers is read.
SorviRequest Covered(const SorviRequest* caller) {
  SorviRequest known{};
  std::memcpy(&known, caller, std::min<std::size_t>(caller->size, sizeof known));
  return known;
}

Found Make(const SorviRequest& request) {
  if ((request.flags & ~kKnownFlags) != 0) {
    return Refused(SORVI_INVALID_REQUEST, L"the request has flags this release does not know");
  }
  const std::wstring command = OrEmpty(request.command);
  // Sorvi answers any other word with "suc" alone, which a parent would take
  // for its command's success.
  if (!client::IsSorviCommand(command)) {
    return Refused(SORVI_INVALID_REQUEST,
                   L"the command is \"" + command + L"\", not check, valid, hello or auth");
  }
  const bool auth = command == protocol::kAuthCommand;

  std::string input;
  if (auth) {
    try {
      input = client::EncodeAuthInput(OrEmpty(request.authInput));
    } catch (const client::UnencodableInput& refused) {
      return Refused(SORVI_UNENCODABLE_INPUT, win::FromUtf8(refused.what()));
    }
  }
  const std::size_t blockSize =
      request.blockSize != 0 ? request.blockSize : client::kDefaultBlockSize;
  // Sorvi reads the input up to its zero, so the zero must fit as well.
  if (input.size() >= blockSize) {
    return Refused(SORVI_INVALID_REQUEST, L"the auth input's " + std::to_wstring(input.size()) +
                                              L" bytes and their ending zero do not fit a block "
                                              L"of " +
                                              std::to_wstring(blockSize));
  }
  Located located;
  if (std::optional<Found> refused = Locate(OrEmpty(request.sorviPath), located)) return *refused;

  const std::wstring name = client::UniqueBlockName();
  client::ParentBlock block;
  try {
    block = client::ParentBlock::Create(name, blockSize, client::BlockAccess::ReadWrite);
  } catch (const std::system_error& failed) {
    const auto error = static_cast<unsigned long>(failed.code().value());
    Found found = Refused(SORVI_BLOCK_FAILED, L"could not create the shared-memory block of " +
                                                  std::to_wstring(blockSize) + L" bytes: " +
                                                  ErrorText(error));
    found.systemError = static_cast<uint32_t>(error);
    return found;
  }
  std::memcpy(block.Bytes().data(), input.data(), input.size());

  client::Request sent;
  sent.exe = located.exe;
  const std::wstring password = OrEmpty(request.password);
  sent.arguments = client::RequestArguments(
      command, password.empty() ? std::nullopt : std::optional<std::wstring>(password), name);
  sent.block = &block;
  sent.timeoutMs = request.timeoutMs != 0 ? request.timeoutMs : client::kDefaultTimeoutMs;
  sent.allowEmptyAuthInput = (request.flags & SORVI_FLAG_ALLOW_EMPTY_AUTH_INPUT) != 0;
  try {
    return Classify(command, located, client::Run(sent));
  } catch (const client::EmptyAuthInput& refused) {
    return Refused(SORVI_EMPTY_AUTH_INPUT, win::FromUtf8(refused.what()));
  } catch (const client::RefusedRequest& refused) {
    if (refused.why == client::RefusedRequest::Why::CommandLineTooLong) {
      return Refused(SORVI_INVALID_REQUEST, win::FromUtf8(refused.what()));
    }
    Found found = Refused(SORVI_START_FAILED, win::FromUtf8(refused.what()));
    found.systemError = static_cast<uint32_t>(refused.error);
    return found;
  }
}

// Everything the result points to, in one allocation that storage holds.
class Layout {
 public:
  void Count(const std::optional<std::wstring>& text) {
    if (text) bytes_ += (text->size() + 1) * sizeof(wchar_t);
  }
  void Allocate(std::size_t documentBytes) {
    storage_ = new unsigned char[bytes_ + documentBytes];
    at_ = storage_;
  }
  const wchar_t* Put(const std::optional<std::wstring>& text) {
    if (!text) return nullptr;
    const std::size_t bytes = (text->size() + 1) * sizeof(wchar_t);
    std::memcpy(at_, text->c_str(), bytes);
    const auto* placed = reinterpret_cast<const wchar_t*>(at_);
    at_ += bytes;
    return placed;
  }
  const unsigned char* Put(const std::string& bytes) {
    std::memcpy(at_, bytes.data(), bytes.size());
    const unsigned char* placed = at_;
    at_ += bytes.size();
    return placed;
  }
  unsigned char* Release() { return std::exchange(storage_, nullptr); }
  ~Layout() { delete[] storage_; }

 private:
  std::size_t bytes_ = 0;
  unsigned char* storage_ = nullptr;
  unsigned char* at_ = nullptr;
};

void Publish(const Found& found, SorviResult& result) {
  result.outcome = found.outcome;
  result.exitCode = found.exitCode;
  result.systemError = found.systemError;
  result.elevated = found.elevated ? 1 : 0;
  result.suc = found.suc ? 1 : 0;
  Layout layout;
  for (const auto& text : found.texts) layout.Count(text);
  layout.Allocate(found.document ? found.document->size() : 0);
  for (std::size_t i = 0; i < dll::kResultTextCount; ++i) {
    result.*dll::kResultTexts[i].field = layout.Put(found.texts[i]);
  }
  if (found.document) {
    result.document = layout.Put(*found.document);
    result.documentLength = static_cast<uint32_t>(found.document->size());
  }
  result.storage = layout.Release();
}

}  // namespace

extern "C" {

int32_t SORVI_CALL SorviRun(const SorviRequest* request, SorviResult* result) {
  if (result == nullptr) return SORVI_INVALID_REQUEST;
  const uint32_t size = result->size;
  if (size < SORVI_RESULT_V1_SIZE) return SORVI_INVALID_REQUEST;
  SorviRequest known{};
  SorviResult filled{};
  filled.size = size;
  try {
    if (request == nullptr) {
      Publish(Refused(SORVI_INVALID_REQUEST, L"the request is null"), filled);
    } else if (request->size < SORVI_REQUEST_V1_SIZE) {
      Publish(Refused(SORVI_INVALID_REQUEST,
                      L"the request's size is " + std::to_wstring(request->size) +
                          L", less than the " + std::to_wstring(SORVI_REQUEST_V1_SIZE) +
                          L" bytes of the first release's SorviRequest"),
              filled);
    } else {
      known = Covered(request);
      Publish(Make(known), filled);
    }
  } catch (const std::bad_alloc&) {
    filled = SorviResult{};
    filled.size = size;
    filled.outcome = SORVI_OUT_OF_MEMORY;
  } catch (...) {
    filled = SorviResult{};
    filled.size = size;
    filled.outcome = SORVI_INTERNAL_ERROR;
  }
  dll::CarryLaterFields(known, filled);
  // A caller of an earlier release has a smaller structure: what lies past
  // its size is not its result's, and a later caller's fields past this
  // release's stay as they were.
  std::memcpy(result, &filled, std::min<std::size_t>(size, sizeof filled));
  return filled.outcome;
}

// Every field it clears is the first release's, which any size it accepts
// covers.
void SORVI_CALL SorviFreeResult(SorviResult* result) {
  if (result == nullptr || result->size < SORVI_RESULT_V1_SIZE) return;
  delete[] static_cast<unsigned char*>(result->storage);
  result->storage = nullptr;
  result->document = nullptr;
  result->documentLength = 0;
  for (const dll::ResultText& text : dll::kResultTexts) (*result).*text.field = nullptr;
}

const wchar_t* SORVI_CALL SorviOutcomeText(int32_t outcome) {
  for (const OutcomeText& row : kOutcomeTexts) {
    if (row.outcome == outcome) return row.text;
  }
  return kUnknownOutcomeText;
}

uint32_t SORVI_CALL SorviClientVersion(const wchar_t** text) {
  if (text != nullptr) *text = L"" SORVI_VERSION_TEXT;
  return SORVI_VERSION_NUMBER;
}

// The static MinGW C++ runtime in this DLL takes an event, a thread handle,
// two semaphores and some memory at every load and frees none of them at
// unload, so a host that unloads and loads it again would pay that each
// time. Once loaded, the DLL stays until the process ends.
BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID /*reserved*/) {
  if (reason == DLL_PROCESS_ATTACH) {
    HMODULE pinned = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_PIN | GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                       reinterpret_cast<LPCWSTR>(instance), &pinned);
  }
  return TRUE;
}

}  // extern "C"
