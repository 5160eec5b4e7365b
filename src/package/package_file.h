// The file functions through which minizip reads a package: the exact
// UTF-16 path, opened so that others may go on writing or deleting it, and
// read through a small cache, as minizip asks for its headers a byte at a time.
#pragma once

#include <ioapi.h>

void FillPackageFileFunctions(zlib_filefunc64_def *fileFunctions);
