// The program's DLL search, kept out of its own folder and the current folder.
#pragma once

// Restricts every later DLL load to the system folder (SetDefaultDllDirectories where the
// system has it) and takes the current folder out of the search in any case. Called first
// thing, before anything can load a DLL by name. True when the search is the system folder only.
bool RestrictDllSearchToSystemFolder();
