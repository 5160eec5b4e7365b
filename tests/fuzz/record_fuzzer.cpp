// Fuzzes the install record's reader: any bytes read as a record or are
// refused with a flaw on a line the input has. A record that reads renders,
// its text reads back as the same record and renders to the same bytes, each
// pack is found by its name, and putting a copy of a pack in its own place
// changes nothing. Any breach aborts; anything left allocated is a leak.
#include "base/heap_text.h"
#include "install/install_record.h"

#include <stdlib.h>
#include <string.h>

namespace {

bool SameFile(const RecordedFile &left, const RecordedFile &right)
{
    return EqualsExactly(left.name, right.name) && left.size == right.size && left.crc == right.crc &&
           left.writeTime == right.writeTime;
}

bool SamePack(const RecordedPack &left, const RecordedPack &right)
{
    if (left.type != right.type || !EqualsExactly(left.name, right.name) ||
        !EqualsExactly(left.version, right.version) || !EqualsExactly(left.where, right.where) ||
        left.fileCount != right.fileCount)
        return false;
    for (size_t i = 0; i < left.fileCount; ++i) {
        if (!SameFile(left.files[i], right.files[i]))
            return false;
    }
    return true;
}

bool SameRecord(const InstallRecord &left, const InstallRecord &right)
{
    if (left.count != right.count)
        return false;
    for (size_t i = 0; i < left.count; ++i) {
        if (!SamePack(left.packs[i], right.packs[i]))
            return false;
    }
    return true;
}

size_t CountLines(const uint8_t *data, size_t size)
{
    size_t lines = 1;
    for (size_t i = 0; i < size; ++i)
        lines += data[i] == '\n';
    return lines;
}

// The record's text, which must render; freed by the caller.
unsigned char *Rendered(const InstallRecord &record, size_t *size)
{
    unsigned char *bytes = nullptr;
    if (RenderInstallRecord(record, &bytes, size) != kRecordSound)
        abort();
    return bytes;
}

void CheckSameText(const InstallRecord &record, const unsigned char *bytes, size_t size)
{
    size_t againSize = 0;
    unsigned char *again = Rendered(record, &againSize);
    if (againSize != size || memcmp(again, bytes, size) != 0)
        abort();
    ReleaseBytes(again);
}

const wchar_t *NameOf(const RecordedPack &pack)
{
    return pack.type == kRecordedSkin ? pack.where : pack.name;
}

// The first pack, copied into its own place: the record stays as it was.
void CheckReplaced(InstallRecord *record, const unsigned char *bytes, size_t size)
{
    const RecordedPack &first = record->packs[0];
    RecordedPack copy;
    if (!StartRecordedPack(&copy, first.type, first.name, first.version, first.where))
        abort();
    for (size_t i = 0; i < first.fileCount; ++i) {
        const RecordedFile &file = first.files[i];
        if (!AddRecordedFile(&copy, file.name, file.size, file.crc, file.writeTime))
            abort();
    }
    if (!RecordPack(record, &copy))
        abort();
    CheckSameText(*record, bytes, size);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    InstallRecord record;
    RecordProblem problem;
    if (!ParseInstallRecord(data, size, &record, &problem)) {
        if (problem.flaw == kRecordSound || record.count != 0 || problem.line > CountLines(data, size))
            abort();
        return 0;
    }
    size_t renderedSize = 0;
    unsigned char *rendered = Rendered(record, &renderedSize);
    InstallRecord again;
    if (!ParseInstallRecord(rendered, renderedSize, &again, &problem) || !SameRecord(record, again))
        abort();
    CheckSameText(again, rendered, renderedSize);
    for (size_t i = 0; i < record.count; ++i) {
        const RecordedPack &pack = record.packs[i];
        if (FindRecordedPack(record, pack.type, NameOf(pack)) != &record.packs[i])
            abort();
    }
    if (record.count > 0)
        CheckReplaced(&record, rendered, renderedSize);
    ReleaseBytes(rendered);
    ReleaseInstallRecord(&again);
    ReleaseInstallRecord(&record);
    return 0;
}
