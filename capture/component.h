#pragma once

#include <windows.h>

// The capture component as COM sees it: its class object, which makes the
// real component's object and wraps it, and the unload test.
namespace capture {

// For the capture's class; also for the component's own, should COM pass
// that one on through the TreatAs.
HRESULT GetClassObject(REFCLSID clsid, REFIID iid, void** object) noexcept;

// Writes the end line; S_OK when no wrapper and no lock is left and every
// real component's DLL may go too (they are freed then).
HRESULT CanUnloadNow() noexcept;

}  // namespace capture
