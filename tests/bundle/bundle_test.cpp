// What the bundle takes and leaves out, over a system of the test's own:
// the password masked in logs and capture files or the file left out, the
// auth input redacted, the bounds, and links never read.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "bundle/bundle.h"
#include "capture/capture_file.h"
#include "device/cert_contract.h"
#include "doctor/doctor.h"
#include "win/code_page.h"

namespace {

using bundle::FoundFile;
using machine::RegistryView;

const std::wstring kSecret = L"Kv8\"Tq\\Zp3";
const std::wstring kLogs = L"C:\\work\\log\\";
const std::wstring kCaptures = L"C:\\captures";

// A PC of the test's own: files by path, each with its time, and a capture
// on for 64-bit programs into kCaptures.
struct Machine {
  std::map<std::wstring, std::string> files;
  std::map<std::wstring, unsigned long long> times;
  std::vector<std::wstring> links;
  std::vector<std::wstring> read;  // what readFile was asked for

  bundle::BundleSystem System() {
    bundle::BundleSystem system;
    system.readExe = [](const std::wstring&) { return doctor::ExeFacts{}; };
    system.readSignature = [](const std::wstring&) { return machine::SignatureFacts{}; };
    system.pathForView = [](const std::wstring& path, RegistryView) { return path; };
    system.readCaptureState = [](RegistryView view) {
      capturectl::CaptureState state;
      if (view == RegistryView::Bits64) {
        state.on = true;
        state.settings = capturectl::CaptureSettings{kCaptures, false, L"2027-01-04T02:00:00Z"};
      }
      return state;
    };
    system.defaultCaptureFolder = [] { return std::optional<std::wstring>(); };
    system.isLink = [this](const std::wstring& path) {
      return std::find(links.begin(), links.end(), path) != links.end();
    };
    system.listFiles = [this](const std::wstring& folder, const std::wstring& pattern) {
      std::wstring prefix = folder;
      if (prefix.back() != L'\\') prefix += L'\\';
      const std::wstring head = pattern.substr(0, pattern.find(L'*'));
      const std::wstring tail = pattern.substr(pattern.find(L'*') + 1);
      std::vector<FoundFile> found;
      for (const auto& [path, bytes] : files) {
        if (!path.starts_with(prefix)) continue;
        const std::wstring name = path.substr(prefix.size());
        if (!name.starts_with(head) || !name.ends_with(tail)) continue;
        found.push_back({.name = name,
                         .size = bytes.size(),
                         .lastWrite = times[path],
                         .link = std::find(links.begin(), links.end(), path) != links.end()});
      }
      return std::optional(found);
    };
    system.readFile = [this](const std::wstring& path, unsigned long long most) {
      read.push_back(path);
      bundle::FileRead result;
      const std::string& bytes = files.at(path);
      if (bytes.size() > most) {
        result.tooLarge = true;
      } else {
        result.bytes = bytes;
      }
      return result;
    };
    system.sorviCall = [] { return std::wstring(L"C:\\tools\\sorvi-call.exe"); };
    system.now = [] { return bundle::ZipTime{2027, 1, 4, 2, 0, 0}; };
    return system;
  }
};

doctor::Report ReportWith(const std::string& text) {
  doctor::Report report;
  report.findings.push_back(
      {"logging", doctor::Status::Ok, text, {{"log_folder", win::ToUtf8(kLogs)}}});
  report.verdict = "Verdict: nothing blocks a request.";
  return report;
}

const bundle::ZipEntry* Entry(const bundle::Bundle& made, const std::string& name) {
  for (const bundle::ZipEntry& entry : made.entries) {
    if (entry.name == name) return &entry;
  }
  return nullptr;
}

bool HoldsAnyForm(const bundle::Bundle& made, const std::wstring& secret) {
  for (const bundle::ZipEntry& entry : made.entries) {
    for (const std::string& form : bundle::SecretForms(secret)) {
      if (entry.bytes.find(form) != std::string::npos) return true;
    }
  }
  return false;
}

std::string Utf16(const std::wstring& text) {
  return std::string(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(wchar_t));
}

// An auth capture whose texts hold the password as a key may echo it.
std::string AuthCapture() {
  capture::Header header;
  header.bits = 64;
  header.pid = 7;
  header.time = "2027-01-04T02:00:00.000Z";
  header.program = L"Sorvi.exe";
  header.command = L"auth";
  header.arguments = {L"auth", L"pwd=***", L"memory=block"};
  header.password = capture::PasswordKind::Given;
  std::string text = capture::FormatHeader(header);
  capture::Call auth;
  auth.call = 1;
  auth.instance = 1;
  auth.method = device::CertMethod::CreateAuth;
  auth.args = {std::wstring(L"Sign-Me 4Fh")};
  text += capture::FormatEvent(auth);
  capture::Call error;
  error.call = 2;
  error.instance = 1;
  error.method = device::CertMethod::ReadErrorText;
  error.out = L"echo " + kSecret;
  text += capture::FormatEvent(error);
  return text;
}

TEST(Bundle, ThePasswordIsMaskedInLogsAndCapturesAndTheInputRedacted) {
  Machine pc;
  const std::wstring log = kLogs + L"Sorvi_Main_202701040200_000007_000.log";
  pc.files[log] = "valid start " + win::ToUtf8(kSecret) + " and " + Utf16(kSecret) + "\r\n";
  // The log kit's name for a program whose path is too long for it.
  pc.files[kLogs + L"process_Main_202701040200_000008_000.log"] = "check start\r\n";
  pc.files[kCaptures + L"\\capture-1.jsonl"] = AuthCapture();
  const bundle::Bundle made =
      bundle::MakeBundle(ReportWith("ok"), {L"C:\\app\\Sorvi.exe", kSecret, false}, pc.System());
  EXPECT_NE(Entry(made, "logs/process_Main_202701040200_000008_000.log"), nullptr);
  EXPECT_FALSE(HoldsAnyForm(made, kSecret));
  EXPECT_FALSE(HoldsAnyForm(made, L"Sign-Me 4Fh"));
  ASSERT_NE(Entry(made, "logs/Sorvi_Main_202701040200_000007_000.log"), nullptr);
  EXPECT_EQ(Entry(made, "logs/Sorvi_Main_202701040200_000007_000.log")->bytes,
            "valid start *** and " + Utf16(L"***") + "\r\n");
  const bundle::ZipEntry* captured = Entry(made, "captures/capture-1.jsonl");
  ASSERT_NE(captured, nullptr);
  EXPECT_NE(captured->bytes.find(R"("args":["Xxxx*Xx*9Xx"])"), std::string::npos)
      << captured->bytes;
  EXPECT_NE(captured->bytes.find(R"("out":"echo ***")"), std::string::npos) << captured->bytes;
  EXPECT_NE(captured->bytes.find(R"("redacted":false)"), std::string::npos);
  EXPECT_EQ(bundle::FormatLeftOut(made), "Nothing was left out of the bundle.\n");
}

TEST(Bundle, RedactTextsRedactsEveryTextACallTookOrGave) {
  Machine pc;
  pc.files[kCaptures + L"\\capture-1.jsonl"] = AuthCapture();
  const bundle::Bundle made = bundle::MakeBundle(
      ReportWith("ok"), {L"C:\\app\\Sorvi.exe", std::nullopt, true}, pc.System());
  const bundle::ZipEntry* captured = Entry(made, "captures/capture-1.jsonl");
  ASSERT_NE(captured, nullptr);
  EXPECT_NE(captured->bytes.find(R"("redacted":true)"), std::string::npos);
  EXPECT_NE(captured->bytes.find(R"("out":"xxxx*)"), std::string::npos) << captured->bytes;
  EXPECT_EQ(captured->bytes.find("echo"), std::string::npos) << captured->bytes;
}

// A report that shows the password (Diagnose masks it; this one is the
// test's) is left out, named, rather than bundled.
TEST(Bundle, AnEntryThatWouldShowThePasswordIsLeftOut) {
  Machine pc;
  const bundle::Bundle made =
      bundle::MakeBundle(ReportWith("pwd " + win::ToUtf8(kSecret)),
                         {L"C:\\app\\Sorvi.exe", kSecret, false}, pc.System());
  EXPECT_EQ(Entry(made, "doctor.txt"), nullptr);
  EXPECT_EQ(Entry(made, "doctor.json"), nullptr);
  EXPECT_NE(Entry(made, "manifest.json"), nullptr);
  EXPECT_FALSE(HoldsAnyForm(made, kSecret));
  EXPECT_EQ(bundle::FormatLeftOut(made),
            "Left out of the bundle:\n"
            "  doctor.txt: it would show the password\n"
            "  doctor.json: it would show the password\n");
}

// A password of digits that a log's name holds by chance: that log goes too.
TEST(Bundle, AnEntryWhoseNameWouldShowThePasswordIsLeftOut) {
  Machine pc;
  pc.files[kLogs + L"Sorvi_Main_202701040200_000007_000.log"] = "check start\r\n";
  pc.files[kLogs + L"Sorvi_Main_202701040201_000008_000.log"] = "check start\r\n";
  const bundle::Bundle made =
      bundle::MakeBundle(ReportWith("ok"), {L"C:\\app\\Sorvi.exe", L"000007", false}, pc.System());
  EXPECT_EQ(Entry(made, "logs/Sorvi_Main_202701040200_000007_000.log"), nullptr);
  EXPECT_NE(Entry(made, "logs/Sorvi_Main_202701040201_000008_000.log"), nullptr);
  EXPECT_FALSE(HoldsAnyForm(made, L"000007"));
}

TEST(Bundle, BoundsLinksAndWhatCannotBeReadAreLeftOutAndNamed) {
  Machine pc;
  for (int i = 0; i < 7; ++i) {
    const std::wstring path =
        kLogs + L"Sorvi_Main_20270104020" + std::to_wstring(i) + L"_1_000.log";
    pc.files[path] = "line\r\n";
    pc.times[path] = 1000 + static_cast<unsigned long long>(i);
  }
  const std::wstring large = kLogs + L"Sorvi_Main_large.log";
  pc.files[large] = std::string(bundle::kLogBounds.fileBytes + 1, 'x');
  pc.times[large] = 5000;
  const std::wstring link = kLogs + L"Sorvi_Main_link.log";
  pc.files[link] = "never read";
  pc.times[link] = 6000;
  pc.links.push_back(link);
  pc.files[kLogs + L"Other_Main_1.log"] = "not Sorvi's";
  pc.files[kCaptures + L"\\capture-2.jsonl"] = "{\"format\":\"other\"}\n";
  const bundle::Bundle made = bundle::MakeBundle(
      ReportWith("ok"), {L"C:\\app\\Sorvi.exe", std::nullopt, false}, pc.System());
  for (int i = 2; i < 7; ++i) {
    EXPECT_NE(Entry(made, "logs/Sorvi_Main_20270104020" + std::to_string(i) + "_1_000.log"),
              nullptr)
        << i;
  }
  EXPECT_EQ(std::count(pc.read.begin(), pc.read.end(), link), 0);
  const std::string said = bundle::FormatLeftOut(made);
  for (const char* line :
       {"  C:\\work\\log\\Sorvi_Main_link.log: a link: the bundle follows none\n",
        "  C:\\work\\log\\Sorvi_Main_large.log: too large: 1048577 bytes, the bundle takes log "
        "files of 1048576 bytes at most\n",
        "  C:\\work\\log\\Sorvi_Main_202701040201_1_000.log: too many: the bundle takes the newest "
        "5 "
        "log files\n",
        "  C:\\work\\log\\Sorvi_Main_202701040200_1_000.log: too many: the bundle takes the newest "
        "5 "
        "log files\n"}) {
    EXPECT_NE(said.find(line), std::string::npos) << line << said;
  }
  EXPECT_NE(
      said.find("  C:\\captures\\capture-2.jsonl: not a capture file this sorvi-call reads: "),
      std::string::npos)
      << said;
  EXPECT_EQ(said.find("Other_Main"), std::string::npos);
}

TEST(Bundle, AFolderThatIsALinkIsLeftOutWhole) {
  Machine pc;
  pc.files[kLogs + L"Sorvi_Main_1.log"] = "never read";
  pc.links.push_back(kLogs);
  const bundle::Bundle made = bundle::MakeBundle(
      ReportWith("ok"), {L"C:\\app\\Sorvi.exe", std::nullopt, false}, pc.System());
  EXPECT_TRUE(pc.read.empty());
  EXPECT_EQ(bundle::FormatLeftOut(made),
            "Left out of the bundle:\n  C:\\work\\log\\: a link: the bundle follows none\n");
}

}  // namespace
