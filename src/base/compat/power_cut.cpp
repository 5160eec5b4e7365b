// The bytes of each file written since its last flush, as they were then.
#include "power_cut.h"

#include "layer.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// There is one record per open file written since its last flush, holding the file's bytes as they
// were before that first write.
struct Unflushed {
    Unflushed *next;
    OpenHandle *open;
    unsigned char *bytes;
    size_t size;
};

Unflushed *unflushed;
bool modelled;

// Returns the link that holds the record, or the list's null end, so callers can both test it and
// unlink in place.
Unflushed **Find(OpenHandle *open)
{
    Unflushed **at = &unflushed;
    while (*at && (*at)->open != open)
        at = &(*at)->next;
    return at;
}

// The file's bytes now, or nullptr when they cannot be read.
Unflushed *Snapshot(OpenHandle *open)
{
    struct stat status;
    if (fstat(open->descriptor, &status) != 0)
        return nullptr;
    Unflushed *kept = static_cast<Unflushed *>(calloc(1, sizeof(Unflushed)));
    size_t size = static_cast<size_t>(status.st_size);
    // An empty file still gets one byte, so nullptr means only failure. pread leaves the handle's
    // position where it was.
    unsigned char *bytes = static_cast<unsigned char *>(malloc(size ? size : 1));
    if (!kept || !bytes || pread(open->descriptor, bytes, size, 0) != static_cast<ssize_t>(size)) {
        free(kept);
        free(bytes);
        return nullptr;
    }
    *kept = {nullptr, open, bytes, size};
    return kept;
}

}  // namespace

void ModelPowerCuts(bool on)
{
    modelled = on;
    // Turning the model off frees every snapshot.
    while (!on && unflushed) {
        Unflushed *next = unflushed->next;
        free(unflushed->bytes);
        free(unflushed);
        unflushed = next;
    }
}

void KeepUnflushed(OpenHandle *open)
{
    // Only the first write since a flush takes a snapshot, and later writes keep it, so a cut
    // returns the file to its flushed state. A file that cannot be read is not modelled.
    if (!modelled || open->kind != kFileHandle || *Find(open))
        return;
    Unflushed *kept = Snapshot(open);
    if (kept) {
        kept->next = unflushed;
        unflushed = kept;
    }
}

void ForgetUnflushed(OpenHandle *open)
{
    Unflushed **at = Find(open);
    if (!*at)
        return;
    Unflushed *gone = *at;
    *at = gone->next;
    free(gone->bytes);
    free(gone);
}

void CutPower()
{
    for (Unflushed *kept = unflushed; kept; kept = kept->next) {
        int descriptor = kept->open->descriptor;
        // Each file is emptied and given back its kept bytes. If that fails, the process aborts
        // rather than run on with a half-restored file; the records themselves are not freed.
        if (ftruncate(descriptor, 0) != 0 ||
            pwrite(descriptor, kept->bytes, kept->size, 0) != static_cast<ssize_t>(kept->size))
            abort();
    }
}
