@echo off
rem Quillet sample disk 1: the environment package.
rem The install batch starts it as  A:\setup <source> <destination>.
if "%2"=="" goto usage
echo Installing the environment on %2:\EMTEX
copy %1:\unzip.exe %2:\emtex\bin > nul
copy %1:\ask.exe %2:\emtex\bin > nul
echo @echo off> %2:\emtex\set_tex.bat
echo rem Sets up the environment for Quillet TeX.>> %2:\emtex\set_tex.bat
echo set EMTEXDIR=%2:\EMTEX>> %2:\emtex\set_tex.bat
echo path %%PATH%%;%2:\EMTEX\BIN>> %2:\emtex\set_tex.bat
echo Run %2:\EMTEX\SET_TEX.BAT before you install a later disk.
%2:
cd %2:\emtex
qlsetup %1 %2
:usage
echo usage: setup source destination
