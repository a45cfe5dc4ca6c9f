#include "capture/session.h"

#include <windows.h>
#include <oleauto.h>
#include <shellapi.h>

#include <algorithm>
#include <cstdio>

#include "app/argument_table.h"
#include "capture/capture_facts.h"
#include "win/code_page.h"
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
  const std::wstring prefix = std::wstring(app::kPasswordKey) + L'=';
  if (!argument.starts_with(prefix) || argument.size() == prefix.size()) return std::nullopt;
  return argument.substr(prefix.size());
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

void KeepRoomForOne(const std::wstring& folder) {
  std::vector<std::wstring> names = CaptureFiles(folder);
  for (std::size_t i = 0; i + kMaxCaptureFiles <= names.size(); ++i) {
    DeleteFileW((folder + L"\\" + names[i]).c_str());
  }
}

const std::string& TruncatedLine() {
  static const std::string line = FormatEvent(Truncated{kMaxCaptureFileBytes});
  return line;
}

// Under the lock. The truncated line always fits: room for it is kept.
void AppendLocked(Session& session, const std::string& line) {
  if (!session.file || session.truncated) return;
  const std::string* text = &line;
  if (session.written + line.size() + TruncatedLine().size() > kMaxCaptureFileBytes) {
    session.truncated = true;
    text = &TruncatedLine();
  }
  DWORD wrote = 0;
  if (WriteFile(session.file.Get(), text->data(), static_cast<DWORD>(text->size()), &wrote,
                nullptr)) {
    session.written += wrote;
  }
}

std::wstring Filtered(const Session& session, std::wstring_view text) {
  std::wstring kept = MaskSecrets(text, session.secrets);
  // A password of digits and letters alone could come out of the redaction.
  if (session.redact) kept = MaskSecrets(RedactText(kept), session.secrets);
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
  const app::ArgumentTable table = app::BuildArgumentTable(facts.arguments);
  Header header;
  header.bits = facts.bits;
  header.pid = facts.pid;
  header.time = IsoTime(facts.time);
  header.redacted = redacted;
  header.program = facts.program;
  header.command = MaskSecrets(app::ReadArgument(table, app::kCommandKey), secrets);
  for (std::size_t i = 1; i < facts.arguments.size(); ++i) {
    const std::wstring& argument = facts.arguments[i];
    header.arguments.push_back(PasswordValue(argument) ? std::wstring(app::kPasswordKey) + L'=' +
                                                             std::wstring(kPasswordMask)
                                                       : MaskSecrets(argument, secrets));
  }
  const auto password = table.find(app::kPasswordKey);
  header.password = password == table.end()    ? PasswordKind::Absent
                    : password->second.empty() ? PasswordKind::Empty
                                               : PasswordKind::Given;
  if (component) header.component = MaskSecrets(*component, secrets);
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
                                     const std::optional<std::wstring>& component) noexcept {
  try {
    auto session = std::make_unique<Session>();
    session->redact = settings.redactTexts;
    session->secrets = PasswordsOf(facts.arguments);
    const DWORD attributes = GetFileAttributesW(settings.folder.c_str());
    if (settings.folder.empty() || attributes == INVALID_FILE_ATTRIBUTES ||
        (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
      return session;
    }
    KeepRoomForOne(settings.folder);
    session->path = settings.folder + L"\\" + CaptureFileName(facts);
    // Readable and removable while the process still writes: the support
    // staff copy it, a later process's bound may remove it.
    session->file =
        win::UniqueFileHandle(CreateFileW(session->path.c_str(), FILE_APPEND_DATA,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                          nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    const std::lock_guard<std::mutex> hold(session->lock);
    AppendLocked(*session, FormatHeader(MakeHeader(facts, settings.redactTexts, component)));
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

Datum RecordedBstr(Session& session, BSTR text) {
  if (text == nullptr) return std::monostate{};
  return RecordedText(session, std::wstring(text, SysStringLen(text)));
}

Datum RecordedPassword(Session& session, BSTR password) {
  if (password == nullptr) return PasswordDatum(std::nullopt);
  std::wstring text(password, SysStringLen(password));
  Datum kept = PasswordDatum(text);
  if (!text.empty()) {
    const std::lock_guard<std::mutex> hold(session.lock);
    if (std::find(session.secrets.begin(), session.secrets.end(), text) == session.secrets.end()) {
      session.secrets.push_back(std::move(text));
    }
  }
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
