// The status lines the installer dialog shows, as a user reads them, for
// the tests that drive it.
#pragma once

constexpr wchar_t kSuccess[] = L"Skin successfully installed.";
constexpr wchar_t kLanguageSuccess[] = L"Language successfully installed.";
constexpr wchar_t kFailure[] = L"An error occurred extracting the skin.  Please try again.";
constexpr wchar_t kWaiting[] = L"Waiting for another install to finish...";
constexpr wchar_t kRefusal[] = L"Please verify the skin is a valid Veltrane Skin and try again.";
