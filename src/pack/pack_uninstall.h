// skinpack uninstall: recorded packs removed, all or nothing each, with
// everything of the user's kept, one line or JSON object each. Exit code 0
// when every pack was uninstalled, 1 when any was not installed, refused
// or failed, 2 when the Skins folder cannot be named.
#pragma once

#include <vector>

// clientFolder nullptr: the client's own, as the dialog finds it.
int RunUninstall(const std::vector<const wchar_t *> &names, const wchar_t *clientFolder, bool json);
