@echo off
rem Sorvi's self-test on one Windows PC. Unpack the self-test archive into a
rem folder of its own and run selftest.cmd from an elevated prompt there.
rem
rem selftest-run.exe beside it does the work: it registers the simulated key
rem for @ARCH@ programs, runs the end-to-end tests against the Sorvi.exe
rem beside it, unregisters the key and so leaves the registry as it found it,
rem also when a test fails. A registration of the component by anything else
rem (a real driver) is never changed: then it refuses before doing anything.
rem Their JUnit XML and selftest.xml, the verdict's, go to results\ here, or
rem to the temporary folder when this one cannot hold them or is a link; it
rem says where, and each change to the machine as it makes it. Written to a
rem file or a pipe, its lines are UTF-8 after a byte-order mark.
rem
rem This script only starts it. What the registry holds and the folder's path
rem never pass through cmd, which would take & | < > ^ % ! ( ) in them as its
rem own: the path is used once, quoted, with delayed expansion off.
rem
rem Exit codes: 0 every test passed, 1 a test failed, 2 a step could not be
rem done, 3 the component's class is registered by something else.
setlocal EnableExtensions DisableDelayedExpansion
if /i not "@ARCH@"=="x64" goto start
if not exist "%SystemRoot%\SysWOW64\" goto not_64_bit
:start
"%~dp0selftest-run.exe" @SIMKEY@ @PROGRAMS@
if errorlevel 4 goto not_finished
if not errorlevel 0 goto not_finished
exit /b %errorlevel%

:not_64_bit
echo This is the self-test of the 64-bit Sorvi.exe: it needs 64-bit Windows.
set "why=the self-test of the 64-bit Sorvi.exe needs 64-bit Windows"
goto not_done

:not_finished
echo selftest-run.exe could not be started or did not finish (exit code %errorlevel%).
echo If it was stopped, the simulated key may still be registered: the @ARCH@
echo regsvr32 /u @SIMKEY@ removes it.
set "why=selftest-run.exe could not be started or did not finish"
goto not_done

rem The one summary the program could not write itself: fixed text only. It
rem is written into a folder made for it alone, and moved into place: that
rem replaces a link standing at selftest.xml instead of following it. Into a
rem results\ that is a link or a junction (attribute l) nothing is written,
rem nor over a folder named selftest.xml.
:not_done
set "attributes=-"
for %%I in ("%~dp0results") do set "attributes=-%%~aI"
if not "%attributes%"=="%attributes:l=%" goto results_link
if not exist "%~dp0results\" mkdir "%~dp0results"
set "attributes=-"
for %%I in ("%~dp0results\selftest.xml") do set "attributes=-%%~aI"
if not "%attributes%"=="%attributes:d=%" goto no_summary
mkdir "%~dp0results\selftest.new"
if errorlevel 1 goto no_summary
> "%~dp0results\selftest.new\selftest.xml" echo ^<?xml version="1.0" encoding="UTF-8"?^>
>> "%~dp0results\selftest.new\selftest.xml" echo ^<testsuites name="Sorvi self-test @ARCH@" tests="1" failures="0" errors="1" skipped="0"^>
>> "%~dp0results\selftest.new\selftest.xml" echo   ^<testsuite name="Sorvi self-test @ARCH@" tests="1" failures="0" errors="1" skipped="0"^>
>> "%~dp0results\selftest.new\selftest.xml" echo     ^<testcase name="selftest" classname="Sorvi self-test @ARCH@"^>
>> "%~dp0results\selftest.new\selftest.xml" echo       ^<error message="%why%"/^>
>> "%~dp0results\selftest.new\selftest.xml" echo     ^</testcase^>
>> "%~dp0results\selftest.new\selftest.xml" echo   ^</testsuite^>
>> "%~dp0results\selftest.new\selftest.xml" echo ^</testsuites^>
move /y "%~dp0results\selftest.new\selftest.xml" "%~dp0results\selftest.xml" >nul
rd "%~dp0results\selftest.new"
echo Summary: results\selftest.xml
exit /b 2

:results_link
echo results\ here is a link or a junction, which the self-test does not follow: no summary written.
exit /b 2

:no_summary
echo No summary written: results\selftest.xml or results\selftest.new stands in the way.
exit /b 2
