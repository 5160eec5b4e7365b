// skinpack installed: every pack the Skins folder's record names, and
// which of its files changed or went missing since it was installed.
#pragma once

#include <string>

// clientFolder nullptr: the client's own, as the dialog finds it. False,
// with the reason, when the record cannot be read or does not read as one;
// no record at all is nothing recorded.
bool RunInstalled(const wchar_t *clientFolder, bool json, std::string *problem);
