// What the dialog shows of a pack, composed from the metadata in the
// program state into 260-unit buffers and cut to fit them.
#pragma once

#include <windows.h>

const wchar_t *PackTitle();
// False when the pack has no name: the name line keeps "Unknown Skin" and the
// caption stays the title.
bool ComposeNameLine(wchar_t (&nameLine)[MAX_PATH], wchar_t (&caption)[MAX_PATH]);
// False when neither author nor updater is known: "Unknown Author" stays.
bool ComposeAuthorLine(wchar_t (&line)[MAX_PATH]);
