// skinpack install: packs installed as the dialog installs them, with no
// window, the outcome of each as a line or as JSON. Exit code 0 when every
// pack installed, 1 when any was refused, failed or was interrupted.
#pragma once

#include "install/install_cause.h"

#include <string>
#include <vector>

struct InstallOptions {
    const wchar_t *clientFolder;  // nullptr: the client's own, from its registry setting
    bool json;
    bool showProgress;            // one line redrawn as the entries go by
};

// Progress shows on a terminal, unless asked to be quiet or to write JSON.
bool ShowsProgress(bool quiet, bool json);
int RunInstall(const std::vector<const wchar_t *> &packs, const InstallOptions &options);
// Sets the installer's Skins folder below the client folder, or, for
// nullptr, the client's own as the dialog finds it; false when too long.
bool ResolveBase(const wchar_t *clientFolder);
// The words of an install's cause of failure, as skinpack prints them.
std::string CauseText(const InstallCause &cause);
// Adds a cause for each folder the last install or uninstall left as it was.
void AddLeftBehind(std::vector<std::string> *causes);
