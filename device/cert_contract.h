#pragma once

#include <windows.h>

#include <array>
#include <cstddef>
#include <span>
#include <string_view>

namespace device {

// What Sorvi and the simulated key agree on about the certificate device
// component: its class and interface IDs, and the slot in the interface's
// table of virtual functions of every method called. Both sides build from
// this one table; neither includes the other.

enum class CertMethod {
  QueryInterface,
  AddRef,
  Release,
  ReadOutput,
  OpenDeviceEx,
  ReadErrorText,
  SetCertPassword,
  CloseDevice,
  QueryDeviceOpen,
  LoadCertificate,
  CreateHello,
  CreateAuth,
  ReadCertField,
};

struct CertMethodSlot {
  CertMethod method;
  std::size_t slot;
  const char* name;
};

// In the order of CertMethod, slots rising.
inline constexpr std::array<CertMethodSlot, 13> kCertMethods{{
    {CertMethod::QueryInterface, 0, "QueryInterface"},
    {CertMethod::AddRef, 1, "AddRef"},
    {CertMethod::Release, 2, "Release"},
    {CertMethod::ReadOutput, 489, "ReadOutput"},
    {CertMethod::OpenDeviceEx, 493, "OpenDeviceEx"},
    {CertMethod::ReadErrorText, 495, "ReadErrorText"},
    {CertMethod::SetCertPassword, 497, "SetCertPassword"},
    {CertMethod::CloseDevice, 499, "CloseDevice"},
    {CertMethod::QueryDeviceOpen, 500, "QueryDeviceOpen"},
    {CertMethod::LoadCertificate, 508, "LoadCertificate"},
    {CertMethod::CreateHello, 521, "CreateHello"},
    {CertMethod::CreateAuth, 523, "CreateAuth"},
    {CertMethod::ReadCertField, 539, "ReadCertField"},
}};

// The values the calls pass and answer, which both sides rely on: what
// LoadCertificate and CreateHello take, the fields ReadCertField reads, and
// the statuses of OpenDeviceEx that mean something.
inline constexpr LONG kCertificateKind = 2;
inline constexpr LONG kCertificateFlags = 0;
inline constexpr LONG kHelloFlags = 0;
inline constexpr LONG kFieldTaxpayerName = 27;
inline constexpr LONG kFieldTaxpayerNumber = 71;
inline constexpr LONG kFieldTaxAuthority = 82;
inline constexpr std::array<LONG, 3> kCertFields{kFieldTaxpayerName, kFieldTaxpayerNumber,
                                                 kFieldTaxAuthority};
inline constexpr LONG kKeyOpened = 0;
inline constexpr LONG kKeyOpenedAlready = -1;
// Sorvi sets the password and opens once more on this status.
inline constexpr LONG kKeyRetry = 87;

// The texts ReadErrorText gives for the causes of a failed open that the
// key names reach the parent unchanged: protocol/messages.h holds them.

// Slots in the whole table, the unnamed ones included.
inline constexpr std::size_t kCertSlotCount = 540;

constexpr const CertMethodSlot& ContractOf(CertMethod method) {
  return kCertMethods[static_cast<std::size_t>(method)];
}
constexpr std::size_t SlotOf(CertMethod method) { return ContractOf(method).slot; }
constexpr const char* NameOf(CertMethod method) { return ContractOf(method).name; }

// The component's own methods, after IUnknown's three.
constexpr std::span<const CertMethodSlot> CertOwnMethods() {
  return std::span(kCertMethods).subspan(static_cast<std::size_t>(CertMethod::Release) + 1);
}

// Unnamed slots between `method` and the method before it in the table.
constexpr std::size_t GapBefore(CertMethod method) {
  const auto index = static_cast<std::size_t>(method);
  return kCertMethods[index].slot - kCertMethods[index - 1].slot - 1;
}

constexpr bool CertTableIsOrdered() {
  for (std::size_t i = 0; i < kCertMethods.size(); ++i) {
    if (static_cast<std::size_t>(kCertMethods[i].method) != i) return false;
    if (i > 0 && kCertMethods[i].slot <= kCertMethods[i - 1].slot) return false;
  }
  return kCertMethods.back().slot < kCertSlotCount;
}
static_assert(CertTableIsOrdered(), "kCertMethods follows CertMethod, its slots rising");

inline constexpr CLSID kCertDeviceClsid = {
    0x3C474273, 0x7F8B, 0x4690, {0x8C, 0x34, 0x85, 0x5C, 0x45, 0x28, 0x65, 0x8D}};
inline constexpr IID kCertDeviceIid = {
    0xB28666A1, 0xEB13, 0x4CE8, {0x9B, 0xCD, 0xC8, 0x3B, 0xE4, 0x0A, 0x1B, 0xDF}};

// A GUID in the registry's form, braces and upper-case digits, NUL-ended.
using GuidText = std::array<wchar_t, 39>;

constexpr GuidText FormatGuid(const GUID& guid) {
  constexpr wchar_t kDigits[] = L"0123456789ABCDEF";
  GuidText text{};
  std::size_t at = 0;
  auto put = [&](unsigned long long value, int digits) {
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) {
      text[at++] = kDigits[(value >> shift) & 0xF];
    }
  };
  text[at++] = L'{';
  put(guid.Data1, 8);
  text[at++] = L'-';
  put(guid.Data2, 4);
  text[at++] = L'-';
  put(guid.Data3, 4);
  text[at++] = L'-';
  for (std::size_t i = 0; i < 8; ++i) {
    if (i == 2) text[at++] = L'-';
    put(guid.Data4[i], 2);
  }
  text[at++] = L'}';
  return text;
}

inline constexpr GuidText kCertDeviceClsidText = FormatGuid(kCertDeviceClsid);

}  // namespace device
