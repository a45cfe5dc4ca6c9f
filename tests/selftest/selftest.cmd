@echo off
rem Sorvi's self-test on one Windows PC. Unpack the self-test archive into a
rem folder of its own and run selftest.cmd from an elevated prompt there.
rem
rem It registers the simulated key for @ARCH@ programs, runs the end-to-end
rem tests against the Sorvi.exe beside it, writes their JUnit XML into
rem results\, unregisters the key and so leaves the registry as it found it,
rem also when a test fails. A registration of the component by anything else
rem (a real driver) is never changed: then it refuses before doing anything.
rem
rem Exit codes: 0 every test passed, 1 a test failed, 2 a step could not be
rem done, 3 the component's class is registered by something else.
setlocal
set "here=%~dp0"
set "dll=%here%@SIMKEY@"
set "results=%here%results"
set "programs=@PROGRAMS@"
set "clsid={3C474273-7F8B-4690-8C34-855C4528658D}"
set "simkey_name=Sorvi simulated certificate key"

rem The view of the registry and the regsvr32 of this pack's bitness; a
rem 32-bit prompt on 64-bit Windows reaches the 64-bit one as Sysnative.
set "regsvr32=%SystemRoot%\System32\regsvr32.exe"
if /i "@ARCH@"=="x64" goto view64
set "view=/reg:32"
if exist "%SystemRoot%\SysWOW64\regsvr32.exe" set "regsvr32=%SystemRoot%\SysWOW64\regsvr32.exe"
goto view_known
:view64
set "view=/reg:64"
if not exist "%SystemRoot%\SysWOW64\" goto not_64_bit
if exist "%SystemRoot%\Sysnative\regsvr32.exe" set "regsvr32=%SystemRoot%\Sysnative\regsvr32.exe"
:view_known
set "class=HKCR\CLSID\%clsid%"
echo Sorvi self-test, @ARCH@, in %here%

rem What is registered for the class now, as COM of this bitness sees it.
set "registered="
reg query "%class%" %view% >nul 2>&1
if not errorlevel 1 set "registered=1"
set "name="
set "server="
for /f "tokens=2,*" %%a in ('reg query "%class%" /ve %view% 2^>nul ^| find "REG_"') do set "name=%%b"
for /f "tokens=2,*" %%a in ('reg query "%class%\InprocServer32" /ve %view% 2^>nul ^| find "REG_"') do set "server=%%b"

set "ours=0"
if not defined registered goto register
if not "%name%"=="%simkey_name%" goto refuse
if /i not "%server%"=="%dll%" goto refuse
echo The simulated key of this folder is registered already, from a run that did
echo not finish: it is used and left registered, as it was found.
goto run

:register
"%regsvr32%" /s "%dll%"
if errorlevel 1 goto cannot_register
set "ours=1"

:run
if not exist "%results%\" mkdir "%results%"
del /q "%results%\*.xml" >nul 2>&1
for %%p in (%programs%) do call :run_one %%p

if "%ours%"=="0" goto tally
"%regsvr32%" /s /u "%dll%"
reg query "%class%" %view% >nul 2>&1
if not errorlevel 1 goto still_registered

:tally
echo Results: %results%
"%here%selftest-tally.exe" "%results%" %programs%
if errorlevel 1 exit /b 1
exit /b 0

:run_one
echo == %1
set "only="
rem This one needs a probe DLL that only the build tree holds.
if "%1"=="device_e2e_tests" set "only=--gtest_filter=-DllSearch.WorkingFolderIsLeftOut"
"%here%%1.exe" --gtest_output=xml:"%results%\%1.xml" %only%
exit /b 0

:refuse
echo Refused: the component's class %clsid% is registered for @ARCH@ programs
echo by something other than this folder's simulated key:
echo     name:   %name%
echo     server: %server%
echo That is a real driver or another copy of the key: selftest.cmd changes no
echo registration of it. Run it on a PC without the key's driver, or unregister
echo the other copy of the simulated key first.
exit /b 3

:not_64_bit
echo This is the self-test of the 64-bit Sorvi.exe: it needs 64-bit Windows.
exit /b 2

:cannot_register
echo Could not register %dll%:
echo run selftest.cmd from an elevated prompt (Run as administrator).
exit /b 2

:still_registered
echo The simulated key is still registered after regsvr32 /u: remove it with
echo     "%regsvr32%" /u "%dll%"
exit /b 2
