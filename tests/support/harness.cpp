#include "tests/support/harness.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>

namespace harness {

std::wstring BinDir() { return client::ProgramDirectory(); }

std::wstring SorviExe() { return BinDir() + L"Sorvi.exe"; }

std::string Hex(std::string_view bytes) {
  std::string out;
  char pair[4];
  for (const unsigned char c : bytes) {
    std::snprintf(pair, sizeof pair, "%02X", c);
    if (!out.empty()) out += ' ';
    out += pair;
  }
  return out;
}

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

client::Response Start(const client::Request& request) {
  client::Response response;
  for (int attempt = 0; attempt < 5; ++attempt) {
    response = client::Run(request);
    if (response.outcome != client::Outcome::StartFailed) break;
    Sleep(200);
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
  const auto bytes = block.Bytes();
  run.region.assign(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  return run;
}

client::ParentBlock MakeBlock(std::wstring& name, std::size_t size, client::BlockAccess access,
                              char fill) {
  name = client::UniqueBlockName();
  client::ParentBlock block = client::ParentBlock::Create(name, size, access);
  std::fill(block.Bytes().begin(), block.Bytes().end(), static_cast<unsigned char>(fill));
  return block;
}

bool HoldsOnly(const std::string& region, const std::string& blockText) {
  if (region.compare(0, blockText.size(), blockText) != 0) return false;
  return std::all_of(region.begin() + static_cast<std::ptrdiff_t>(
                                          std::min(blockText.size(), region.size())),
                     region.end(), [](char c) { return c == 0; });
}

}  // namespace harness
