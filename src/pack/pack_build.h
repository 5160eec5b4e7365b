// skinpack build: a pack from a folder, checked as skinpack check checks it.
#pragma once

// Packs every file of folder (names starting with '.', and .sks files, left
// out), its one manifest first, into output, whose name must end in .sks:
// with no output, the folder's own name + ".sks" in the current folder. Returns the exit code: 0 when the
// pack was built and installs, 1 when there is no single manifest or the
// pack would not install (it is then removed), 2 when the command could not
// run. clientFolder is the folder path lengths are judged against.
int RunBuildCommand(const wchar_t *folder, const wchar_t *output, const wchar_t *clientFolder);
// Builds the pack beside the folder, named after it ("skins/Night" gives
// "skins/Night.sks"), as dropping the folder onto skinpack.exe does.
int RunBuildBesideFolder(const wchar_t *folder, const wchar_t *clientFolder);
