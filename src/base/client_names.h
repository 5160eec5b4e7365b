// The names by which the installer finds the client: its main window's
// class and its per-user skin list, shared by the dialog and skinpack.
#pragma once

const wchar_t kClientWindowClass[] = L"HalcyraMainWnd";
const wchar_t kSkinListKey[] = L"Software\\Veltrane\\Veltrane\\Skins";
