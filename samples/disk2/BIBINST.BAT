@echo off
rem Quillet sample disk 2: BibTeX styles, the extras only when wanted.
if not exist %2:\emtex\bibinput\nul md %2:\emtex\bibinput
copy %1:\bibtex\*.bst %2:\emtex\bibinput
ask Install the extra styles too (y/n)? 
if errorlevel 1 copy %1:\bibtex\extra\*.bst %2:\emtex\bibinput
%2:
cd %2:\emtex
qlsetup %1 %2
