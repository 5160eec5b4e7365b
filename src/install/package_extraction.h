// Writing a validated package's files into its skin folder or into the
// shared Languages folder, flattened to their base names, below installBase.
// Progress goes to the install's observer; a failure's cause is kept (see
// install_cause.h).
#pragma once

#include "install/install_plan.h"

enum ExtractResult {
    kExtractFailed = 0,
    kExtracted = 1,
    kExtractStopped = 2,  // the observer asked to stop: nothing of the pack was put in place
};

int ExtractPackage();

// How many files the last install that landed put in place.
unsigned FilesOfLastInstall();

// The user's files the last install that landed kept: beside the pack's
// file of their name, or in place (keptAs their own name) when the old
// version had written them and the user changed them since.
const KeptFiles &KeptByLastInstall();
