// The install run natively, as the dialog runs it: the client's folder
// given through the registry, the package counted and validated as the
// dialog does when it opens, then the Install button. Only the platform's
// calls are the native layer's stand-ins.
#pragma once

#include "install/install_record.h"

#include <string>

enum InstallOutcome { kInstallRefused, kInstallFailed, kInstallSucceeded };

const char *InstallOutcomeName(InstallOutcome outcome);

// wchar_t here is 2 bytes, the C++ library's 4: no std::wstring, no wcslen.
// Installs the package at packagePath (a path the layer resolves, or the
// file it serves from memory) below clientFolder's Skins folder.
// What the dialog read when it opened the package, in UTF-8: the folder
// below Skins the pack goes to (its name as validated, or "Languages"; ""
// when refused) and the manifest's type, name and version.
struct OpenedPack {
    std::string target;
    bool language;
    std::string name;
    std::string version;
};
// opened, when given, receives what the dialog read.
InstallOutcome InstallNatively(const wchar_t *clientFolder, const wchar_t *packagePath,
                               OpenedPack *opened = nullptr);
// Uninstalls the recorded pack (a skin by its folder, a language pack by its
// name) from clientFolder's Skins folder as skinpack uninstall does:
// refused when the record names no such pack.
InstallOutcome UninstallNatively(const wchar_t *clientFolder, RecordedType type, const wchar_t *name);
