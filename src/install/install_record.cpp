// The install record: its text, read and written, and what it says of the
// files on disk. Reading is in two steps: the lines into a record, by their
// syntax alone, then the record held to the rules that rendering holds it
// to too, so whatever reads back is what was written.
#include "install/install_record.h"

#include "base/heap_text.h"
#include "install/install_cause.h"
#include "install/install_observer.h"
#include "install/install_plan.h"
#include "install/path_rules.h"

#include <zlib.h>

// Reads, checks, writes and edits the install record, a text file in the Skins folder that lists
// each installed pack and, for each of its files, the size, CRC-32 and last-write time. Parsing
// first runs TakeLines, which builds an InstallRecord line by line from syntax alone, and then
// CheckRecord. RenderInstallRecord runs the same CheckRecord before it emits a byte, so it only
// renders records that reading accepts. RecordPack and ForgetRecordedPack edit a record in memory,
// and WriteRecordBytes puts rendered bytes into a file it creates new. CheckRecordedFile compares
// one recorded file with the disk and reads the file's CRC only when its size and write time
// cannot decide.
const wchar_t kRecordName[] = L"~installed.record";

namespace {

const char kHeader[] = "Veltrane skin installer record 1";
const char kEndLine[] = "end";
// Bytes per line, not counting its LF or CRLF. The longest line rendering can produce, a pack line
// of three 259-unit texts at up to 3 bytes a unit, stays well under this.
const size_t kLongestLine = 4096;
// 64 MiB. It is checked on the file size before allocating, and again on rendered output.
const size_t kLargestRecord = 64u << 20;
const size_t kMostPacks = 4096;
// Per pack. The limit is enforced while parsing, by CheckRecord, and so also before rendering.
const size_t kMostFiles = 1u << 20;
// A pack line is "pack", type, name, version and folder, and a file line is "file", size, CRC,
// time and name. Both have exactly this many fields.
const size_t kMostFields = 5;
const wchar_t kLanguagesFolder[] = L"Languages";
// Used both as the CRC read size and as the largest single WriteFile call.
const DWORD kReadChunk = 64 * 1024;

// ---- Texts ----------------------------------------------------------------

bool IsHighSurrogate(wchar_t unit)
{
    // The first unit of a UTF-16 pair. A valid text always follows it with a low surrogate.
    return unit >= 0xD800 && unit <= 0xDBFF;
}

bool IsLowSurrogate(wchar_t unit)
{
    // The second unit of a UTF-16 pair. A valid text never has one standing alone.
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

// What a line can hold and read back: whole UTF-16, no control
// characters (a tab or a line end would cut it), and it fits MAX_PATH.
bool IsRecordableText(const wchar_t *text)
{
    // The count of units ends at 259 at most (length < MAX_PATH), which leaves room for the
    // terminator in a MAX_PATH buffer.
    size_t length = 0;
    for (; text[length]; ++length) {
        wchar_t unit = text[length];
        if (unit < 0x20 || IsLowSurrogate(unit))
            return false;
        // The pre-increment skips past the low half. A high surrogate at the very end meets the
        // terminator, which is not a low surrogate, so the text is rejected.
        if (IsHighSurrogate(unit) && !IsLowSurrogate(text[++length]))
            return false;
    }
    return length < MAX_PATH;
}

// Safe names joined by '\' alone, so that one name has one spelling.
bool IsRecordableName(const wchar_t *name)
{
    // A '/' is refused, so that "a/b" and "a\b" cannot both name one file in the record.
    for (const wchar_t *unit = name; *unit; ++unit) {
        if (*unit == L'/')
            return false;
    }
    return IsSafeFolderName(name);
}

// The bytes of a sequence that a lead byte starts, and its bits; 0 for a
// byte no sequence starts with.
size_t SequenceLength(unsigned char lead, uint32_t *bits)
{
    if (lead < 0x80) {
        *bits = lead;
        return 1;
    }
    // 0xC0 and 0xC1 are left out: they could only start overlong 2-byte forms. 0xF5 and above are
    // left out because they would exceed U+10FFFF.
    if (lead >= 0xC2 && lead <= 0xDF) {
        *bits = lead & 0x1Fu;
        return 2;
    }
    if (lead >= 0xE0 && lead <= 0xEF) {
        *bits = lead & 0x0Fu;
        return 3;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        *bits = lead & 0x07u;
        return 4;
    }
    return 0;
}

// One code point at bytes; 0 for a sequence that is not well-formed UTF-8
// (overlong, a surrogate, past U+10FFFF, cut short).
size_t TakeCodePoint(const unsigned char *bytes, size_t size, uint32_t *point)
{
    // The smallest code point each length may carry. For example, E0 80 80 decodes to 0, which is
    // below 0x800, so it is rejected as overlong.
    static const uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
    // *point gets the lead byte's bits even on failure. Callers look at it only when the returned
    // length is nonzero.
    size_t length = SequenceLength(bytes[0], point);
    if (length == 0 || size < length)
        return 0;
    for (size_t i = 1; i < length; ++i) {
        if ((bytes[i] & 0xC0) != 0x80)
            return 0;
        *point = (*point << 6) | (bytes[i] & 0x3Fu);
    }
    // For example, F4 90 80 80 decodes to 0x110000, which is past U+10FFFF. ED A0 80 decodes to
    // 0xD800, a surrogate. Both return 0.
    if (*point < kLeast[length] || *point > 0x10FFFF || (*point >= 0xD800 && *point <= 0xDFFF))
        return 0;
    return length;
}

// Well-formed UTF-8 without NUL, of fewer than MAX_PATH units, into text.
bool DecodeText(const unsigned char *bytes, size_t size, wchar_t (&text)[MAX_PATH])
{
    size_t units = 0;
    for (size_t at = 0; at < size;) {
        uint32_t point = 0;
        size_t length = TakeCodePoint(bytes + at, size - at, &point);
        // Code points above the BMP take two UTF-16 units, so the length check counts both.
        size_t needed = point >= 0x10000 ? 2 : 1;
        // A NUL would end the text early: the rest would go unseen.
        if (length == 0 || point == 0 || units + needed >= MAX_PATH)
            return false;
        if (needed == 2) {
            // For U+1F600: 0x1F600 - 0x10000 = 0xF600. The high unit is 0xD800 + 0x3D = 0xD83D and
            // the low unit is 0xDC00 + 0x200 = 0xDE00.
            text[units++] = static_cast<wchar_t>(0xD800 + ((point - 0x10000) >> 10));
            text[units++] = static_cast<wchar_t>(0xDC00 + ((point - 0x10000) & 0x3FF));
        } else {
            text[units++] = static_cast<wchar_t>(point);
        }
        at += length;
    }
    text[units] = 0;
    return true;
}

// ---- Writing text -----------------------------------------------------------

struct ByteBuffer {
    // A growing heap buffer for the rendered record. Ownership passes to the caller of
    // RenderInstallRecord on success.
    unsigned char *bytes;
    size_t size;
    size_t capacity;
    // Once set it stays set: later puts do nothing, and the renderer checks it once at the end
    // instead of after every byte.
    bool failed;
};

// Room for `more` items in a heap array, grown by doubling.
void PutByte(ByteBuffer *buffer, unsigned char byte)
{
    void *bytes = buffer->bytes;
    // A single byte of growth is asked for each time. MakeRoom decides how much capacity to
    // actually add.
    if (buffer->failed || !MakeRoom(&bytes, &buffer->capacity, buffer->size, 1, 1)) {
        buffer->failed = true;
        return;
    }
    buffer->bytes = static_cast<unsigned char *>(bytes);
    buffer->bytes[buffer->size++] = byte;
}

void PutAscii(ByteBuffer *buffer, const char *text)
{
    for (; *text; ++text)
        PutByte(buffer, static_cast<unsigned char>(*text));
}

// A recordable text as UTF-8.
void PutText(ByteBuffer *buffer, const wchar_t *text)
{
    for (; *text; ++text) {
        uint32_t point = *text;
        // Texts reaching here have passed IsRecordableText, so a high surrogate is always followed
        // by its low half, which the pre-increment consumes.
        if (IsHighSurrogate(text[0]))
            point = 0x10000 + ((point - 0xD800) << 10) + (*++text - 0xDC00u);
        if (point < 0x80) {
            PutByte(buffer, static_cast<unsigned char>(point));
            continue;
        }
        // For U+00E9 the length is 2. The lead byte is 0xC0 | (0xE9 >> 6) = 0xC3 and the
        // continuation byte is 0x80 | (0xE9 & 0x3F) = 0xA9.
        size_t length = point < 0x800 ? 2 : point < 0x10000 ? 3 : 4;
        static const unsigned char kLeads[] = {0, 0, 0xC0, 0xE0, 0xF0};
        PutByte(buffer, static_cast<unsigned char>(kLeads[length] | (point >> (6 * (length - 1)))));
        for (size_t i = length - 1; i > 0; --i)
            PutByte(buffer, static_cast<unsigned char>(0x80 | ((point >> (6 * (i - 1))) & 0x3F)));
    }
}

void PutHex(ByteBuffer *buffer, uint64_t value, int digits)
{
    // The most significant digit comes first. The output is always exactly `digits` long with
    // leading zeros, which is the fixed width TakeHex demands.
    for (int i = digits - 1; i >= 0; --i)
        PutByte(buffer, static_cast<unsigned char>("0123456789abcdef"[(value >> (4 * i)) & 0xF]));
}

void PutDecimal(ByteBuffer *buffer, uint64_t value)
{
    // 20 digits hold 2^64 - 1. Digits are collected least significant first and then emitted in
    // reverse.
    char digits[21];
    size_t count = 0;
    do {
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value);
    while (count)
        PutByte(buffer, static_cast<unsigned char>(digits[--count]));
}

void PutPack(ByteBuffer *buffer, const RecordedPack &pack)
{
    // The field order written here matches what TakePackLine reads: type, name, version, folder.
    PutAscii(buffer, pack.type == kRecordedSkin ? "pack\tskin\t" : "pack\tlanguage\t");
    PutText(buffer, pack.name);
    PutByte(buffer, '\t');
    PutText(buffer, pack.version);
    PutByte(buffer, '\t');
    PutText(buffer, pack.where);
    PutAscii(buffer, "\r\n");
    for (size_t i = 0; i < pack.fileCount; ++i) {
        const RecordedFile &file = pack.files[i];
        PutAscii(buffer, "file\t");
        PutDecimal(buffer, file.size);
        PutByte(buffer, '\t');
        // The CRC always takes 8 hex digits and the FILETIME always takes 16, written in lower
        // case. TakeHex accepts either case back.
        PutHex(buffer, file.crc, 8);
        PutByte(buffer, '\t');
        PutHex(buffer, file.writeTime, 16);
        PutByte(buffer, '\t');
        // The name comes last on the line. Because recordable texts hold no tab, it still splits
        // back into exactly five fields.
        PutText(buffer, file.name);
        PutAscii(buffer, "\r\n");
    }
}

// ---- The rules a record keeps ------------------------------------------------

// A skin's folder is its name, with '\' between the names.
bool IsFolderOfName(const wchar_t *where, const wchar_t *name)
{
    size_t i = 0;
    for (; where[i] && name[i]; ++i) {
        // Only the name's '/' becomes '\'. The folder has to match in exact case, so a skin
        // "Dark/Blue" must sit in "Dark\Blue".
        wchar_t unit = name[i] == L'/' ? L'\\' : name[i];
        if (where[i] != unit)
            return false;
    }
    // Both texts must end together. Otherwise one is a prefix of the other, such as "Dark" against
    // "Dark\Blue".
    return where[i] == name[i];
}

// The same folder, as Windows names it: regardless of ASCII case, either separator.
bool SameFolder(const wchar_t *left, const wchar_t *right)
{
    size_t i = 0;
    for (; left[i] && right[i]; ++i) {
        // Only ASCII letters fold, so "ÄB" and "äb" remain different folders here.
        wchar_t one = left[i] == L'/' ? L'\\' : AsciiLower(left[i]);
        wchar_t other = right[i] == L'/' ? L'\\' : AsciiLower(right[i]);
        if (one != other)
            return false;
    }
    return left[i] == right[i];
}

bool IsPackNamed(const RecordedPack &pack, RecordedType type, const wchar_t *name)
{
    if (pack.type != type)
        return false;
    // Skins are told apart by folder, because two names can share one folder spelling. Language
    // packs all sit in Languages, so they are told apart by exact name.
    return type == kRecordedSkin ? SameFolder(pack.where, name) : EqualsExactly(pack.name, name);
}

// The name a pack is found by: a skin's folder, a language pack's name.
const wchar_t *IdentityOf(const RecordedPack &pack)
{
    return pack.type == kRecordedSkin ? pack.where : pack.name;
}

RecordFlaw CheckPackTexts(const RecordedPack &pack)
{
    if (pack.type != kRecordedSkin && pack.type != kRecordedLanguage)
        return kRecordTypeUnknown;
    if (!IsRecordableText(pack.name) || !IsRecordableText(pack.version) || !IsRecordableText(pack.where))
        return kRecordTextUnusable;
    // A language pack's folder must be Languages in any ASCII case. A skin's folder must be its
    // own name with '\' separators.
    bool placed = pack.type == kRecordedLanguage
                      ? EqualsIgnoringAsciiCase(pack.where, kLanguagesFolder)
                      : IsRecordableName(pack.where) && IsFolderOfName(pack.where, pack.name);
    return placed ? kRecordSound : kRecordFolderUnusable;
}

// The pack's texts and its files' names; *line, the pack's own line,
// moves to the file a flaw is about.
RecordFlaw CheckPackLines(const RecordedPack &pack, size_t *line)
{
    RecordFlaw flaw = CheckPackTexts(pack);
    if (flaw == kRecordSound && pack.fileCount > kMostFiles)
        flaw = kRecordTooMany;
    // The loop stops at the first flaw. *line then points at that file's line, which comes 1 + i
    // lines after the pack line.
    for (size_t i = 0; i < pack.fileCount && flaw == kRecordSound; ++i) {
        if (!IsRecordableText(pack.files[i].name))
            flaw = kRecordTextUnusable;
        else if (!IsRecordableName(pack.files[i].name))
            flaw = kRecordFileNameUnusable;
        if (flaw != kRecordSound)
            *line += 1 + i;
    }
    return flaw;
}

bool IsFirstOfFolder(const InstallRecord &record, size_t index)
{
    // Quadratic in the number of packs, which kMostPacks bounds at 4096.
    for (size_t i = 0; i < index; ++i) {
        if (SameFolder(record.packs[i].where, record.packs[index].where))
            return false;
    }
    return true;
}

// Every file of the packs that share the folder of pack `index`, once.
RecordFlaw CheckFolderFiles(const InstallRecord &record, size_t index)
{
    NameSet names = {};
    size_t total = 0;
    bool added = true;
    // Starts at the folder's first pack, so all of its packs come later in the array. Stops adding
    // once AddName fails.
    for (size_t i = index; i < record.count && added; ++i) {
        const RecordedPack &pack = record.packs[i];
        if (!SameFolder(pack.where, record.packs[index].where))
            continue;
        total += pack.fileCount;
        for (size_t j = 0; j < pack.fileCount && added; ++j)
            added = AddName(&names, pack.files[j].name);
    }
    SortNames(&names);
    // SortNames drops names that differ only in case, so any such pair, even across two packs of
    // the same folder, makes the count fall short of the total.
    bool once = names.count == total;
    ReleaseNames(&names);
    if (!added)
        return kRecordOutOfMemory;
    return once ? kRecordSound : kRecordFileTwice;
}

bool IsRecordedBefore(const InstallRecord &record, size_t index)
{
    const RecordedPack &pack = record.packs[index];
    for (size_t i = 0; i < index; ++i) {
        if (IsPackNamed(record.packs[i], pack.type, IdentityOf(pack)))
            return true;
    }
    return false;
}

// What reading demands of a record, and writing too; the line it is about.
RecordFlaw CheckRecord(const InstallRecord &record, size_t *line)
{
    if (record.count > kMostPacks) {
        *line = 0;
        return kRecordTooMany;
    }
    size_t packLine = 2;
    for (size_t i = 0; i < record.count; ++i) {
        *line = packLine;
        RecordFlaw flaw = CheckPackLines(record.packs[i], line);
        if (flaw == kRecordSound && IsRecordedBefore(record, i))
            flaw = kRecordPackTwice;
        // Each folder's files are checked once, at its first pack. For language packs, that covers
        // every file under Languages.
        if (flaw == kRecordSound && IsFirstOfFolder(record, i))
            flaw = CheckFolderFiles(record, i);
        if (flaw != kRecordSound)
            return flaw;
        packLine += 1 + record.packs[i].fileCount;
    }
    return kRecordSound;
}

// ---- Reading text -------------------------------------------------------------

struct Field {
    // A view into the record's bytes. It is not NUL-terminated, so it is compared by size.
    const unsigned char *bytes;
    size_t size;
};

struct LineReader {
    const unsigned char *bytes;
    size_t size;
    size_t at;
    // Counts the lines taken so far. After a read it is the 1-based number of the line just
    // returned.
    size_t line;
};

// The next line without its LF or CRLF; false past the last.
bool NextLine(LineReader *reader, Field *line)
{
    if (reader->at >= reader->size)
        return false;
    size_t start = reader->at;
    size_t end = start;
    // Stops at the LF or at the end of the bytes. A final line without an LF is still returned.
    while (end < reader->size && reader->bytes[end] != '\n')
        ++end;
    // Past the LF. A trailing LF leaves at == size, so no empty line follows the last one.
    reader->at = end + 1;
    ++reader->line;
    // A CR is dropped only before an LF. A final "end\r" with no LF keeps its CR, fails to match
    // "end", and reads as an unknown line.
    if (end > start && end < reader->size && reader->bytes[end - 1] == '\r')
        --end;
    *line = {reader->bytes + start, end - start};
    return true;
}

// The tab-separated fields of a line; one more than kMostFields means "too many".
size_t SplitFields(const Field &line, Field (&fields)[kMostFields + 1])
{
    size_t count = 0;
    size_t start = 0;
    // Stops after kMostFields + 1 fields. Six fields tell the caller "too many" without needing
    // room for the rest.
    for (size_t i = 0; i <= line.size && count <= kMostFields; ++i) {
        if (i == line.size || line.bytes[i] == '\t') {
            fields[count++] = {line.bytes + start, i - start};
            start = i + 1;
        }
    }
    return count;
}

bool FieldIs(const Field &field, const char *text)
{
    size_t i = 0;
    for (; i < field.size && text[i]; ++i) {
        if (field.bytes[i] != static_cast<unsigned char>(text[i]))
            return false;
    }
    // The text must be used up as well, so "packs" does not match "pack".
    return i == field.size && !text[i];
}

int HexDigit(unsigned char unit)
{
    if (unit >= '0' && unit <= '9')
        return unit - '0';
    if (unit >= 'a' && unit <= 'f')
        return unit - 'a' + 10;
    if (unit >= 'A' && unit <= 'F')
        return unit - 'A' + 10;
    return -1;
}

bool TakeHex(const Field &field, size_t digits, uint64_t *value)
{
    // The width is exact: a CRC written as "0" is refused, and only "00000000" is accepted.
    if (field.size != digits)
        return false;
    *value = 0;
    for (size_t i = 0; i < digits; ++i) {
        int digit = HexDigit(field.bytes[i]);
        if (digit < 0)
            return false;
        *value = (*value << 4) | static_cast<uint64_t>(digit);
    }
    return true;
}

// Decimal digits without a sign or a leading zero, up to 2^64 - 1.
bool TakeDecimal(const Field &field, uint64_t *value)
{
    // At most 20 digits, and no leading zero except for "0" itself, so every value has exactly one
    // spelling.
    if (field.size == 0 || field.size > 20 || (field.size > 1 && field.bytes[0] == '0'))
        return false;
    *value = 0;
    for (size_t i = 0; i < field.size; ++i) {
        unsigned char unit = field.bytes[i];
        // This may wrap for a byte below '0'. The range test on the next line runs before the
        // digit is ever used.
        uint64_t digit = static_cast<uint64_t>(unit - '0');
        // This refuses 18446744073709551616 but accepts 18446744073709551615.
        if (unit < '0' || unit > '9' || *value > (UINT64_MAX - digit) / 10)
            return false;
        *value = *value * 10 + digit;
    }
    return true;
}

bool AppendPack(InstallRecord *record, RecordedPack *pack)
{
    void *packs = record->packs;
    if (!MakeRoom(&packs, &record->capacity, record->count, 1, sizeof(RecordedPack)))
        return false;
    record->packs = static_cast<RecordedPack *>(packs);
    // The record takes over the pack's heap texts. Zeroing the caller's copy makes a later release
    // of it harmless.
    record->packs[record->count++] = *pack;
    *pack = {};
    return true;
}

RecordFlaw TakePackLine(const Field (&fields)[kMostFields + 1], InstallRecord *record)
{
    bool skin = FieldIs(fields[1], "skin");
    if (!skin && !FieldIs(fields[1], "language"))
        return kRecordTypeUnknown;
    if (record->count >= kMostPacks)
        return kRecordTooMany;
    wchar_t name[MAX_PATH], version[MAX_PATH], where[MAX_PATH];
    if (!DecodeText(fields[2].bytes, fields[2].size, name) || !DecodeText(fields[3].bytes, fields[3].size, version) ||
        !DecodeText(fields[4].bytes, fields[4].size, where))
        return kRecordTextUnusable;
    RecordedPack pack = {};
    // If appending fails, the pack still owns its copies and is released here.
    if (!StartRecordedPack(&pack, skin ? kRecordedSkin : kRecordedLanguage, name, version, where) ||
        !AppendPack(record, &pack)) {
        ReleaseRecordedPack(&pack);
        return kRecordOutOfMemory;
    }
    return kRecordSound;
}

RecordFlaw TakeFileLine(const Field (&fields)[kMostFields + 1], InstallRecord *record)
{
    // A file line belongs to the last pack line read before it, so the first data line must be a
    // pack.
    if (record->count == 0)
        return kRecordFileOutsidePack;
    RecordedPack *pack = &record->packs[record->count - 1];
    if (pack->fileCount >= kMostFiles)
        return kRecordTooMany;
    uint64_t size = 0, crc = 0, writeTime = 0;
    wchar_t name[MAX_PATH];
    if (!TakeDecimal(fields[1], &size))
        return kRecordSizeUnusable;
    if (!TakeHex(fields[2], 8, &crc))
        return kRecordCrcUnusable;
    if (!TakeHex(fields[3], 16, &writeTime))
        return kRecordTimeUnusable;
    if (!DecodeText(fields[4].bytes, fields[4].size, name))
        return kRecordTextUnusable;
    // Exactly 8 hex digits fit a DWORD, so the cast loses nothing.
    return AddRecordedFile(pack, name, size, static_cast<DWORD>(crc), writeTime) ? kRecordSound
                                                                                : kRecordOutOfMemory;
}

RecordFlaw TakeLine(const Field &line, InstallRecord *record, bool *ended)
{
    // Checked before the end test, so an overlong line after "end" reports its length rather than
    // trailing text.
    if (line.size > kLongestLine)
        return kRecordLineTooLong;
    if (*ended)
        return kRecordTextAfterEnd;
    Field fields[kMostFields + 1];
    size_t count = SplitFields(line, fields);
    if (count == kMostFields && FieldIs(fields[0], "pack"))
        return TakePackLine(fields, record);
    if (count == kMostFields && FieldIs(fields[0], "file"))
        return TakeFileLine(fields, record);
    *ended = count == 1 && FieldIs(fields[0], kEndLine);
    return *ended ? kRecordSound : kRecordLineUnknown;
}

// The lines into the record by their syntax; the first flaw and its line.
RecordFlaw TakeLines(LineReader *reader, InstallRecord *record)
{
    Field line;
    if (!NextLine(reader, &line))
        return kRecordCutShort;
    if (!FieldIs(line, kHeader))
        return line.size > kLongestLine ? kRecordLineTooLong : kRecordHeaderUnknown;
    bool ended = false;
    while (NextLine(reader, &line)) {
        RecordFlaw flaw = TakeLine(line, record, &ended);
        if (flaw != kRecordSound)
            return flaw;
    }
    // Without an "end" line the bytes may have been cut off mid-write, even when every line
    // parsed.
    return ended ? kRecordSound : kRecordCutShort;
}

// ---- Files ----------------------------------------------------------------------

bool IsMissingError(DWORD error)
{
    // Both errors mean nothing stands at the path. Any other error is treated as a read that could
    // not be done.
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

}  // namespace

bool ReadFileCrc(const wchar_t *path, DWORD *crc, uint64_t *size)
{
    // Shares writing and deletion so that it never blocks another program that holds the file. The
    // CRC therefore describes the bytes as they were read.
    HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    unsigned char *chunk = static_cast<unsigned char *>(AllocateBytes(kReadChunk));
    uLong sum = crc32(0, nullptr, 0);
    *size = 0;
    DWORD got = 0;
    bool read = chunk != nullptr;
    // A read returning zero bytes ends the loop as success. A failed ReadFile ends it with read
    // false.
    while (read && (read = ReadFile(file, chunk, kReadChunk, &got, nullptr) != 0) && got > 0) {
        sum = crc32(sum, chunk, got);
        *size += got;
        // Called after each chunk, so a large file does not hold up the caller for one long
        // stretch.
        KeepAnswering();
    }
    // The error is saved before ReleaseBytes and CloseHandle can overwrite it, then restored for
    // the caller.
    DWORD error = chunk ? GetLastError() : ERROR_NOT_ENOUGH_MEMORY;
    ReleaseBytes(chunk);
    CloseHandle(file);
    SetLastError(error);
    *crc = static_cast<DWORD>(sum);
    return read;
}

namespace {

uint64_t TimeOf(const FILETIME &time)
{
    // FILETIME as one 64-bit count. This is the value written in the record as 16 hex digits.
    return (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

bool ReadStamp(const wchar_t *path, DWORD *attributes, uint64_t *size, uint64_t *writeTime)
{
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(path, GetFileExInfoStandard, &data))
        return false;
    *attributes = data.dwFileAttributes;
    *size = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    *writeTime = TimeOf(data.ftLastWriteTime);
    return true;
}

// Names another pack recorded in the pack's folder go from it.
void DropNames(RecordedPack *pack, const NameSet &names)
{
    // Compacts the array in place, keeping the order of the remaining files and freeing each
    // dropped name.
    size_t kept = 0;
    for (size_t i = 0; i < pack->fileCount; ++i) {
        if (HasName(names, pack->files[i].name))
            ReleaseBytes(pack->files[i].name);
        else
            pack->files[kept++] = pack->files[i];
    }
    pack->fileCount = kept;
}

size_t IndexOf(const InstallRecord &record, RecordedType type, const wchar_t *name)
{
    for (size_t i = 0; i < record.count; ++i) {
        if (IsPackNamed(record.packs[i], type, name))
            return i;
    }
    // record.count means "none". Callers compare against it.
    return record.count;
}

RecordReading UnreadFor(DWORD error, RecordProblem *problem)
{
    problem->systemError = error;
    return kRecordUnread;
}

RecordReading ReadOpenRecord(HANDLE file, InstallRecord *record, RecordProblem *problem)
{
    LARGE_INTEGER size;
    if (!GetFileSizeEx(file, &size))
        return UnreadFor(GetLastError(), problem);
    // The size is checked before allocating, so an oversized file costs no memory.
    if (size.QuadPart > static_cast<LONGLONG>(kLargestRecord)) {
        problem->flaw = kRecordTooLarge;
        return kRecordDamaged;
    }
    size_t count = static_cast<size_t>(size.QuadPart);
    // An empty file still gets a one-byte buffer. It then parses as cut short.
    unsigned char *bytes = static_cast<unsigned char *>(AllocateBytes(count ? count : 1));
    if (!bytes)
        return UnreadFor(ERROR_NOT_ENOUGH_MEMORY, problem);
    if (!ReadExactly(file, bytes, count)) {
        ReleaseBytes(bytes);
        return UnreadFor(GetLastError(), problem);
    }
    bool parsed = ParseInstallRecord(bytes, count, record, problem);
    ReleaseBytes(bytes);
    if (parsed)
        return kRecordRead;
    // Running out of memory says nothing about the file. It is reported as unread with a system
    // error, not as damage, and the problem's flaw and line are cleared.
    if (problem->flaw != kRecordOutOfMemory)
        return kRecordDamaged;
    *problem = {kRecordSound, 0, 0};
    return UnreadFor(ERROR_NOT_ENOUGH_MEMORY, problem);
}

}  // namespace

const char *DescribeRecordFlaw(RecordFlaw flaw)
{
    switch (flaw) {
    case kRecordSound:
        return "a sound record";
    case kRecordHeaderUnknown:
        // These texts restate the limits and constants above. They have to change along with them.
        return "its first line is not \"Veltrane skin installer record 1\"";
    case kRecordLineTooLong:
        return "a line longer than 4096 bytes";
    case kRecordCutShort:
        return "it stops before its \"end\" line: cut short";
    case kRecordTextAfterEnd:
        return "text after its \"end\" line";
    case kRecordLineUnknown:
        return "a line that is not a pack, a file or the end, each with its tab-separated fields";
    case kRecordFileOutsidePack:
        return "a file line before the first pack line";
    case kRecordTypeUnknown:
        return "a pack type other than skin or language";
    case kRecordTextUnusable:
        return "a text that is not UTF-8, holds a control character, or is longer than 259 characters";
    case kRecordFolderUnusable:
        return "a pack's folder that is not where the installer puts it: a skin's own name, or Languages";
    case kRecordFileNameUnusable:
        return "a file name that the installer would not write";
    case kRecordSizeUnusable:
        return "a size that is not a decimal number";
    case kRecordCrcUnusable:
        return "a CRC-32 that is not 8 hexadecimal digits";
    case kRecordTimeUnusable:
        return "a last-write time that is not 16 hexadecimal digits";
    case kRecordPackTwice:
        return "a pack recorded twice";
    case kRecordFileTwice:
        return "a file recorded twice in one folder";
    case kRecordTooMany:
        return "more packs or files than any record holds";
    case kRecordTooLarge:
        return "larger than any record (64 MiB)";
    case kRecordNotAFile:
        return "a folder or a link, not the installer's record";
    case kRecordOutOfMemory:
        return "not enough memory to read it";
    }
    return "an unknown flaw";
}

bool ComposeRecordPath(const wchar_t *skinsFolder, wchar_t (&path)[MAX_PATH])
{
    // Expects skinsFolder to end with a separator, as InstallPlan's skins does.
    return ComposeText(path, MAX_PATH, {skinsFolder, kRecordName});
}

bool ParseInstallRecord(const unsigned char *bytes, size_t size, InstallRecord *record, RecordProblem *problem)
{
    *record = {};
    *problem = {kRecordSound, 0, 0};
    if (size > kLargestRecord) {
        problem->flaw = kRecordTooLarge;
        return false;
    }
    // Notepad may put a byte-order mark before what it saves as UTF-8.
    size_t start = size >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF ? 3 : 0;
    LineReader reader = {bytes, size, start, 0};
    problem->flaw = TakeLines(&reader, record);
    // Cut short has no single line to point at. Every other syntax flaw is on the last line read.
    // The line count still starts at 1 even when a byte-order mark was skipped.
    problem->line = problem->flaw == kRecordCutShort ? 0 : reader.line;
    if (problem->flaw == kRecordSound)
        problem->flaw = CheckRecord(*record, &problem->line);
    if (problem->flaw == kRecordSound) {
        problem->line = 0;
        return true;
    }
    // Packs parsed before the flaw are freed. The caller never sees a partial record.
    ReleaseInstallRecord(record);
    return false;
}

RecordFlaw RenderInstallRecord(const InstallRecord &record, unsigned char **bytes, size_t *size)
{
    *bytes = nullptr;
    *size = 0;
    size_t line = 0;
    // The same rules reading enforces. A record that would not read back is refused before any
    // bytes are built.
    RecordFlaw flaw = CheckRecord(record, &line);
    if (flaw != kRecordSound)
        return flaw;
    ByteBuffer buffer = {};
    PutAscii(&buffer, kHeader);
    PutAscii(&buffer, "\r\n");
    for (size_t i = 0; i < record.count; ++i)
        PutPack(&buffer, record.packs[i]);
    PutAscii(&buffer, kEndLine);
    PutAscii(&buffer, "\r\n");
    // The size is checked after rendering, because only the rendered bytes show how large the
    // UTF-8 is.
    flaw = buffer.failed ? kRecordOutOfMemory : buffer.size > kLargestRecord ? kRecordTooLarge : kRecordSound;
    if (flaw != kRecordSound) {
        ReleaseBytes(buffer.bytes);
        return flaw;
    }
    *bytes = buffer.bytes;
    *size = buffer.size;
    return kRecordSound;
}

RecordReading ReadInstallRecord(const wchar_t *path, InstallRecord *record, RecordProblem *problem)
{
    *record = {};
    *problem = {kRecordSound, 0, 0};
    DWORD attributes = GetFileAttributesW(path);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        problem->systemError = GetLastError();
        return IsMissingError(problem->systemError) ? kRecordAbsent : kRecordUnread;
    }
    // A folder or link at the record's path is reported as damage, not opened.
    if (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) {
        problem->flaw = kRecordNotAFile;
        return kRecordDamaged;
    }
    // Another install may replace it meanwhile: the bytes read stay whole.
    HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        problem->systemError = GetLastError();
        return IsMissingError(problem->systemError) ? kRecordAbsent : kRecordUnread;
    }
    RecordReading reading = ReadOpenRecord(file, record, problem);
    CloseHandle(file);
    return reading;
}

bool WriteRecordInto(HANDLE file, const wchar_t *path, const unsigned char *bytes, size_t size)
{
    bool written = true;
    for (size_t done = 0; written && done < size;) {
        // No single WriteFile is asked for more than 64 KiB, which keeps the DWORD count in range
        // for any size.
        DWORD asked = size - done < kReadChunk ? static_cast<DWORD>(size - done) : kReadChunk;
        DWORD count = 0;
        // A short write counts as failure, since the loop cannot tell a full disk from an
        // interrupted write.
        written = WriteFile(file, bytes + done, asked, &count, nullptr) && count == asked;
        done += count;
    }
    // The flush makes the write reach the disk before success is reported.
    written = written && FlushFileBuffers(file);
    if (!written)
        NoteSystemFailure(path);
    return written;
}

bool WriteRecordBytes(const wchar_t *path, const unsigned char *bytes, size_t size)
{
    // CREATE_NEW fails if anything already stands at the path, so this call never overwrites an
    // existing record.
    HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        NoteSystemFailure(path);
        return false;
    }
    bool written = WriteRecordInto(file, path, bytes, size);
    CloseHandle(file);
    // Made by this call a moment ago: nobody else's.
    if (!written)
        DeleteFileW(path);
    return written;
}

bool StartRecordedPack(RecordedPack *pack, RecordedType type, const wchar_t *name, const wchar_t *version,
                       const wchar_t *where)
{
    *pack = {};
    pack->type = type;
    pack->name = DuplicateText(name);
    pack->version = DuplicateText(version);
    pack->where = DuplicateText(where);
    if (pack->name && pack->version && pack->where)
        return true;
    ReleaseRecordedPack(pack);
    return false;
}

bool AddRecordedFile(RecordedPack *pack, const wchar_t *name, uint64_t size, DWORD crc, uint64_t writeTime)
{
    void *files = pack->files;
    // The array grows before the name is copied. If the copy then fails, the count is unchanged
    // and the extra capacity just stays.
    if (!MakeRoom(&files, &pack->fileCapacity, pack->fileCount, 1, sizeof(RecordedFile)))
        return false;
    pack->files = static_cast<RecordedFile *>(files);
    wchar_t *copy = DuplicateText(name);
    if (!copy)
        return false;
    pack->files[pack->fileCount++] = {copy, size, crc, writeTime};
    return true;
}

void ReleaseRecordedPack(RecordedPack *pack)
{
    for (size_t i = 0; i < pack->fileCount; ++i)
        ReleaseBytes(pack->files[i].name);
    ReleaseBytes(pack->files);
    ReleaseBytes(pack->name);
    ReleaseBytes(pack->version);
    ReleaseBytes(pack->where);
    *pack = {};
}

void ReleaseInstallRecord(InstallRecord *record)
{
    for (size_t i = 0; i < record->count; ++i)
        ReleaseRecordedPack(&record->packs[i]);
    ReleaseBytes(record->packs);
    *record = {};
}

RecordedPack *FindRecordedPack(const InstallRecord &record, RecordedType type, const wchar_t *name)
{
    size_t index = IndexOf(record, type, name);
    return index < record.count ? &record.packs[index] : nullptr;
}

bool RecordPack(InstallRecord *record, RecordedPack *pack)
{
    NameSet names = {};
    bool named = true;
    // The new pack's file names are collected, case-folded, to be taken away from the other packs
    // in the same folder.
    for (size_t i = 0; i < pack->fileCount && named; ++i)
        named = AddName(&names, pack->files[i].name);
    SortNames(&names);
    size_t index = IndexOf(*record, pack->type, IdentityOf(*pack));
    void *packs = record->packs;
    // Replacing an existing pack needs no new slot. Only a new pack needs one, and all space is
    // secured before anything changes.
    bool room = named && (index < record->count ||
                          MakeRoom(&packs, &record->capacity, record->count, 1, sizeof(RecordedPack)));
    record->packs = static_cast<RecordedPack *>(packs);
    if (room) {
        // Each other pack in the folder loses the names this pack now records. This keeps
        // CheckFolderFiles' rule that a folder has each file once.
        for (size_t i = 0; i < record->count; ++i) {
            if (i != index && SameFolder(record->packs[i].where, pack->where))
                DropNames(&record->packs[i], names);
        }
        if (index < record->count)
            ReleaseRecordedPack(&record->packs[index]);
        else
            ++record->count;
        record->packs[index] = *pack;
        *pack = {};
    }
    ReleaseNames(&names);
    // Either the record took the pack and it is now zero, or the pack failed and is freed. In both
    // cases the caller's pack is consumed.
    ReleaseRecordedPack(pack);
    return room;
}

bool ForgetRecordedPack(InstallRecord *record, RecordedType type, const wchar_t *name)
{
    size_t index = IndexOf(*record, type, name);
    if (index == record->count)
        return false;
    ReleaseRecordedPack(&record->packs[index]);
    // Shifts later packs down, keeping the record's order, which rendering writes out as is.
    for (size_t i = index + 1; i < record->count; ++i)
        record->packs[i - 1] = record->packs[i];
    --record->count;
    return true;
}

bool ReadFileStamp(const wchar_t *path, uint64_t *size, uint64_t *writeTime)
{
    DWORD attributes = 0;
    return ReadStamp(path, &attributes, size, writeTime);
}

FileStanding CheckRecordedFile(const wchar_t *skinsFolder, const RecordedPack &pack, const RecordedFile &file)
{
    wchar_t path[MAX_PATH];
    // skinsFolder ends with a separator, so this builds skins + folder + "\" + name.
    if (!ComposeText(path, MAX_PATH, {skinsFolder, pack.where, L"\\", file.name})) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return kFileUnknown;
    }
    DWORD attributes = 0;
    uint64_t size = 0, writeTime = 0;
    if (!ReadStamp(path, &attributes, &size, &writeTime))
        return IsMissingError(GetLastError()) ? kFileMissing : kFileUnknown;
    // A different size or a non-file proves a change without reading any bytes.
    if ((attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) || size != file.size)
        return kFileChanged;
    // A matching write time is taken as unchanged without reading the file.
    if (writeTime == file.writeTime)
        return kFileUnchanged;
    DWORD crc = 0;
    // Only when the time differs is the CRC read. Size is compared again because the file may have
    // changed since the stamp was taken.
    if (!ReadFileCrc(path, &crc, &size))
        return kFileUnknown;
    return crc == file.crc && size == file.size ? kFileUnchanged : kFileChanged;
}
