// A DLL that does nothing: the simulated key tries to load it by bare name
// to show which folders the process's DLL search takes in.
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
