@echo off
rem Quillet sample disk 2: graphics macros, unpacked by the script itself.
echo Installing the graphics macros on %2:
%2:
cd \
unzip -o -C %1:\graphics.zip
if errorlevel 1 goto failed
echo Graphics macros installed.
goto next
:failed
echo The graphics archive could not be unpacked.
:next
cd \emtex
qlsetup %1 %2
