#include "capture/session.h"

#include <windows.h>
#include <oleauto.h>
#include <shellapi.h>

#include <algorithm>
#include <cstdio>
#include <cwchar>
#include <system_error>

#include "capture/capture_facts.h"
#include "capture/redaction.h"
#include "protocol/request.h"
#include "win/code_page.h"
#include "win/links.h"
#include "win/module_path.h"
#include "win/unique_resource.h"

namespace capture {

namespace {

std::string IsoTime(const SYSTEMTIME& t) {
  char text[32];
  std::snprintf(text, sizeof text, "%04u-%02u-%02uT%02u:%02u:%02u.%03uZ", t.wYear, t.wMonth, t.wDay,
                t.wHour, t.wMinute, t.wSecond, t.wMilliseconds);
  return text;
}

// The password's value of one argument, when it is a pwd argument with one.
std::optional<std::wstring> PasswordValue(const std::wstring& argument) {
  const protocol::Argument split = protocol::SplitArgument(argument);
  if (split.key != protocol::kPasswordKey || split.value.empty()) return std::nullopt;
  return std::wstring(split.value);
}

// Names sort by time: the first is the oldest.
std::vector<std::wstring> CaptureFiles(const std::wstring& folder) {
  std::vector<std::wstring> names;
  WIN32_FIND_DATAW found{};
  const std::wstring pattern =
      folder + L"\\" + std::wstring(kFilePrefix) + L"*" + std::wstring(kFileSuffix);
  const win::UniqueFindHandle search(FindFirstFileW(pattern.c_str(), &found));
  if (!search) return names;
  do {
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
      names.emplace_back(found.cFileName);
  } while (FindNextFileW(search.Get(), &found));
  std::sort(names.begin(), names.end());
  return names;
}

// After this process's file is there: every process that starts a file
// trims the folder once its own is made, so the last to look sees every
// file and leaves the bound, however many start at once. The own file is
// never taken, even if another's name sorts after it.
void KeepTheBound(const std::wstring& folder, const std::wstring& own) {
  const std::vector<std::wstring> names = CaptureFiles(folder);
  std::size_t excess = names.size() > kMaxCaptureFiles ? names.size() - kMaxCaptureFiles : 0;
  for (std::size_t i = 0; excess > 0 && i < names.size(); ++i) {
    if (names[i] == own) continue;
    DeleteFileW((folder + L"\\" + names[i]).c_str());
    --excess;
  }
}

// A text no file could hold is cut where it could not.
constexpr std::size_t kMaxInputUnits = kMaxCaptureFileBytes;

std::wstring InputText(const wchar_t* text) {
  return std::wstring(InputAsRecorded(std::wstring_view(text, wcsnlen(text, kMaxInputUnits))));
}

// The password as ANSI bytes, in each ANSI code page a key might use.
std::vector<std::string> PackedForms(const std::wstring& secret) {
  std::vector<std::string> forms;
  for (const win::CodePage page : {win::CodePage::SystemAnsi, win::CodePage::ThreadAnsi}) {
    std::optional<std::string> bytes;
    try {
      bytes = win::WideToNarrowExact(secret, page);
    } catch (const std::system_error&) {
    }
    if (bytes && !bytes->empty() && std::find(forms.begin(), forms.end(), *bytes) == forms.end()) {
      forms.push_back(std::move(*bytes));
    }
  }
  return forms;
}

// Under the lock.
void AddSecret(Session& session, std::wstring secret) {
  if (secret.empty() ||
      std::find(session.secrets.begin(), session.secrets.end(), secret) != session.secrets.end()) {
    return;
  }
  for (std::string& form : PackedForms(secret)) session.packedSecrets.push_back(std::move(form));
  session.secrets.push_back(std::move(secret));
}

// One write of a whole line; false when the system took less.
bool WriteWhole(Session& session, const std::string& text) {
  DWORD wrote = 0;
  const BOOL done = session.write(session.file.Get(), text.data(), static_cast<DWORD>(text.size()),
                                  &wrote, nullptr);
  session.written += wrote;
  return done && wrote == text.size();
}

const std::string& TruncatedLine() {
  static const std::string line = FormatEvent(Truncated{kMaxCaptureFileBytes});
  return line;
}

// Under the lock. The truncated line always fits: room for it is kept. A
// line not written whole (a disk that is full) ends the file: what follows
// would stand on a broken line.
void AppendLocked(Session& session, const std::string& line) {
  if (!session.file || session.truncated) return;
  const std::string* text = &line;
  if (session.written + line.size() + TruncatedLine().size() > kMaxCaptureFileBytes) {
    session.truncated = true;
    text = &TruncatedLine();
  }
  if (!WriteWhole(session, *text)) session.truncated = true;
}

std::wstring Masked(const Session& session, std::wstring_view text) {
  return MaskPackedSecrets(MaskSecrets(text, session.secrets), session.packedSecrets);
}

std::wstring Filtered(const Session& session, std::wstring_view text) {
  std::wstring kept = Masked(session, text);
  // A password of digits and letters alone could come out of the redaction.
  if (session.redact) kept = Masked(session, RedactText(kept));
  return kept;
}

}  // namespace

ProcessFacts ThisProcess() {
  ProcessFacts facts;
  const std::wstring path = win::ModulePath();
  facts.program = path.substr(path.find_last_of(L"\\/") + 1);
  int count = 0;
  const win::UniqueLocal<wchar_t**> list(CommandLineToArgvW(GetCommandLineW(), &count));
  for (int i = 0; list && i < count; ++i) facts.arguments.emplace_back(list.Get()[i]);
  facts.pid = GetCurrentProcessId();
  facts.bits = static_cast<int>(sizeof(void*) * 8);
  GetSystemTime(&facts.time);
  return facts;
}

std::vector<std::wstring> PasswordsOf(const std::vector<std::wstring>& arguments) {
  std::vector<std::wstring> passwords;
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    if (std::optional<std::wstring> value = PasswordValue(arguments[i])) {
      passwords.push_back(std::move(*value));
    }
  }
  return passwords;
}

Header MakeHeader(const ProcessFacts& facts, bool redacted,
                  const std::optional<std::wstring>& component) {
  const std::vector<std::wstring> secrets = PasswordsOf(facts.arguments);
  Header header;
  header.bits = facts.bits;
  header.pid = facts.pid;
  header.time = IsoTime(facts.time);
  header.redacted = redacted;
  header.program = facts.program;
  if (component) header.component = MaskSecrets(*component, secrets);
  if (!IsSorviProgram(facts.program)) return header;
  // Read as Sorvi reads its own: the later of two pwd arguments wins.
  header.command = MaskSecrets(protocol::CommandWordOf(facts.arguments), secrets);
  std::optional<std::wstring_view> password;
  for (std::size_t i = 1; i < facts.arguments.size(); ++i) {
    const std::wstring& argument = facts.arguments[i];
    header.arguments.push_back(PasswordValue(argument)
                                   ? protocol::JoinArgument(protocol::kPasswordKey, kPasswordMask)
                                   : MaskSecrets(argument, secrets));
    const protocol::Argument split = protocol::SplitArgument(argument);
    if (split.key == protocol::kPasswordKey) password = split.value;
  }
  header.password = !password           ? PasswordKind::Absent
                    : password->empty() ? PasswordKind::Empty
                                        : PasswordKind::Given;
  return header;
}

std::wstring CaptureFileName(const ProcessFacts& facts) {
  const SYSTEMTIME& t = facts.time;
  wchar_t time[32];
  std::swprintf(time, 32, L"%04u%02u%02uT%02u%02u%02u.%03uZ", t.wYear, t.wMonth, t.wDay, t.wHour,
                t.wMinute, t.wSecond, t.wMilliseconds);
  return std::wstring(kFilePrefix) + time + L"-" + std::to_wstring(facts.pid) + L"-" +
         std::to_wstring(facts.bits) + std::wstring(kFileSuffix);
}

std::unique_ptr<Session> OpenSession(const Settings& settings, const ProcessFacts& facts,
                                     const std::optional<std::wstring>& component,
                                     FileWriter write) noexcept {
  try {
    auto session = std::make_unique<Session>();
    session->write = write;
    session->redact = settings.redactTexts;
    for (std::wstring& secret : PasswordsOf(facts.arguments))
      AddSecret(*session, std::move(secret));
    // A folder that is a link or a junction could send the files anywhere:
    // it is no folder to write into, as one that is missing. The file is made
    // with CREATE_NEW, which follows no link standing at its name either.
    const DWORD attributes = GetFileAttributesW(settings.folder.c_str());
    if (settings.folder.empty() || attributes == INVALID_FILE_ATTRIBUTES ||
        (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 || win::IsLink(settings.folder)) {
      return session;
    }
    const std::wstring name = CaptureFileName(facts);
    session->path = settings.folder + L"\\" + name;
    // Readable and removable while the process still writes: the support
    // staff copy it, a later process's bound may remove it.
    session->file =
        win::UniqueFileHandle(CreateFileW(session->path.c_str(), FILE_APPEND_DATA,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                          nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!session->file) return session;
    const std::lock_guard<std::mutex> hold(session->lock);
    if (!WriteWhole(*session, FormatHeader(MakeHeader(facts, settings.redactTexts, component)))) {
      // A file without its header is no capture, and would count against
      // the bound.
      session->file.Reset();
      DeleteFileW(session->path.c_str());
      return session;
    }
    KeepTheBound(settings.folder, name);
    return session;
  } catch (...) {
    return nullptr;
  }
}

Datum RecordedText(Session& session, const std::optional<std::wstring>& text) {
  if (!text) return std::monostate{};
  const std::lock_guard<std::mutex> hold(session.lock);
  return Filtered(session, *text);
}

Datum RecordedOutput(Session& session, BSTR text) {
  if (text == nullptr) return std::monostate{};
  return RecordedText(session, std::wstring(text, SysStringLen(text)));
}

Datum RecordedInput(Session& session, const wchar_t* text) {
  if (text == nullptr) return std::monostate{};
  return RecordedText(session, InputText(text));
}

Datum RecordedPassword(Session& session, const wchar_t* password) {
  if (password == nullptr) return PasswordDatum(std::nullopt);
  std::wstring text = InputText(password);
  Datum kept = PasswordDatum(text);
  const std::lock_guard<std::mutex> hold(session.lock);
  AddSecret(session, std::move(text));
  return kept;
}

int RecordCreated(Session& session, HRESULT hr, const std::string& error) noexcept {
  try {
    const std::lock_guard<std::mutex> hold(session.lock);
    Created created{FAILED(hr) ? 0 : ++session.instances, hr, {}};
    if (created.instance == 0) {
      created.error = win::ToUtf8(Filtered(session, win::FromUtf8(error)));
    }
    AppendLocked(session, FormatEvent(created));
    return created.instance;
  } catch (...) {
    return 0;
  }
}

void RecordCall(Session& session, Call call) noexcept {
  try {
    const std::lock_guard<std::mutex> hold(session.lock);
    call.call = ++session.calls;
    AppendLocked(session, FormatEvent(call));
  } catch (...) {
  }
}

void RecordForwarded(Session& session, int instance, std::size_t slot) noexcept {
  try {
    const std::lock_guard<std::mutex> hold(session.lock);
    AppendLocked(session, FormatEvent(Forwarded{++session.calls, instance, slot}));
  } catch (...) {
  }
}

void RecordEvent(Session& session, const Event& event) noexcept {
  try {
    const std::lock_guard<std::mutex> hold(session.lock);
    AppendLocked(session, FormatEvent(event));
  } catch (...) {
  }
}

}  // namespace capture
