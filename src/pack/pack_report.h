// How skinpack prints what it found: plain text, or one JSON object.
#pragma once

#include "pack/pack_check.h"

#include <windows.h>

#include <string>
#include <vector>

void PrintFindings(const PackCheck &check);
void PrintCheck(const PackCheck &check);
// The check as one JSON object, led by the pack's path as given unless
// that is empty.
std::string CheckAsJson(const PackCheck &check, const std::string &pack);
void PrintFileList(const PackCheck &check);
// {"verdict": ..., "files": [...]}: what list prints, for scripts.
std::string FileListAsJson(const PackCheck &check);
// A pack that could not be checked at all, as an object of check's array.
std::string ProblemAsJson(const std::string &problem, const std::string &pack);

// Writes UTF-8 text to standard output or standard error as it stands.
void WriteOut(const std::string &text);
void WriteError(const std::string &text);

// A pack's outcome line, its causes after it (": " the first, "; " the rest).
void WriteOutcomeLine(const std::string &line, const std::vector<std::string> &causes);

// One object as it stands, or several as an array.
void WriteJsonObjects(const std::vector<std::string> &objects, bool several);

// A JSON string of UTF-8 text, quoted and escaped.
std::string JsonString(const std::string &text);
// A JSON array of such strings.
std::string JsonList(const std::vector<std::string> &texts);

// The system's own words for an error, without the line end.
std::string SystemErrorText(DWORD error);

// UTF-16 to UTF-8, with unpaired surrogates replaced.
std::string ToUtf8(const wchar_t *text);

// A path as this system writes it: the installer joins with '\\', which
// natively is no separator, and ends the Languages folder with one.
std::string DisplayedPath(const wchar_t *path);
