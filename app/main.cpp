/*
 * Windows entry point; it returns no value because its one call never returns.
 */
#include <windows.h>

#include "app/run.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) { app::RunRequestAndTerminate(); }
