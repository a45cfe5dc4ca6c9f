/*
 * Drives the client side of a Sorvi call: a test makes a shared block, names it in a memory=
 * argument, fills a client::Request and checks the client::Response, or the exception that refused
 * the request. The launchers in client::Launchers are the seam. By replacing create or runAs a
 * test counts starts, forces the elevation path, or looks at the program file in the middle of a
 * start. Where the real Sorvi.exe cannot be made to misbehave, block_scribbler.exe takes its
 * place, steered by environment variables that must be set before the start and live until it
 * ends. Refusals are checked together with the count of starts, since a request refused too late
 * has already passed its password on.
 */
#include <windows.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "client/parent_request.h"
#include "client/result_view.h"
#include "tests/log/log_test_support.h"
#include "tests/support/harness.h"

namespace {

namespace fs = std::filesystem;

std::vector<std::wstring> Split(const std::wstring& commandLine) {
  int count = 0;
  wchar_t** list = CommandLineToArgvW(commandLine.c_str(), &count);
  // The system returns pointers and strings in one allocation, so the strings are copied out
  // before the single LocalFree.
  std::vector<std::wstring> arguments(list, list + count);
  LocalFree(list);
  return arguments;
}

// A backslash escapes only in front of a quote: 2n backslashes and a quote read as n backslashes
// and a delimiter, 2n+1 as n backslashes and a literal quote. So one backslash before a quote in a
// password has to travel as three, and backslashes at the end must be doubled if a closing quote
// follows them.
TEST(QuoteArgument, SurvivesTheSystemSplitter) {
  // The program path stands first because the splitter reads the first word by simpler rules,
  // without backslash escapes; the difficult values come after it, where the full rules hold.
  const std::vector<std::wstring> arguments{
      L"C:\\Program Files\\Sorvi\\Sorvi.exe",
      L"plain",
      L"",
      L"pwd=a b",
      L"pwd=\"quoted\"",
      L"pwd=back\\slash",
      L"pwd=ends\\",
      L"pwd=ends\\\\",
      L"pwd=before\\\"quote",
      L"pwd=\\\\\"",
      L"pwd=tab\there",
      L"pwd=x=y==",
      L"pwd=\u5bc6\u7801 \u53e3\u4ee4",
  };
  // Whole vectors are compared, so an empty argument that vanished or a password split at its
  // blank fails by the count alone.
  EXPECT_EQ(Split(client::BuildCommandLine(arguments)), arguments);
}

TEST(Run, FallsBackToRunAsWhenElevationIsRequired) {
  client::Launchers launchers = client::SystemLaunchers();
  std::wstring parameters;
  // Taken before create is replaced: the runAs below starts Sorvi through it, so the test runs
  // without an elevation prompt.
  const auto system = launchers.create;
  launchers.create = [](const std::wstring&, const std::wstring&) {
    return client::Started{nullptr, client::kElevationRequired};
  };
  launchers.runAs = [&](const std::wstring& exe, const std::wstring& tail) {
    parameters = tail;
    // runAs gets program and parameters apart while create wants one line, so the quoted program
    // goes back in front and check stays the first argument after it.
    return system(exe, client::QuoteArgument(exe) + L" " + tail);
  };

  std::wstring name;
  client::ParentBlock block = harness::MakeBlock(name, 4096);
  client::Request request;
  request.exe = harness::SorviExe();
  request.arguments = {L"check", L"memory=" + name};
  request.block = &block;
  const client::Response response = harness::StartWith(request, launchers);

  EXPECT_TRUE(response.elevated);
  EXPECT_EQ(parameters, L"check memory=" + name);
  ASSERT_EQ(response.outcome, client::Outcome::Finished);
  // Only the opening brace of a JSON object is asked for, as the rest depends on the machine.
  // substr(0, 1) of an empty text is empty, so a missing answer fails here instead of throwing.
  EXPECT_EQ(response.text.substr(0, 1), "{");
}

// Only a run that ended with 0 and left a text of its own answered: a
// Sorvi.exe that broke down after reading the input leaves that input in the
// block, and it must never be taken for the answer.
TEST(Run, TellsAnAnswerFromWhatTheBlockHeldBefore) {
  // Exit code and block text are judged apart. FORGED left in place is unchanged and no answer
  // even with code 0; {} written with code 5 is a change but still no answer; only ANSWER over
  // FORGED with code 0 meets both conditions. The empty block left empty expects unchanged to be
  // false: that flag reports input left behind, not just a block nobody wrote to.
  const struct {
    const char* name;
    const wchar_t* placed;    // the auth input placed before the start
    const wchar_t* written;   // what the stand-in writes; null: nothing
    const wchar_t* exitCode;  // the stand-in's exit code
    bool unchanged;
    bool answered;
  } cases[] = {
      {"input_left_and_broken_down", L"FORGED", nullptr, L"3", true, false},
      {"input_left_and_code_zero", L"FORGED", nullptr, L"0", true, false},
      {"empty_block", L"", nullptr, L"0", false, false},
      {"own_text_but_broken_down", L"", L"{}", L"5", false, false},
      {"own_text_over_the_input", L"FORGED", L"ANSWER", L"0", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::wstring name;
    client::ParentBlock block = harness::MakeBlock(name, 4096);
    const std::string placed = win::ToUtf8(c.placed);
    std::copy(placed.begin(), placed.end(), block.Bytes().begin());
    const harness::ScopedVariable code(L"SORVI_TEST_EXIT_CODE", c.exitCode);
    std::optional<harness::ScopedVariable> text;
    if (c.written != nullptr) text.emplace(L"SORVI_TEST_BLOCK_TEXT", c.written);
    client::Request request;
    request.exe = harness::BinDir() + L"block_scribbler.exe";
    request.arguments = {L"auth", L"memory=" + name};
    request.block = &block;
    const client::Response response = harness::Start(request);
    // Finished means only that the process ended, so it is expected for the codes 3 and 5 as well;
    // whether the run succeeded is left to answered.
    ASSERT_EQ(response.outcome, client::Outcome::Finished);
    EXPECT_EQ(response.unchanged, c.unchanged);
    EXPECT_EQ(response.answered, c.answered);
  }
}

// Run only where the component registered crashes its process in its
// creation (the scratch prefix of doctor_prefix_test.sh): Sorvi read the auth
// input before it died, and the block must hold nothing of it.
TEST(Run, AnInputReadBySorviIsGoneWhenItDies) {
  wchar_t flag[4] = {};
  // Only the returned length matters: a value too long for the buffer yields the size it needs,
  // which is not 0 either. An unset or an empty variable skips the test.
  if (GetEnvironmentVariableW(L"SORVI_TEST_CRASHING_COMPONENT", flag, 4) == 0) {
    GTEST_SKIP() << "for a prefix whose component crashes";
  }
  std::wstring name;
  client::ParentBlock block = harness::MakeBlock(name, 4096);
  // Shaped like a successful answer on purpose: whoever judged the block by its content alone
  // would accept it.
  const std::string forged = R"({"suc":true,"auth":"FORGED"})";
  std::copy(forged.begin(), forged.end(), block.Bytes().begin());
  client::Request request;
  request.exe = harness::SorviExe();
  request.arguments = client::RequestArguments(L"auth", harness::KeyPassword(), name);
  request.block = &block;
  const client::Response response = harness::Start(request);
  ASSERT_EQ(response.outcome, client::Outcome::Finished);
  EXPECT_NE(response.exitCode, 0u);
  EXPECT_FALSE(response.answered);
  // Each byte of the view is looked at, because a zero in the first place would already make the
  // text read as empty with the rest of the input still behind it. On failure the first 64 bytes
  // are shown, enough for the 28 of the input.
  const auto bytes = block.Bytes();
  EXPECT_TRUE(std::all_of(bytes.begin(), bytes.end(), [](unsigned char b) { return b == 0; }))
      << harness::Hex(std::string(reinterpret_cast<const char*>(bytes.data()), 64));
}

// An empty auth input would be signed as zero bytes: refused before anything
// starts whenever Sorvi would read the command line as auth, and only then.
TEST(Run, RefusesAnEmptyAuthInputUnlessAllowed) {
  // A refusal needs all of these at once: auth in the place where Sorvi reads its command, a
  // block, nothing in that block, and no permission. The first three rows meet them by different
  // routes, through the arguments, after =x, and through the raw tail. Each later row drops one
  // condition: permission given, input present, no block, auth in second place, another letter
  // case, another command.
  const struct {
    const char* name;
    std::vector<std::wstring> arguments;
    std::wstring rawTail;
    const char* input;  // placed in the block; null: no block
    bool allowed;
    bool refused;
  } cases[] = {
      {"auth_empty", {L"auth", L"pwd=1"}, L"", "", false, true},
      {"auth_after_an_empty_key", {L"=x", L"auth"}, L"", "", false, true},
      {"auth_in_the_raw_tail", {}, L"auth pwd=1", "", false, true},
      {"auth_allowed", {L"auth", L"pwd=1"}, L"", "", true, false},
      {"auth_with_input", {L"auth", L"pwd=1"}, L"", "x", false, false},
      {"auth_without_block", {L"auth", L"pwd=1"}, L"", nullptr, false, false},
      {"auth_second", {L"check", L"auth"}, L"", "", false, false},
      {"other_case", {L"Auth", L"pwd=1"}, L"", "", false, false},
      {"check", {L"check"}, L"", "", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::wstring name;
    client::ParentBlock block = harness::MakeBlock(name, 4096);
    // strlen leaves the terminator out, so an empty input copies nothing and the block stays as it
    // was made.
    if (c.input != nullptr) std::copy_n(c.input, std::strlen(c.input), block.Bytes().begin());
    int starts = 0;
    client::Launchers launchers;
    // Starts nothing: it counts the call and reports a failure other than kElevationRequired, so a
    // request that gets past the check shows up as exactly one start, without a real Sorvi
    // running.
    launchers.create = [&starts](const std::wstring&, const std::wstring&) {
      ++starts;
      return client::Started{nullptr, ERROR_FILE_NOT_FOUND};
    };
    client::Request request;
    request.exe = harness::SorviExe();
    request.arguments = c.arguments;
    request.rawTail = c.rawTail;
    // A block is made in each pass, but the request learns of it only when the row has an input;
    // null stands for a caller that passes no block.
    request.block = c.input != nullptr ? &block : nullptr;
    request.allowEmptyAuthInput = c.allowed;
    bool refused = false;
    try {
      client::Run(request, launchers);
    } catch (const client::EmptyAuthInput& e) {
      refused = true;
      EXPECT_STREQ(e.what(),
                   "the auth input is empty: Sorvi would sign zero bytes and answer with that "
                   "signature");
    }
    EXPECT_EQ(refused, c.refused);
    EXPECT_EQ(starts, c.refused ? 0 : 1);
  }
}

// 128 random bits: nothing of the process id or the clock to guess from.
TEST(UniqueBlockName, HoldsThirtyTwoRandomHexDigits) {
  const std::wstring first = client::UniqueBlockName();
  const std::wstring second = client::UniqueBlockName();
  // Two equal draws of 128 bits are too unlikely to matter, so equality here means that the name
  // is not drawn anew for each call.
  EXPECT_NE(first, second);
  for (const std::wstring& name : {first, second}) {
    SCOPED_TRACE(win::ToUtf8(name));
    // 6 is the length of sorvi-, and 32 hex digits of 4 bits each make the 128 bits. The search
    // below starts at index 6 for the same reason, as the prefix holds letters that are no hex
    // digits.
    ASSERT_EQ(name.size(), 6u + 32u);
    EXPECT_TRUE(name.starts_with(L"sorvi-"));
    EXPECT_EQ(name.find_first_not_of(L"0123456789abcdef", 6), std::wstring::npos);
  }
}

// The user said no at the elevation prompt: the start failed, with that
// reason for the caller to name.
TEST(Run, ReportsADeclinedElevation) {
  client::Launchers launchers;
  launchers.create = [](const std::wstring&, const std::wstring&) {
    return client::Started{nullptr, client::kElevationRequired};
  };
  launchers.runAs = [](const std::wstring&, const std::wstring&) {
    return client::Started{nullptr, client::kElevationCancelled};
  };
  client::Request request;
  request.exe = harness::SorviExe();
  const client::Response response = client::Run(request, launchers);
  // elevated tells that the elevation path was taken, not that it succeeded: it is true here
  // although no process ever ran. The error is the one from runAs, which replaces the
  // kElevationRequired that led there.
  EXPECT_TRUE(response.elevated);
  EXPECT_EQ(response.outcome, client::Outcome::StartFailed);
  EXPECT_EQ(response.error, client::kElevationCancelled);
}

TEST(Run, ReportsAProgramThatCannotStart) {
  client::Request request;
  request.exe = harness::BinDir() + L"no-such-program.exe";
  const client::Response response = client::Run(request);
  EXPECT_EQ(response.outcome, client::Outcome::StartFailed);
  // Any code but 0 will do: the test asks that the caller gets a reason, not which one.
  EXPECT_NE(response.error, 0u);
}

// The system launchers, counting the starts they are asked for.
client::Launchers CountingLaunchers(int& starts) {
  // This local ends with the function, so both lambdas hold their own copy of it. starts is held
  // by reference and has to outlive the launchers returned. The count goes up before the system is
  // asked, so a start that fails is counted too.
  const client::Launchers system = client::SystemLaunchers();
  client::Launchers counting;
  counting.create = [&starts, system](const std::wstring& exe, const std::wstring& line) {
    ++starts;
    return system.create(exe, line);
  };
  counting.runAs = [&starts, system](const std::wstring& exe, const std::wstring& tail) {
    ++starts;
    return system.runAs(exe, tail);
  };
  return counting;
}

// A PE file's headers as a linker writes them, with `characteristics`.
std::string PeHeaders(unsigned short characteristics) {
  std::string bytes(0x200, '\0');
  bytes[0] = 'M';
  bytes[1] = 'Z';
  // The field at 0x3c holds the offset of the PE signature, here 0x40, right behind the DOS
  // header. The fields that follow are placed from there: the machine at 0x40 + 4 = 0x44, the
  // characteristics at 0x40 + 4 + 18 = 0x56.
  bytes[0x3c] = 0x40;
  // The length 4 is needed: without it the literal would end at its first zero, two characters
  // would replace four, and each later offset would be off by two.
  bytes.replace(0x40, 4, std::string("PE\0\0", 4));
  bytes[0x44] = static_cast<char>(0x4c);  // IMAGE_FILE_MACHINE_I386
  bytes[0x45] = static_cast<char>(0x01);
  // Low byte first, as PE fields are little-endian: 0x0100 becomes 00 at 0x56 and 01 at 0x57.
  bytes[0x56] = static_cast<char>(characteristics & 0xff);
  bytes[0x57] = static_cast<char>(characteristics >> 8);
  return bytes;
}

// CreateProcess would hand a .cmd or .bat file to cmd.exe, which would run
// the password's commands: nothing that is not a Windows executable starts,
// and the refusal says what it is.
TEST(Run, StartsOnlyAWindowsExecutable) {
  const logtest::TempDir dir;
  // Two traces to look for afterwards: ran.txt appears if a script itself was run, pwned.txt if
  // the text of the password was taken as a command.
  const fs::path ran = dir.Path() / "ran.txt";
  const fs::path pwned = dir.Path() / "pwned.txt";
  const std::string script = "@echo ran> \"" + ran.string() + "\"\r\n";
  logtest::WriteBytes(dir.Path() / "run.cmd", script);
  logtest::WriteBytes(dir.Path() / "RUN.BAT", script);
  logtest::WriteBytes(dir.Path() / "text.exe", "just text\r\n");
  // The offset at 0x3c is 0 here, so it points back at the MZ itself, where no PE signature
  // stands.
  logtest::WriteBytes(dir.Path() / "dos.exe", std::string("MZ") + std::string(126, '\0'));
  // 0x0100 marks a 32-bit machine but lacks 0x0002, the bit for an executable image; signature and
  // machine are in order, so only that missing bit can be the reason for the refusal.
  logtest::WriteBytes(dir.Path() / "object.exe", PeHeaders(0x0100));
  fs::create_directory(dir.Path() / "folder.exe");
  wchar_t system[MAX_PATH] = {};
  GetSystemDirectoryW(system, MAX_PATH);
  // A real system library under an .exe name: its image is well formed and marked executable, so
  // the DLL bit has to be looked at as well.
  ASSERT_TRUE(CopyFileW((std::wstring(system) + L"\\kernel32.dll").c_str(),
                        (dir.Path() / "library.exe").c_str(), TRUE));
  // The script rows show that the extension is judged without regard to case, after a trailing dot
  // is dropped, and even for a file that does not exist; the message names it in lower case, .cmd
  // for absent.Cmd.
  const struct {
    const char* name;
    std::wstring exe;
    std::string what;  // how the refusal ends
  } cases[] = {
      {"cmd", dir.Path() / "run.cmd",
       ": a .cmd file is a batch script, which the system hands to cmd.exe, not a Windows "
       "executable"},
      {"bat_upper_case", dir.Path() / "RUN.BAT",
       ": a .bat file is a batch script, which the system hands to cmd.exe, not a Windows "
       "executable"},
      {"cmd_with_a_trailing_dot", (dir.Path() / "run.cmd").wstring() + L".",
       ": a .cmd file is a batch script, which the system hands to cmd.exe, not a Windows "
       "executable"},
      {"cmd_not_there", dir.Path() / "absent.Cmd",
       ": a .cmd file is a batch script, which the system hands to cmd.exe, not a Windows "
       "executable"},
      {"folder", dir.Path() / "folder.exe", ": it is a folder, not a Windows executable"},
      {"text_renamed", dir.Path() / "text.exe",
       ": it holds no PE image (no MZ header), not a Windows executable"},
      {"mz_without_pe", dir.Path() / "dos.exe",
       ": it holds no PE image (an MZ header without a PE signature), not a Windows executable"},
      {"dll_renamed", dir.Path() / "library.exe", ": it is a DLL, not a Windows executable"},
      {"pe_not_executable", dir.Path() / "object.exe",
       ": its PE image is not marked executable, not a Windows executable"},
      {"device", L"NUL", ": it is a device, not a Windows executable"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::wstring name;
    client::ParentBlock block = harness::MakeBlock(name, 4096);
    client::Request request;
    request.exe = c.exe;
    // The quote in this password would end the quoted argument for cmd.exe, & would start a
    // command that creates pwned.txt, and rem would swallow the rest of the line.
    request.arguments = client::RequestArguments(
        L"valid", L"x\" & echo PWNED > " + pwned.wstring() + L" & rem ", name);
    request.block = &block;
    int starts = 0;
    try {
      client::Run(request, CountingLaunchers(starts));
      // Records the failure without leaving the test, so the checks for starts and traces below
      // still run and show how far the request got.
      ADD_FAILURE() << "not refused";
    } catch (const client::RefusedRequest& refused) {
      EXPECT_EQ(refused.why, client::RefusedRequest::Why::NotAnExecutable);
      EXPECT_EQ(refused.error, static_cast<unsigned long>(ERROR_BAD_EXE_FORMAT));
      const std::string what = refused.what();
      EXPECT_TRUE(what.starts_with("not starting ")) << what;
      EXPECT_TRUE(what.ends_with(c.what)) << what;
      // The system drops a trailing dot from a name.
      std::string file = fs::path(c.exe).filename().string();
      while (file.ends_with('.')) file.pop_back();
      // For run.cmd. the search is for run.cmd, which is found whether or not the message keeps
      // the dot.
      EXPECT_NE(what.find(file), std::string::npos) << what;
    }
    EXPECT_EQ(starts, 0);
    EXPECT_FALSE(fs::exists(pwned));
    EXPECT_FALSE(fs::exists(ran));
  }
}

// While it starts, the program checked cannot be changed, moved or deleted,
// through either launcher; the loader still reads it, and the hold ends with
// the start.
TEST(Run, HoldsTheProgramWhileItStarts) {
  const logtest::TempDir dir;
  const fs::path program = dir.Path() / "held.exe";
  ASSERT_TRUE(
      CopyFileW((harness::BinDir() + L"block_scribbler.exe").c_str(), program.c_str(), TRUE));
  // Called from inside the launchers, the only moment at which client::Run has checked the program
  // and the start is not over yet.
  const auto expectHeld = [&program] {
    // This open shares everything, so its failure cannot come from its own share mode: it shows
    // that another handle denies writing.
    const win::UniqueFileHandle writer(CreateFileW(
        program.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, 0, nullptr));
    EXPECT_FALSE(writer);
    EXPECT_FALSE(MoveFileW(program.c_str(), (program.wstring() + L".moved").c_str()));
    EXPECT_FALSE(DeleteFileW(program.c_str()));
    // Sharing only reading, this open succeeds just as long as no handle on the file has write or
    // delete access, so it also shows that the hold itself is no more than a reader.
    const win::UniqueFileHandle reader(CreateFileW(program.c_str(), GENERIC_READ, FILE_SHARE_READ,
                                                   nullptr, OPEN_EXISTING, 0, nullptr));
    EXPECT_TRUE(reader);
  };
  for (const bool elevated : {false, true}) {
    SCOPED_TRACE(elevated ? "elevation fall-back" : "direct");
    const client::Launchers system = client::SystemLaunchers();
    client::Launchers launchers;
    launchers.create = [&](const std::wstring& exe, const std::wstring& line) {
      // In the elevated pass nothing is checked here, as this call only sends client::Run on to
      // runAs, where the program must still be held.
      if (elevated) return client::Started{nullptr, client::kElevationRequired};
      expectHeld();
      return system.create(exe, line);
    };
    launchers.runAs = [&](const std::wstring& exe, const std::wstring& tail) {
      expectHeld();
      return system.runAs(exe, tail);
    };
    client::Request request;
    request.exe = program.wstring();
    request.arguments = {L"check"};
    const client::Response response = harness::StartWith(request, launchers);
    EXPECT_EQ(response.outcome, client::Outcome::Finished);
    EXPECT_EQ(response.exitCode, 0u);
    EXPECT_EQ(response.elevated, elevated);
    // Share mode 0 asks for the file alone, so one handle left over from the start would make this
    // fail. It comes after Finished because Windows also denies writing to the image of a running
    // program.
    const win::UniqueFileHandle writer(
        CreateFileW(program.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    EXPECT_TRUE(writer) << GetLastError();
  }
}

// A password as long as the system passes on whole reaches the key whole,
// memory= after it, through either launcher; one character more is refused
// before anything starts, since it would arrive cut.
TEST(Run, RefusesACommandLineTheSystemWouldCut) {
  const logtest::TempDir dir;
  const std::wstring exe = harness::SorviExe();
  const struct {
    const char* name;
    bool elevated;
    std::size_t bound;
    std::string passer;
  } paths[] = {
      {"direct", false, client::kMaxCommandLine, "the system"},
      {"elevation_fall_back", true, client::kMaxElevatedCommandLine,
       "the elevation prompt (ShellExecuteEx)"},
  };
  for (const auto& path : paths) {
    for (const std::size_t over : {0u, 1u}) {
      SCOPED_TRACE(std::string(path.name) + (over ? " one past" : " at the bound"));
      std::wstring name;
      client::ParentBlock block = harness::MakeBlock(name, 4096);
      // The line with an empty password, as each launcher passes it on.
      const std::wstring tail = L"valid pwd= memory=" + name;
      // The length of the line without its password. The direct path counts the program as
      // QuoteArgument writes it and one blank; the elevated path counts the bare path and 3, for
      // two quotes and a blank, whether the path needs quotes or not.
      const std::size_t bare = path.elevated ? exe.size() + 3 + tail.size()
                                             : client::QuoteArgument(exe).size() + 1 + tail.size();
      // Fills the line up to the bound, or one past it. With a bound of 100 and a bare line of 60,
      // over = 0 gives 40 characters and over = 1 gives 41. The letter p needs no quoting, so each
      // one adds exactly one character.
      const std::wstring password(path.bound + over - bare, L'p');
      const fs::path scenario = dir.Path() / "scenario.json";
      // The simulated key is given the same password, so a successful answer shows that no
      // character of it was lost on the way.
      logtest::WriteBytes(scenario, "{\"password\": \"" + win::ToUtf8(password) + "\"}");
      const harness::ScopedVariable scenarioVariable(L"SORVI_SIMKEY_SCENARIO", scenario.wstring());
      client::Request request;
      request.exe = exe;
      request.arguments = client::RequestArguments(L"valid", password, name);
      request.block = &block;
      request.timeoutMs = harness::kHangGuardMs;
      int starts = 0;
      client::Launchers launchers = CountingLaunchers(starts);
      if (path.elevated) {
        // Left out of the count since it starts nothing; on this path starts counts the calls of
        // runAs alone.
        launchers.create = [](const std::wstring&, const std::wstring&) {
          return client::Started{nullptr, client::kElevationRequired};
        };
      }
      if (over == 0) {
        const client::Response response = harness::StartWith(request, launchers);
        ASSERT_EQ(response.outcome, client::Outcome::Finished);
        EXPECT_EQ(response.elevated, path.elevated);
        // An answer in the block also proves that memory= arrived: it stands behind the password,
        // so a cut line would have lost it first.
        const client::ParsedResult parsed = client::ParseAnswer(L"valid", response.text);
        ASSERT_TRUE(parsed.view) << parsed.error << " " << response.text;
        EXPECT_EQ(client::FormatFields(*parsed.view),
                  "nsrmc=模拟纳税人有限公司\nnsrsh=91110000SIM0000001\nsuc=true\n"
                  "swjg=Simulated Tax Office\n");
        continue;
      }
      try {
        client::Run(request, launchers);
        ADD_FAILURE() << "not refused";
      } catch (const client::RefusedRequest& refused) {
        EXPECT_EQ(refused.why, client::RefusedRequest::Why::CommandLineTooLong);
        EXPECT_EQ(refused.error, static_cast<unsigned long>(ERROR_FILENAME_EXCED_RANGE));
        EXPECT_STREQ(refused.what(),
                     ("the command line is " + std::to_string(path.bound + 1) +
                      " characters long, and " + path.passer + " passes at most " +
                      std::to_string(path.bound) + " on whole: Sorvi would get it cut")
                         .c_str());
      }
      // Zero for both paths: the length is checked before the launcher that would have cut the
      // line is called.
      EXPECT_EQ(starts, 0);
    }
  }
}

// A child that starts a process which opens the block and hangs: at the
// timeout, and after the child's own end, that process is gone too, and
// nothing holds the block once the parent lets it go.
TEST(Run, EndsEveryProcessTheChildStarted) {
  const struct {
    const char* name;
    bool hang;
  } cases[] = {
      {"timed_out", true},
      {"ended_leaving_it", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const logtest::TempDir dir;
    const fs::path pidFile = dir.Path() / "grandchild.pid";
    const harness::ScopedVariable grandchild(L"SORVI_TEST_GRANDCHILD", pidFile.wstring());
    std::optional<harness::ScopedVariable> hang;
    if (c.hang) hang.emplace(L"SORVI_TEST_HANG", L"1");
    std::wstring name;
    // Held in an optional so that the parent's own hold on the block can be ended in the middle of
    // the test, before the last check.
    std::optional<client::ParentBlock> block(harness::MakeBlock(name, 4096));
    client::Request request;
    request.exe = harness::BinDir() + L"block_scribbler.exe";
    request.arguments = {L"check", L"memory=" + name};
    request.block = &*block;
    // Long enough for two starts on a loaded machine: the child waits for
    // its own child before it hangs.
    if (c.hang) request.timeoutMs = 15000;
    const client::Response response = harness::Start(request);
    EXPECT_EQ(response.outcome, c.hang ? client::Outcome::TimedOut : client::Outcome::Finished);
    if (!c.hang) {
      EXPECT_EQ(response.exitCode, 0u);
    }
    // The copy writes this file only after it has opened the block, and moves it into place whole.
    // Without the file the checks below would pass for a process that never held anything.
    ASSERT_TRUE(fs::exists(pidFile)) << "the child's own child did not hold the block in time";
    const auto pid = static_cast<DWORD>(std::stoul(logtest::ReadBytes(pidFile)));
    const win::UniqueHandle process(OpenProcess(SYNCHRONIZE, FALSE, pid));
    // No handle means that the process is gone. A process object can outlive its process while
    // someone keeps a handle to it, so when one opens, a wait of 0 ms tells whether it has ended.
    if (process) {
      EXPECT_EQ(WaitForSingleObject(process.Get(), 0), WAIT_OBJECT_0) << "it still runs";
    }
    // A named mapping lives as long as any handle or view of it. The parent's own must go first,
    // or the open below would succeed because of the test itself.
    block.reset();
    const win::UniqueHandle opened(OpenFileMappingW(FILE_MAP_READ, FALSE, name.c_str()));
    EXPECT_FALSE(opened) << "something still holds the block";
  }
}

}  // namespace
