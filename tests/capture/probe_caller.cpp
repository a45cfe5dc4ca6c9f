// A caller of the component of the tests' own, not Sorvi, that prints what
// it got, so that a run through the capture can be held against one
// without it. Each mode is one way a caller may use the component:
//   (none)     the simulated key's probe slot with five integers, which
//              the key's journal shows as they arrived
//   secrets    with a secret on its own command line (any argument): the
//              password as a plain wide string, not a BSTR, the key's
//              error text, then CreateHello and ReadOutput twice, the
//              second time into a variable that holds no BSTR
//   aggregate  a creation with an outer unknown
//   raise      ReadOutput, where the test component raises an exception:
//              the process ends with its code, as printed by the last
//              handler
// Prints one line per call: its HRESULT, and what it handed back.
#include <windows.h>
#include <objbase.h>

#include <cstdio>
#include <cwchar>
#include <string>

#include "device/cert_contract.h"
#include "sim/simulated_key.h"

namespace {

using Release = ULONG(STDMETHODCALLTYPE*)(void*);
using TextOut = HRESULT(STDMETHODCALLTYPE*)(void*, BSTR*);
using TextIn = HRESULT(STDMETHODCALLTYPE*)(void*, BSTR);
using LongIn = HRESULT(STDMETHODCALLTYPE*)(void*, LONG);

template <typename Method>
Method At(void* object, device::CertMethod method) {
  void* const* table = *static_cast<void* const* const*>(object);
  return reinterpret_cast<Method>(table[device::SlotOf(method)]);
}

void Said(const char* what, HRESULT hr) {
  std::printf("%s 0x%08lX\n", what, static_cast<unsigned long>(hr));
}

// A text as its UTF-16 units, which no console or code page changes.
void SaidText(const char* what, HRESULT hr, BSTR text) {
  std::printf("%s 0x%08lX", what, static_cast<unsigned long>(hr));
  for (UINT i = 0; text != nullptr && i < SysStringLen(text); ++i) {
    std::printf(" %04X", static_cast<unsigned>(text[i]));
  }
  std::printf("\n");
}

HRESULT Create(IUnknown* outer, REFIID iid, void** object) {
  return CoCreateInstance(device::kCertDeviceClsid, outer, CLSCTX_INPROC_SERVER, iid, object);
}

int Probe(void* object) {
  using Probe = HRESULT(STDMETHODCALLTYPE*)(void*, LONG, LONG, LONG, LONG, LONG);
  void* const* table = *static_cast<void* const* const*>(object);
  const HRESULT hr = reinterpret_cast<Probe>(table[sim::kProbeSlot])(object, 11, -22, 33,
                                                                     0x7FFFFFFF, -0x7FFFFFFF - 1);
  Said("probe", hr);
  return hr == S_OK ? 0 : 1;
}

// What stands before a plain wide string is no length: zero here, so that a
// reader of the length prefix would take it for an empty text.
struct PlainText {
  UINT before;
  wchar_t text[16];
};
const PlainText kPlainPassword{0, L"S3cret!pw"};

int Secrets(void* object) {
  Said("SetCertPassword", At<TextIn>(object, device::CertMethod::SetCertPassword)(
                              object, const_cast<BSTR>(kPlainPassword.text)));
  BSTR text = nullptr;
  SaidText("ReadErrorText", At<TextOut>(object, device::CertMethod::ReadErrorText)(object, &text),
           text);
  SysFreeString(text);
  Said("CreateHello", At<LongIn>(object, device::CertMethod::CreateHello)(object, 0));
  text = nullptr;
  SaidText("ReadOutput", At<TextOut>(object, device::CertMethod::ReadOutput)(object, &text), text);
  SysFreeString(text);
  // Left as it was by a call that fails: never read, never freed.
  BSTR nothing = reinterpret_cast<BSTR>(0x10);
  const HRESULT hr = At<TextOut>(object, device::CertMethod::ReadOutput)(object, &nothing);
  std::printf("ReadOutput 0x%08lX %s\n", static_cast<unsigned long>(hr),
              nothing == reinterpret_cast<BSTR>(0x10) ? "left as it was" : "changed");
  return 0;
}

// An outer unknown that takes no part: the test makes the object and
// releases it.
struct Outer {
  const void* const* table;
};
HRESULT STDMETHODCALLTYPE OuterQueryInterface(Outer*, REFIID, void** out) {
  *out = nullptr;
  return E_NOINTERFACE;
}
ULONG STDMETHODCALLTYPE OuterCount(Outer*) { return 1; }
const void* const kOuterTable[] = {
    reinterpret_cast<const void*>(&OuterQueryInterface),
    reinterpret_cast<const void*>(&OuterCount),
    reinterpret_cast<const void*>(&OuterCount),
};

int Aggregate() {
  Outer outer{kOuterTable};
  void* inner = nullptr;
  const HRESULT hr = Create(reinterpret_cast<IUnknown*>(&outer), IID_IUnknown, &inner);
  Said("aggregated", hr);
  if (inner != nullptr) static_cast<IUnknown*>(inner)->Release();
  return 0;
}

// The last handler: the exception as it arrived, then the process ends with
// its code, as it would end unhandled.
LONG WINAPI LastHandler(EXCEPTION_POINTERS* exception) {
  const EXCEPTION_RECORD& record = *exception->ExceptionRecord;
  std::printf("exception 0x%08lX flags %lu", record.ExceptionCode, record.ExceptionFlags);
  for (DWORD i = 0; i < record.NumberParameters; ++i) {
    std::printf(" 0x%llX", static_cast<unsigned long long>(record.ExceptionInformation[i]));
  }
  std::printf("\n");
  std::fflush(stdout);
  TerminateProcess(GetCurrentProcess(), record.ExceptionCode);
  return EXCEPTION_CONTINUE_SEARCH;
}

int Raise(void* object) {
  SetUnhandledExceptionFilter(&LastHandler);
  BSTR text = nullptr;
  SaidText("ReadOutput", At<TextOut>(object, device::CertMethod::ReadOutput)(object, &text), text);
  return 1;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const std::wstring mode = argc > 1 ? argv[1] : L"";
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
  CoInitialize(nullptr);
  int code = 0;
  if (mode == L"aggregate") {
    code = Aggregate();
  } else {
    void* object = nullptr;
    const HRESULT hr = Create(nullptr, device::kCertDeviceIid, &object);
    if (FAILED(hr)) {
      Said("create", hr);
      code = 1;
    } else {
      code = mode == L"secrets" ? Secrets(object)
             : mode == L"raise" ? Raise(object)
                                : Probe(object);
      At<Release>(object, device::CertMethod::Release)(object);
    }
  }
  CoUninitialize();
  std::fflush(stdout);
  return code;
}
