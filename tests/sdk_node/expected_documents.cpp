// What sdk/node's tests expect of each request that Sorvi answers, built
// from the simulated key's facts as the C++ tests build them, written as
// UTF-8 JSON to the file its one argument names: {"bin": the folder of
// Sorvi.exe and the DLL, "password": the simulated key's, "codePage": the
// user's ANSI code page, "answered": [{"name", "request" (as the module
// takes it), "encodable" (whether the code page holds the auth input),
// "suc", "members", "document"}], "concurrent": [{"authInput", "auth"}]}.
#include <windows.h>

#include <json/json.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "tests/device/sim_run.h"
#include "tests/support/harness.h"
#include "win/code_page.h"

namespace {

struct Case {
  const char* name;
  std::wstring command;
  std::optional<std::wstring> password;
  std::optional<std::wstring> input;
  bool suc;
  std::map<std::string, std::string> members;  // of the document, UTF-8
  unsigned blockSize = 0;
  bool allowEmptyAuthInput = false;
};

// A request that Sorvi answers with the members of the key's data.
Case Answered(const char* name, std::wstring command, std::optional<std::wstring> password,
              std::map<std::string, std::string> members) {
  return {name, std::move(command), std::move(password), std::nullopt, true, std::move(members)};
}

// An auth of `input`, which the key signs.
Case Signed(const char* name, const std::wstring& input, unsigned blockSize = 0,
            bool allowEmptyAuthInput = false) {
  return {name,
          L"auth",
          harness::KeyPassword(),
          input,
          true,
          {{"auth", simrun::SimSignature(input)}},
          blockSize,
          allowEmptyAuthInput};
}

Json::Value Row(const Case& c) {
  Json::Value request;
  request["command"] = win::ToUtf8(c.command);
  if (c.password) request["password"] = win::ToUtf8(*c.password);
  if (c.input) request["authInput"] = win::ToUtf8(*c.input);
  if (c.blockSize != 0) request["blockSize"] = c.blockSize;
  if (c.allowEmptyAuthInput) request["allowEmptyAuthInput"] = true;
  Json::Value row;
  row["name"] = c.name;
  row["request"] = request;
  row["encodable"] =
      !c.input || win::WideToNarrowExact(*c.input, win::UserAnsiCodePage()).has_value();
  row["suc"] = c.suc;
  row["members"] = Json::objectValue;
  for (const auto& [key, value] : c.members) row["members"][key] = value;
  row["document"] =
      c.suc ? simrun::SuccessText(c.members) : simrun::FailureText(c.members.at("msg"));
  return row;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) {
    std::fputs("usage: sdk_node_expected OUTPUT_FILE\n", stderr);
    return 2;
  }
  const std::map<std::string, std::string> taxpayer = {
      {"nsrmc", simrun::kName}, {"nsrsh", simrun::kNumber}, {"swjg", simrun::kAuthority}};
  std::map<std::string, std::string> hello = taxpayer;
  hello["hello"] = simrun::kToken;
  // Blanks, quotes and backslashes, which no command line may change.
  const std::wstring quoted = L"data \"to\" sign \\\" end\\";
  const std::wstring chinese = L"\u53d1\u7968 7";
  const std::wstring large(200000, L'x');
  const Case cases[] = {
      Answered("check", L"check", std::nullopt, taxpayer),
      Answered("valid", L"valid", harness::KeyPassword(), taxpayer),
      Answered("hello", L"hello", harness::KeyPassword(), hello),
      Signed("auth", quoted),
      Signed("auth_chinese_input", chinese),
      // Past the 128 KiB that koffi keeps for one asynchronous call's data.
      Signed("auth_large_input", large, 262144),
      Signed("auth_empty_input_allowed", L"", 0, true),
      // The key's own text for a refused password.
      {"valid_wrong_password", L"valid", L"000000", std::nullopt, false, {{"msg", "证书密码错误"}}},
  };
  Json::Value root;
  root["bin"] = win::ToUtf8(harness::BinDir());
  root["password"] = win::ToUtf8(harness::KeyPassword());
  root["codePage"] = static_cast<unsigned>(win::UserAnsiCodePage());
  root["answered"] = Json::arrayValue;
  for (const Case& c : cases) root["answered"].append(Row(c));
  root["concurrent"] = Json::arrayValue;
  for (int i = 1; i <= 8; ++i) {
    const std::wstring input = L"request " + std::to_wstring(i) + L" of 8";
    Json::Value row;
    row["authInput"] = win::ToUtf8(input);
    row["auth"] = simrun::SimSignature(input);
    root["concurrent"].append(row);
  }
  Json::StreamWriterBuilder writer;
  writer["indentation"] = "";
  writer["emitUTF8"] = true;
  std::ofstream out(std::filesystem::path(argv[1]), std::ios::binary);
  out << Json::writeString(writer, root);
  return out.good() ? 0 : 1;
}
