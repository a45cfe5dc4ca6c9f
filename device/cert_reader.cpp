#include "device/cert_reader.h"

#include "device/com_holders.h"
#include "device/device_calls.h"
#include "win/code_page.h"

namespace device {

namespace {

std::wstring ReadField(ICertDevice* device, const win::UniqueBstr& certificate, LONG field) {
  ReadCertField(device, certificate, field);
  return ReadOutput(device);
}

// The authority is the field's first comma-separated piece, cut in the
// system's ANSI code page and made wide again in that same page: the
// thread's may differ (a Chinese system locale, an English user format), and
// its bytes would mean other characters. A comma-free field comes as the
// component gives it.
std::wstring ReadAuthority(ICertDevice* device, const win::UniqueBstr& certificate) {
  const std::wstring field = ReadField(device, certificate, kFieldTaxAuthority);
  const std::string narrow = win::WideToNarrow(field, win::CodePage::SystemAnsi);
  std::vector<std::string> pieces;
  if (SplitByComma(narrow, pieces) == 0) return ReadOutput(device);
  return win::NarrowToWide(pieces.front(), win::CodePage::SystemAnsi);
}

}  // namespace

exchange::DeviceResult ReadCertificateInfo(ICertDevice* device) {
  LoadCertificate(device, kCertificateKind, kCertificateFlags);
  const win::UniqueBstr certificate = ReadOutputBstr(device);
  exchange::DeviceResult info;
  info.nsrmc = ReadField(device, certificate, kFieldTaxpayerName);
  info.nsrsh = ReadField(device, certificate, kFieldTaxpayerNumber);
  info.swjg = ReadAuthority(device, certificate);
  return info;
}

std::size_t SplitByComma(std::string_view text, std::vector<std::string>& pieces) {
  if (text.find(',') == std::string_view::npos) return 0;
  pieces.clear();
  std::size_t start = 0;
  for (std::size_t comma = text.find(','); comma != std::string_view::npos;
       comma = text.find(',', start)) {
    pieces.emplace_back(text.substr(start, comma - start));
    start = comma + 1;
  }
  pieces.emplace_back(text.substr(start));
  return pieces.size();
}

}  // namespace device
