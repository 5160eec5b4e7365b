// minizip's wide-path file functions in native builds: the UTF-16 path goes
// through minizip's stdio file functions as UTF-8.
#pragma once

#include <ioapi.h>

void fill_win32_filefunc64W(zlib_filefunc64_def *fileFunctions);
