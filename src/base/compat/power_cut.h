// Power cuts, modelled for the native sweep: what a process wrote to a file
// it still holds open, since that file's last flush, is lost when the power
// goes, as a disk's cache loses it. A file the process has closed counts as
// on the disk: the model aims at the journal, which an install holds open
// from its first record to its last, and flushes where it has to.
#pragma once

struct OpenHandle;

// Off by default; a driver turns it on in the process it will cut.
void ModelPowerCuts(bool on);
// Every file still open as it was at its last flush.
void CutPower();

// The layer's own: before a write or a cut of the file, after its flush or close.
void KeepUnflushed(OpenHandle *open);
void ForgetUnflushed(OpenHandle *open);
