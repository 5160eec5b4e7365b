// Writing a validated package's files into its skin folder or into the
// shared Languages folder, flattened to their base names.
#pragma once

#include <windows.h>

enum ExtractResult {
    kExtractFailed = 0,
    kExtracted = 1,
    kExtractStopped = 2,  // asked to stop while another install held the folder: nothing was written
};

int ExtractPackage(HWND dialog);
