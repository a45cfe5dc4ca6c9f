#include "bundle/bundle.h"

#include <json/json.h>

#include <algorithm>
#include <cstdio>
#include <span>
#include <system_error>

#include "capture/capture_facts.h"
#include "capture/capture_file.h"
#include "capture/redaction.h"
#include "device/cert_contract.h"
#include "doctor/doctor_report.h"
#include "win/code_page.h"
#include "win/folder.h"

namespace bundle {

using capturectl::CaptureState;
using machine::Decimal;
using machine::EqualNoCase;
using machine::RegistryView;
using win::ToUtf8;
namespace {

constexpr RegistryView kViews[] = {RegistryView::Bits32, RegistryView::Bits64};

// The password as each kind of file may hold it, and what stands in its place.
struct Secret {
  std::vector<std::wstring> texts;  // for the capture's own masking
  std::vector<std::string> ansi;    // its ANSI bytes, as a key may echo them packed
  std::vector<std::string> forms;   // SecretForms: what no entry may hold
  std::vector<std::string> masks;   // for each form, the mask in the same encoding
};

std::string Utf16Bytes(std::wstring_view text) {
  std::string bytes;
  for (const wchar_t unit : text) {
    bytes += static_cast<char>(static_cast<unsigned>(unit) & 0xFF);
    bytes += static_cast<char>((static_cast<unsigned>(unit) >> 8) & 0xFF);
  }
  return bytes;
}

// `text` as a JSON string holds it, without its quotes: non-ASCII as it
// is, or escaped.
std::string JsonForm(const std::string& text, bool utf8) {
  Json::StreamWriterBuilder builder;
  builder["emitUTF8"] = utf8;
  const std::string quoted = Json::writeString(builder, Json::Value(text));
  return quoted.substr(1, quoted.size() - 2);
}

std::vector<std::string> AnsiForms(const std::wstring& secret) {
  std::vector<std::string> forms;
  for (const win::CodePage page :
       {win::UserAnsiCodePage(), win::CodePage::SystemAnsi, win::CodePage::ThreadAnsi}) {
    try {
      if (std::optional<std::string> bytes = win::WideToNarrowExact(secret, page)) {
        if (std::find(forms.begin(), forms.end(), *bytes) == forms.end()) forms.push_back(*bytes);
      }
    } catch (const std::system_error&) {
      // A code page the system refuses holds no form of it.
    }
  }
  return forms;
}

Secret SecretOf(const std::optional<std::wstring>& pwd) {
  Secret secret;
  if (!pwd || pwd->empty()) return secret;
  secret.texts = {*pwd};
  secret.ansi = AnsiForms(*pwd);
  secret.forms = SecretForms(*pwd);
  const std::string utf16 = Utf16Bytes(*pwd);
  for (const std::string& form : secret.forms) {
    secret.masks.push_back(form == utf16 ? Utf16Bytes(capture::kPasswordMask)
                                         : ToUtf8(capture::kPasswordMask));
  }
  return secret;
}

bool Holds(std::string_view bytes, const Secret& secret) {
  return std::any_of(secret.forms.begin(), secret.forms.end(), [bytes](const std::string& form) {
    return bytes.find(form) != std::string_view::npos;
  });
}

std::string MaskBytes(std::string bytes, const Secret& secret) {
  for (std::size_t i = 0; i < secret.forms.size(); ++i) {
    const std::string& form = secret.forms[i];
    for (std::size_t at = bytes.find(form); at != std::string::npos;
         at = bytes.find(form, at + secret.masks[i].size())) {
      bytes.replace(at, form.size(), secret.masks[i]);
    }
  }
  return bytes;
}

std::wstring MaskText(std::wstring_view text, const Secret& secret) {
  return capture::MaskPackedSecrets(capture::MaskSecrets(text, secret.texts), secret.ansi);
}

// "Sorvi" of "C:\App\Sorvi.exe": the program name the log kit begins each
// file name with.
std::wstring Stem(const std::wstring& path) {
  std::wstring name = path.substr(path.find_last_of(L"\\/") + 1);
  const std::size_t dot = name.find_last_of(L'.');
  return dot == std::wstring::npos ? name : name.substr(0, dot);
}

// A detail of one of doctor's findings; empty when it has none.
std::string Detail(const doctor::Report& report, const std::string& id, const std::string& key) {
  for (const doctor::Finding& finding : report.findings) {
    if (finding.id != id) continue;
    for (const auto& [name, value] : finding.details) {
      if (name == key) return value;
    }
  }
  return {};
}

std::string Hex(long value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(value));
  return text;
}

// ---- the binaries ----

struct Binary {
  std::string role;
  std::wstring path;
};

Json::Value BinaryFacts(const Binary& binary, const BundleSystem& system) {
  const doctor::ExeFacts facts = system.readExe(binary.path);
  Json::Value item(Json::objectValue);
  item["role"] = binary.role;
  item["path"] = ToUtf8(binary.path);
  item["exists"] = facts.pe.exists;
  item["machine"] = facts.pe.isPe ? machine::MachineText(facts.pe.machine) : "";
  item["version"] = facts.version;
  const machine::SignatureFacts signature =
      facts.pe.isPe ? system.readSignature(binary.path) : machine::SignatureFacts{};
  item["signature"] = signature.present ? "present" : "absent";
  // Null without a signature; "no, " and the trust check's code when it fails.
  item["verifies"] = !signature.present      ? Json::Value()
                     : !signature.trust      ? Json::Value("not checked")
                     : *signature.trust == 0 ? Json::Value("yes")
                                             : Json::Value("no, " + Hex(*signature.trust));
  return item;
}

std::vector<Binary> Binaries(const doctor::Report& report, const BundleOptions& options,
                             const BundleSystem& system,
                             const std::vector<std::pair<RegistryView, CaptureState>>& states) {
  const std::wstring beside = win::FolderOf(options.exe);
  std::vector<Binary> binaries{{ToUtf8(capture::kSorviProgram), options.exe}};
  const std::wstring call = beside + L"sorvi-call.exe";
  for (const std::wstring& name : {call, beside + L"sorvi-client.dll"}) {
    if (system.readExe(name).pe.exists) {
      binaries.push_back({ToUtf8(name.substr(beside.size())) + " beside Sorvi.exe", name});
    }
  }
  const std::wstring own = system.sorviCall();
  if (!own.empty() && !EqualNoCase(own, call)) binaries.push_back({"this sorvi-call.exe", own});
  for (const RegistryView view : kViews) {
    const std::string bits = std::to_string(machine::Bits(view));
    const std::string file = Detail(report, "registry-" + bits, "file");
    if (!file.empty()) {
      binaries.push_back(
          {"the key's component, " + machine::BitsText(view) + " view", win::FromUtf8(file)});
    }
  }
  for (const auto& [view, state] : states) {
    if (state.registered && !state.server.empty()) {
      binaries.push_back({"the capture component, " + machine::BitsText(view) + " view",
                          system.pathForView(state.server, view)});
    }
  }
  return binaries;
}

Json::Value CaptureStateJson(RegistryView view, const CaptureState& state) {
  Json::Value item(Json::objectValue);
  item["view"] = machine::BitsText(view);
  item["on"] = state.on;
  item["other_treat_as"] = state.otherTreatAs ? ToUtf8(*state.otherTreatAs) : "";
  item["user_treat_as"] = state.userTreatAs ? ToUtf8(*state.userTreatAs) : "";
  item["registered"] = state.registered;
  item["server"] = ToUtf8(state.server);
  item["server_exists"] = state.serverExists;
  if (state.settings) {
    item["folder"] = ToUtf8(state.settings->folder);
    item["redact_texts"] = state.settings->redactTexts ? Json::Value(*state.settings->redactTexts)
                                                       : Json::Value("unknown");
    item["since"] = ToUtf8(state.settings->since);
  }
  item["folder_exists"] = state.folder.exists;
  item["folder_restricted"] = state.folder.restricted;
  item["capture_files"] = static_cast<Json::UInt64>(state.folder.files);
  item["capture_bytes"] = static_cast<Json::UInt64>(state.folder.bytes);
  return item;
}

// ---- the files ----

// A file's bytes as the bundle keeps them, or why it keeps none.
using Clean = std::function<std::optional<std::string>(const std::string& bytes, std::string& why)>;

struct Collected {
  std::vector<ZipEntry> entries;
  Json::Value files = Json::Value(Json::arrayValue);
};

void Collect(const std::wstring& folder, const std::vector<std::wstring>& patterns,
             const Bounds& bounds, const std::string& kind, const std::string& under,
             const Clean& clean, const BundleSystem& system, Collected& collected,
             std::vector<LeftOut>& leftOut) {
  const std::string shown = ToUtf8(folder);
  if (system.isLink(folder)) {
    leftOut.push_back({shown, "a link: the bundle follows none"});
    return;
  }
  std::optional<std::vector<FoundFile>> found;
  for (const std::wstring& pattern : patterns) {
    std::optional<std::vector<FoundFile>> part = system.listFiles(folder, pattern);
    if (!part) return;
    if (!found) found.emplace();
    for (FoundFile& file : *part) {
      const bool listed = std::any_of(found->begin(), found->end(), [&](const FoundFile& f) {
        return EqualNoCase(f.name, file.name);
      });
      if (!listed) found->push_back(std::move(file));
    }
  }
  if (!found) return;
  // Newest first; files written at the same moment by name, so the order
  // does not hang on how the folder lists them.
  std::sort(found->begin(), found->end(), [](const FoundFile& a, const FoundFile& b) {
    if (a.lastWrite != b.lastWrite) return a.lastWrite > b.lastWrite;
    return a.name < b.name;
  });
  std::size_t taken = 0;
  unsigned long long total = 0;
  for (const FoundFile& file : *found) {
    const std::wstring path = win::WithSlash(folder) + file.name;
    const std::string name = under + ToUtf8(file.name);
    const auto leave = [&](const std::string& why) { leftOut.push_back({ToUtf8(path), why}); };
    if (file.link) {
      leave("a link: the bundle follows none");
      continue;
    }
    if (file.folder) continue;
    if (taken == bounds.files) {
      leave("too many: the bundle takes the newest " + Decimal(bounds.files) + " " + kind);
      continue;
    }
    if (file.size > bounds.fileBytes) {
      leave("too large: " + Decimal(file.size) + " bytes, the bundle takes " + kind + " of " +
            Decimal(bounds.fileBytes) + " bytes at most");
      continue;
    }
    if (total + file.size > bounds.totalBytes) {
      leave("too large for the bundle: its " + kind + " take " + Decimal(bounds.totalBytes) +
            " bytes at most together");
      continue;
    }
    const bool duplicate = std::any_of(collected.entries.begin(), collected.entries.end(),
                                       [&](const ZipEntry& e) { return e.name == name; });
    if (duplicate) {
      leave("the same name as a file the bundle holds already");
      continue;
    }
    FileRead read = system.readFile(path, bounds.fileBytes);
    if (read.tooLarge) {
      leave("too large: it grew past " + Decimal(bounds.fileBytes) + " bytes while it was read");
      continue;
    }
    if (!read.bytes) {
      leave("unreadable (system error " + Decimal(read.error) + ")");
      continue;
    }
    std::string why;
    std::optional<std::string> kept = clean(*read.bytes, why);
    if (!kept) {
      leave(why);
      continue;
    }
    ++taken;
    total += kept->size();
    Json::Value item(Json::objectValue);
    item["name"] = name;
    item["from"] = ToUtf8(path);
    item["bytes"] = static_cast<Json::UInt64>(kept->size());
    collected.files.append(item);
    collected.entries.push_back({name, std::move(*kept), ZipTimeOf(file.lastWrite)});
  }
}

// A capture file as the bundle keeps it: the password masked once more in
// every text, the auth input redacted (it is the parent's data, not the
// key's), and with --redact-texts every text a call took or gave redacted
// as `capture on --redact-texts` redacts it.
std::optional<std::string> CleanCapture(const std::string& bytes, const Secret& secret, bool redact,
                                        std::string& why) {
  capture::CaptureRead read = capture::ParseCapture(bytes);
  if (!read.capture) {
    why = "not a capture file this sorvi-call reads: " + read.error;
    return std::nullopt;
  }
  capture::Capture& kept = *read.capture;
  const auto mask = [&secret](std::wstring& text) { text = MaskText(text, secret); };
  const auto redacted = [&](std::wstring& text) {
    mask(text);
    text = MaskText(capture::RedactText(text), secret);
  };
  capture::Header& header = kept.header;
  mask(header.command);
  for (std::wstring& argument : header.arguments) mask(argument);
  if (header.component) mask(*header.component);
  header.redacted = header.redacted || redact;
  std::string text = capture::FormatHeader(header);
  for (capture::Event& event : kept.events) {
    if (auto* call = std::get_if<capture::Call>(&event)) {
      const bool input = call->method == device::CertMethod::CreateAuth;
      for (capture::Datum& datum : call->args) {
        if (auto* argument = std::get_if<std::wstring>(&datum)) {
          (redact || input) ? redacted(*argument) : mask(*argument);
        }
      }
      if (auto* out = std::get_if<std::wstring>(&call->out)) redact ? redacted(*out) : mask(*out);
    } else if (auto* created = std::get_if<capture::Created>(&event)) {
      created->error = MaskBytes(created->error, secret);
    }
    text += capture::FormatEvent(event);
  }
  return text;
}

std::string Written(const Json::Value& value) {
  Json::StreamWriterBuilder builder;
  builder["emitUTF8"] = true;
  builder["indentation"] = "  ";
  return Json::writeString(builder, value) + "\n";
}

// Entries that would show the password, in their bytes or their names, go;
// each is named. A short password of digits may stand in a size, a time or
// a name by chance: nothing tells that from a leak, so it goes all the same.
void Guard(std::vector<ZipEntry>& entries, const Secret& secret, std::vector<LeftOut>& leftOut) {
  std::erase_if(entries, [&](const ZipEntry& entry) {
    if (!Holds(entry.bytes, secret) && !Holds(entry.name, secret)) return false;
    leftOut.push_back({entry.name, "it would show the password"});
    return true;
  });
}

}  // namespace

std::vector<std::string> SecretForms(const std::wstring& secret) {
  std::vector<std::string> forms;
  if (secret.empty()) return forms;
  const std::string utf8 = ToUtf8(secret);
  std::vector<std::string> all{utf8, Utf16Bytes(secret), JsonForm(utf8, true),
                               JsonForm(utf8, false)};
  for (std::string& ansi : AnsiForms(secret)) all.push_back(std::move(ansi));
  for (std::string& form : all) {
    if (!form.empty() && std::find(forms.begin(), forms.end(), form) == forms.end()) {
      forms.push_back(std::move(form));
    }
  }
  return forms;
}

Bundle MakeBundle(const doctor::Report& report, const BundleOptions& options,
                  const BundleSystem& system) {
  Bundle bundle;
  const Secret secret = SecretOf(options.pwd);
  const ZipTime now = system.now();

  std::vector<std::pair<RegistryView, CaptureState>> states;
  for (const RegistryView view : kViews) states.emplace_back(view, system.readCaptureState(view));

  Collected logs;
  const std::wstring logFolder = win::FromUtf8(Detail(report, "logging", "log_folder"));
  if (!logFolder.empty()) {
    const Clean clean = [&secret](const std::string& bytes, std::string&) {
      return std::optional<std::string>(MaskBytes(bytes, secret));
    };
    // The log kit names a file after the program, or "process" when the
    // program's path is too long for it.
    Collect(logFolder, {Stem(options.exe) + L"_*.log", L"process_*.log"}, kLogBounds, "log files",
            "logs/", clean, system, logs, bundle.leftOut);
  }

  std::vector<std::wstring> captureFolders;
  for (const auto& [view, state] : states) {
    if (state.on && state.settings && !state.settings->folder.empty()) {
      captureFolders.push_back(state.settings->folder);
    }
  }
  if (const std::optional<std::wstring> folder = system.defaultCaptureFolder()) {
    captureFolders.push_back(*folder);
  }
  Collected captures;
  std::vector<std::wstring> seen;
  for (const std::wstring& folder : captureFolders) {
    const bool again = std::any_of(seen.begin(), seen.end(), [&](const std::wstring& other) {
      return EqualNoCase(win::WithSlash(other), win::WithSlash(folder));
    });
    if (again) continue;
    seen.push_back(folder);
    const Clean clean = [&](const std::string& bytes, std::string& why) {
      return CleanCapture(bytes, secret, options.redactTexts, why);
    };
    Collect(folder,
            {std::wstring(capture::kFilePrefix) + L"*" + std::wstring(capture::kFileSuffix)},
            kCaptureBounds, "capture files", "captures/", clean, system, captures, bundle.leftOut);
  }
  Guard(logs.entries, secret, bundle.leftOut);
  Guard(captures.entries, secret, bundle.leftOut);

  std::vector<ZipEntry> reports{{"doctor.txt", doctor::FormatReportText(report), now},
                                {"doctor.json", doctor::FormatReportJson(report), now}};
  Guard(reports, secret, bundle.leftOut);

  Json::Value manifest(Json::objectValue);
  manifest["format"] = "sorvi-bundle";
  manifest["version"] = 1;
  Json::Value& asked = manifest["options"] = Json::Value(Json::objectValue);
  asked["exe"] = ToUtf8(options.exe);
  asked["password"] = options.pwd && !options.pwd->empty() ? "given" : "absent";
  asked["redact_texts"] = options.redactTexts;
  Json::Value& binaries = manifest["binaries"] = Json::Value(Json::arrayValue);
  for (const Binary& binary : Binaries(report, options, system, states)) {
    binaries.append(BinaryFacts(binary, system));
  }
  Json::Value& capture = manifest["capture"] = Json::Value(Json::arrayValue);
  for (const auto& [view, state] : states) capture.append(CaptureStateJson(view, state));
  Json::Value& files = manifest["files"] = Json::Value(Json::arrayValue);
  for (const Json::Value* kept : {&logs.files, &captures.files}) {
    for (const Json::Value& item : *kept) {
      const std::string name = item["name"].asString();
      const auto in = [&name](const ZipEntry& e) { return e.name == name; };
      if (std::any_of(logs.entries.begin(), logs.entries.end(), in) ||
          std::any_of(captures.entries.begin(), captures.entries.end(), in)) {
        files.append(item);
      }
    }
  }
  Json::Value& left = manifest["left_out"] = Json::Value(Json::arrayValue);
  for (const LeftOut& item : bundle.leftOut) {
    Json::Value entry(Json::objectValue);
    entry["what"] = item.what;
    entry["why"] = item.why;
    left.append(entry);
  }
  std::vector<ZipEntry> made{{"manifest.json", Written(manifest), now},
                             {"left-out.txt", FormatLeftOut(bundle), now}};
  Guard(made, secret, bundle.leftOut);

  for (std::vector<ZipEntry>* part : {&reports, &made, &logs.entries, &captures.entries}) {
    for (ZipEntry& entry : *part) bundle.entries.push_back(std::move(entry));
  }
  return bundle;
}

std::string FormatLeftOut(const Bundle& bundle) {
  if (bundle.leftOut.empty()) return "Nothing was left out of the bundle.\n";
  std::string text = "Left out of the bundle:\n";
  for (const LeftOut& item : bundle.leftOut) {
    text.append("  ").append(item.what).append(": ").append(item.why).append("\n");
  }
  return text;
}

}  // namespace bundle
