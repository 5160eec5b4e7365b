// skinpack's check: the installer's own passes, run over the pack in the
// order an install meets them, with every finding kept instead of the first.
// The program state is the installer's; it is filled and released here.
#include "pack/pack_check.h"

#include "app/installer_state.h"
#include "base/heap_text.h"
#include "install/install_checks.h"
#include "package/manifest_scanner.h"
#include "package/pack_texts.h"
#include "package/package_archive.h"
#include "package/package_validation.h"
#include "pack/pack_report.h"

#include <map>

#include <string.h>

// The client folder that path lengths are judged against when a caller passes none; ExplainRefusal
// in the install command falls back to it.
const wchar_t kDefaultClientFolder[] = L"C:\\Program Files (x86)\\Veltrane";

namespace {

// The stored name goes to wide text and back to UTF-8. IsValidUtf8 takes any difference from the
// stored bytes as invalid UTF-8. A failed conversion gives an empty string.
std::string NameAsUtf8(const char *stored)
{
    wchar_t *wide = Utf8ToWide(stored);
    std::string text = wide ? ToUtf8(wide) : std::string();
    ReleaseBytes(wide);
    return text;
}

// hasEntry follows entryName, so a null name makes a finding about the pack as a whole, with an
// empty entry text.
void AddFinding(PackCheck *check, bool warning, const char *entryName, const std::string &message)
{
    PackFinding finding = {warning, entryName != nullptr, entryName ? NameAsUtf8(entryName) : std::string(),
                           message};
    check->findings.push_back(finding);
}

// Has the callback shape a FindingReport calls. context is the PackCheck the report was built
// with, and every finding reported this way counts as an error, never a warning.
void AddError(void *context, PackageFinding finding, const char *entryName)
{
    AddFinding(static_cast<PackCheck *>(context), false, entryName, DescribeFinding(finding));
}

// present tells a missing attribute from an empty one; WarnAboutManifest tests only present, so
// version="" raises no warning.
PackAttribute Attribute(const wchar_t *value)
{
    return {value != nullptr, value ? ToUtf8(value) : std::string()};
}

// Called both before and after a run, so each check starts without an earlier pack's metadata or
// language flag and leaves none behind.
void ReleaseState()
{
    ReleasePackMetadata();
    InstallerState.isLanguagePack = 0;
}

// What the dialog shows, composed as the dialog composes it.
void TakeDialogTexts(PackCheck *check)
{
    wchar_t nameLine[MAX_PATH];
    wchar_t caption[MAX_PATH];
    wchar_t authorLine[MAX_PATH];
    // ComposeNameLine fills both nameLine and caption. When it fails, neither buffer is read: the
    // caption falls back to PackTitle and the name line to fixed words.
    bool named = ComposeNameLine(nameLine, caption);
    check->caption = ToUtf8(named ? caption : PackTitle());
    check->nameLine = named ? ToUtf8(nameLine) : "Unknown Skin";
    check->authorLine = ComposeAuthorLine(authorLine) ? ToUtf8(authorLine) : "Unknown Author";
    // These fields come from the state that ValidatePackageReporting filled, which is why
    // RunChecks calls this right after validation.
    check->isLanguagePack = InstallerState.isLanguagePack != 0;
    check->name = Attribute(InstallerState.packageName);
    check->version = Attribute(InstallerState.packageVersion);
    check->author = Attribute(InstallerState.packageAuthor);
    check->updatedBy = Attribute(InstallerState.packageUpdatedBy);
}

// Accepts every chunk and keeps none, so reading an entry through this sink only shows whether its
// data can be read.
bool DiscardChunk(EntryDataSink *, unsigned)
{
    return true;
}

// One walk over the entries, as extraction walks them, for as long as
// visit returns true.
template <typename Visit>
bool WalkEntries(unzFile archive, Visit visit)
{
    // The walk starts at the archive's current entry, so callers rewind with unzGoToFirstFile
    // first. It returns false only when the count, a header or the step to the next entry fails,
    // and true when visit stops it early.
    unz_global_info global;
    if (unzGetGlobalInfo(archive, &global) != UNZ_OK)
        return false;
    for (uLong index = 0; index < global.number_entry; ++index) {
        unz_file_info info;
        char name[MAX_PATH];
        // Only an unreadable header ends the walk; any other result of reading the name still
        // reaches visit.
        if (ReadCurrentEntryName(archive, &info, name) == kEntryHeaderUnreadable)
            return false;
        if (!visit(info, name))
            return true;
        // There is no step past the last entry, so a full walk ends with true rather than with the
        // end-of-list result.
        if (index + 1 < global.number_entry && unzGoToNextFile(archive) != UNZ_OK)
            return false;
    }
    return true;
}

// Has no closing '>', so a tag followed by attributes matches. The same text is searched for as
// bytes here and in the encoded forms of ManifestEncodingProblem.
const char kManifestTag[] = "<manifest";

// True when the first "<manifest" of text opens inside "<!--" ... "-->".
bool FirstTagInComment(const char *text)
{
    // Only the text before the first tag is scanned. Each "<!--" or "-->" skips its own length, so
    // a comment opens and closes only once. For "<!-- <manifest a/> --> <manifest b/>", the
    // comment is still open at the first tag, giving true. Text with no tag gives false.
    const char *tag = strstr(text, kManifestTag);
    bool inComment = false;
    for (const char *at = text; tag && at < tag; ++at) {
        if (!inComment && strncmp(at, "<!--", 4) == 0)
            inComment = true, at += 3;
        else if (inComment && strncmp(at, "-->", 3) == 0)
            inComment = false, at += 2;
    }
    return inComment;
}

// The type is read from the first tag. A warning is raised only for a skin-flagged pack whose type
// differs from "skin" ignoring ASCII case; a missing type raises none.
void TakeManifestType(const char *tag, PackCheck *check)
{
    wchar_t *wide = Utf8ToWide(tag);
    wchar_t *type = wide ? GetManifestAttribute(wide, L"type") : nullptr;
    check->type = Attribute(type);
    if (type && !check->isLanguagePack && !EqualsIgnoringAsciiCase(type, L"skin"))
        AddFinding(check, true, nullptr, "the type \"" + check->type.value +
                                             "\" is neither skin nor language: the pack counts as a skin");
    ReleaseBytes(type);
    ReleaseBytes(wide);
}

// The first entry after `taken` whose bytes hold the tag where the
// installer looks for it; "" when none does.
std::string LaterManifest(unzFile archive, const std::string &taken)
{
    // Entries up to and including `taken` are passed over. After it, the first .xml entry whose
    // text reads and holds the tag is returned, and returning later.empty() then ends the walk.
    // Entries whose text cannot be read are skipped.
    std::string later;
    bool passedTaken = false;
    // ExamineManifest's walk left the archive at the taken entry, and this walk must start before
    // it in order to find it.
    unzGoToFirstFile(archive);
    WalkEntries(archive, [&](const unz_file_info &info, const char *name) {
        if (!passedTaken || !HasManifestExtension(name)) {
            passedTaken = passedTaken || taken == name;
            return true;
        }
        char *text = nullptr;
        if (ReadManifestText(archive, info.uncompressed_size, &text) == kFindingNone && strstr(text, kManifestTag))
            later = name;
        ReleaseBytes(text);
        return later.empty();
    });
    return later;
}

// Why the entry the installer took as the manifest gave it no tag.
void ExplainMissingTag(unzFile archive, const char *taken, const char *text, uLong size, PackCheck *check)
{
    // A manifest saved as UTF-16 or UTF-32 explains the missing tag on its own, so the search for
    // a later manifest is skipped. When neither cause is found, no finding is added here.
    std::string encoding = ManifestEncodingProblem(text, size);
    if (!encoding.empty()) {
        AddFinding(check, false, taken, encoding);
        return;
    }
    std::string takenName = taken;
    std::string later = LaterManifest(archive, takenName);
    if (!later.empty())
        AddFinding(check, false, takenName.c_str(),
                   "the installer takes this first .xml entry as the manifest, and it holds no <manifest tag; "
                   "the manifest is \"" + NameAsUtf8(later.c_str()) +
                       "\", which comes later: skinpack build writes the manifest first");
}

// The entry the installer takes as the manifest, the first .xml entry:
// its type as written (the state keeps only whether it says "language"),
// and what explains a tag the installer does not find, or finds in a comment.
void ExamineManifest(unzFile archive, bool accepted, PackCheck *check)
{
    // The walk stops at the first .xml entry whatever its name. text stays null when there is no
    // such entry or its text cannot be read, and then nothing is examined.
    std::string taken;
    uLong size = 0;
    char *text = nullptr;
    WalkEntries(archive, [&](const unz_file_info &info, const char *name) {
        if (!HasManifestExtension(name))
            return true;
        taken = name;
        size = info.uncompressed_size;
        ReadManifestText(archive, size, &text);
        return false;
    });
    if (!text)
        return;
    const char *tag = strstr(text, kManifestTag);
    if (!tag)
        ExplainMissingTag(archive, taken.c_str(), text, size, check);
    else if (FirstTagInComment(text))
        AddFinding(check, true, taken.c_str(),
                   "the first <manifest tag lies inside an XML comment, and the installer reads that one: "
                   "its attributes, not those of the tag after the comment, describe the pack");
    // The type is taken only for an accepted pack, and from the first tag even when that tag lies
    // in a comment, as the warning above says.
    if (tag && accepted)
        TakeManifestType(tag, check);
    ReleaseBytes(text);
}

const wchar_t *BaseNameOf(const wchar_t *wideName)
{
    // A name that does not convert gives "", so callers treat it like a folder entry and skip it.
    return wideName ? AfterLastSeparator(wideName) : L"";
}

// The files an install writes, and the damaged data it would meet on the way.
void CheckInstall(unzFile archive, PackCheck *check)
{
    // Every finding that install rules report here is recorded as an error through AddError.
    FindingReport report = {AddError, check};
    wchar_t folder[MAX_PATH];
    // The folder's finding is kept: while it is set, CheckInstall still judges the entries but
    // lists no target files.
    PackageFinding folderFinding = Report(&report, BuildTargetFolder(folder), nullptr);
    // Without a folder of its own the install stops there; the entries are
    // still judged, as if they went straight into the Skins folder.
    if (folderFinding != kFindingNone)
        ComposeText(folder, MAX_PATH, {InstallerState.installBase});
    unz_global_info global;
    // When the archive's global info cannot be read, the per-entry rules are not run, but the data
    // walk below still is.
    if (unzGetGlobalInfo(archive, &global) == UNZ_OK)
        CheckEveryEntry(archive, global.number_entry, folder, &report);
    // CheckEveryEntry moved the archive's position, and the walk must see every entry.
    unzGoToFirstFile(archive);
    WalkEntries(archive, [&](const unz_file_info &, const char *name) {
        wchar_t *wide = Utf8ToWide(name);
        const wchar_t *baseName = BaseNameOf(wide);
        // Folder entries have an empty base name and write no file, so they are neither read nor
        // listed.
        if (*baseName) {
            char chunk[256];
            EntryDataSink sink = {chunk, sizeof chunk, DiscardChunk, nullptr};
            // Each file entry's data is read to its end, so damaged data becomes an error named
            // after the entry.
            Report(&report, ReadCurrentEntryData(archive, &sink), name);
            wchar_t target[MAX_PATH];
            if (folderFinding == kFindingNone && CheckEntryTarget(folder, wide) == kFindingNone &&
                BuildTargetPath(folder, baseName, target)) {
                // Shown below the Skins folder, as an author thinks of it.
                const wchar_t *belowSkins = target + TextLength(InstallerState.installBase);
                check->files.push_back({NameAsUtf8(name), ToUtf8(belowSkins)});
            }
        }
        ReleaseBytes(wide);
        return true;
    });
}

bool IsValidUtf8(const char *stored)
{
    // Valid only when the round trip through wide text gives back the same bytes.
    return NameAsUtf8(stored) == stored;
}

bool HoldsEntity(const PackAttribute &attribute)
{
    // Any '&' counts, whether it begins an entity or stands alone.
    return attribute.present && attribute.value.find('&') != std::string::npos;
}

// The base name that an entry becomes, folded as the file system folds
// it (for ASCII at least); empty for a folder entry.
std::string FoldedBaseName(const char *name)
{
    // The whole name is ASCII-lowercased before the base name is taken, so "a/Back.BMP" and
    // "b/back.bmp" both give "back.bmp". Conversion failure gives "".
    wchar_t *wide = Utf8ToWide(name);
    std::string folded;
    if (wide) {
        for (wchar_t *unit = wide; *unit; ++unit)
            *unit = AsciiLower(*unit);
        folded = ToUtf8(AfterLastSeparator(wide));
    }
    ReleaseBytes(wide);
    return folded;
}

// Names the file an entry that an author's system added installs as.
void WarnAboutAddedFile(const char *name, const char *addedBy, PackCheck *check)
{
    // Prefers the target CheckInstall listed for this entry (the last match if several), which
    // exists only for an accepted pack whose target could be built. Otherwise it falls back to the
    // bare base name.
    std::string entry = NameAsUtf8(name);
    std::string becomes;
    for (const PackFile &file : check->files) {
        if (file.entry == entry)
            becomes = file.target;
    }
    if (becomes.empty()) {
        wchar_t *wide = Utf8ToWide(name);
        becomes = ToUtf8(BaseNameOf(wide));
        ReleaseBytes(wide);
    }
    AddFinding(check, true, name,
               std::string(addedBy) + ": the installer writes it as \"" + becomes +
                   "\"; skinpack build leaves such files out");
}

void WarnAboutEntries(unzFile archive, PackCheck *check)
{
    // Maps each folded base name to the last entry that writes it, while written keeps every file
    // entry in archive order.
    std::map<std::string, std::string> lastByTarget;
    std::vector<std::pair<std::string, std::string>> written;
    bool manifestSeen = false;
    WalkEntries(archive, [&](const unz_file_info &, const char *name) {
        if (!IsValidUtf8(name))
            AddFinding(check, true, name, "the name is not valid UTF-8: the installer reads every name as UTF-8, "
                                          "so characters of another code page come out garbled");
        // Only .xml names that pass CheckEntryName count. The first sets manifestSeen, and each
        // later one is warned about.
        if (HasManifestExtension(name) && CheckEntryName(name) == kFindingNone) {
            if (manifestSeen)
                AddFinding(check, true, name, "an .xml entry after the manifest: the installer reads only the "
                                              "first one as the manifest");
            manifestSeen = true;
        }
        std::string target = FoldedBaseName(name);
        // Folder entries and names that do not convert write no file, so they take part in no
        // collision.
        if (target.empty())
            return true;
        // Files added by a system are still recorded below, so they can also collide with the
        // author's own files.
        if (const char *addedBy = AddedBySystem(name))
            WarnAboutAddedFile(name, addedBy, check);
        written.push_back({name, target});
        // Overwriting leaves the last writer. With "a/x.bmp" then "b/X.BMP", the map ends at
        // "b/X.BMP", and only "a/x.bmp" is warned about below.
        lastByTarget[target] = name;
        return true;
    });
    for (const auto &file : written) {
        const std::string &winner = lastByTarget[file.second];
        if (winner != file.first)
            AddFinding(check, true, file.first.c_str(),
                       "flattens onto the same file as \"" + NameAsUtf8(winner.c_str()) +
                           "\", which comes later and wins");
    }
}

void WarnAboutManifest(PackCheck *check)
{
    // Reads the attributes TakeDialogTexts stored; RunChecks calls this only for an accepted pack.
    const char *manifest = nullptr;  // warnings about the manifest name no entry
    if (!check->version.present)
        AddFinding(check, true, manifest, "the manifest has no version attribute: the name line ends in a blank");
    if (!check->author.present)
        AddFinding(check, true, manifest, "the manifest has no author attribute");
    if (check->isLanguagePack)
        AddFinding(check, true, manifest, "a language pack: the installer writes its files into the client's "
                                          "existing Skins\\Languages folder, which it does not create, so the "
                                          "install fails on a client that has none");
    for (const PackAttribute *attribute : {&check->name, &check->version, &check->author, &check->updatedBy}) {
        if (HoldsEntity(*attribute)) {
            AddFinding(check, true, manifest, "the attribute value \"" + attribute->value +
                                                  "\" holds an XML entity or '&', which the dialog shows as written");
        }
    }
}

}  // namespace

namespace {

bool CanOpen(const wchar_t *path)
{
    // The share flags let the file open while another process has it open. Without
    // FILE_FLAG_BACKUP_SEMANTICS, a folder fails to open, so a folder counts as unopenable.
    HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    CloseHandle(file);
    return true;
}

size_t CountErrors(const PackCheck &check)
{
    size_t errors = 0;
    // Warnings do not count, only errors.
    for (const PackFinding &finding : check.findings)
        errors += finding.warning ? 0 : 1;
    return errors;
}

// The passes that need the archive once validation is done; false when an
// error was found.
bool CheckOpenedArchive(bool accepted, PackCheck *check)
{
    // An archive that will not open adds no finding here, but it makes the pack fail.
    unzFile archive = OpenPackageArchive();
    if (!archive)
        return false;
    // Only errors that CheckInstall adds decide the result. Errors added by the later passes, such
    // as ExplainMissingTag's, do not change it.
    size_t errorsBefore = CountErrors(*check);
    if (accepted)
        CheckInstall(archive, check);
    bool clean = CountErrors(*check) == errorsBefore;
    // What follows explains findings already made; it decides nothing.
    unzGoToFirstFile(archive);
    ExamineManifest(archive, accepted, check);
    unzGoToFirstFile(archive);
    WarnAboutEntries(archive, check);
    unzClose(archive);
    return clean;
}

void RunChecks(PackCheck *check)
{
    FindingReport report = {AddError, check};
    // Each reason for a refusal arrives through AddError as an error finding.
    bool accepted = ValidatePackageReporting(&report) != 0;
    TakeDialogTexts(check);
    // The archive passes run even for a refused pack, so its explanations still appear. A pack
    // that is accepted but whose archive will not open, or whose install check adds an error, is
    // "fails".
    bool installs = CheckOpenedArchive(accepted, check) && accepted;
    if (accepted)
        WarnAboutManifest(check);
    check->verdict = !accepted ? "refused" : installs ? "installs" : "fails";
}

}  // namespace

bool CheckPack(const wchar_t *path, const wchar_t *clientFolder, PackCheck *check, std::string *problem)
{
    *check = PackCheck();
    // Set before any early return, so a check that cannot run leaves the verdict as "refused".
    check->verdict = "refused";
    if (!CanOpen(path)) {
        *problem = "cannot open " + ToUtf8(path) + ": it is missing, a folder, or not readable";
        return false;
    }
    // ComposeInstallBase sets the installer's base, which CheckInstall later reads as installBase.
    if (!ComposeInstallBase(clientFolder)) {
        *problem = "the client folder is too long for the installer's paths";
        return false;
    }
    wchar_t *pathCopy = DuplicateText(path);
    if (!pathCopy) {
        *problem = "out of memory";
        return false;
    }
    // Clears anything an earlier pack left in the shared state, for example from the install
    // command's loop.
    ReleaseState();
    InstallerState.packagePath = pathCopy;
    RunChecks(check);
    ReleaseState();
    // The path is unhooked from the state before its text is released, so the state never points
    // at freed memory.
    InstallerState.packagePath = nullptr;
    ReleaseBytes(pathCopy);
    return true;
}

int VerdictExitCode(const PackCheck &check)
{
    // Compares the text of the verdict, so any verdict other than "installs" gives 1.
    return strcmp(check.verdict, "installs") == 0 ? 0 : 1;
}

namespace {

// "<manifest" in one of the encodings a Windows or Java tool may save in.
struct WideEncoding {
    // The encoding's name as the finding reports it.
    const char *name;
    // Bytes per code unit: 2 for UTF-16, 4 for UTF-32.
    size_t unitBytes;
    bool bigEndian;
    // Compared with the first markBytes bytes of the data.
    const char *byteOrderMark;
    size_t markBytes;
};

// UTF-32 first: its little-endian mark begins with UTF-16's.
const WideEncoding kWideEncodings[] = {
    {"UTF-32 little-endian", 4, false, "\xFF\xFE\0\0", 4},
    {"UTF-32 big-endian", 4, true, "\0\0\xFE\xFF", 4},
    {"UTF-16 little-endian", 2, false, "\xFF\xFE", 2},
    {"UTF-16 big-endian", 2, true, "\xFE\xFF", 2},
};

std::string EncodeAscii(const char *ascii, const WideEncoding &encoding)
{
    std::string encoded;
    for (const char *byte = ascii; *byte; ++byte) {
        // Each ASCII byte becomes one unit with the byte at its low end. For example, '<' becomes
        // "<\0" in UTF-16 little-endian and "\0\0\0<" in UTF-32 big-endian.
        std::string unit(encoding.unitBytes, '\0');
        unit[encoding.bigEndian ? encoding.unitBytes - 1 : 0] = *byte;
        encoded += unit;
    }
    return encoded;
}

// Only at a whole unit: big-endian text holds the little-endian tag one
// byte further on.
bool HoldsAligned(const std::string &bytes, const std::string &part, size_t unitBytes)
{
    // Each search resumes one byte after the last hit, so overlapping hits are tried too. Offsets
    // count from the data's first byte, mark included, and a mark is a whole number of units.
    for (size_t at = bytes.find(part); at != std::string::npos; at = bytes.find(part, at + 1)) {
        if (at % unitBytes == 0)
            return true;
    }
    return false;
}

}  // namespace

std::string ManifestEncodingProblem(const char *data, size_t size)
{
    // Built with an explicit size, so the zero bytes of wide text are kept, where strstr would
    // stop at the first one.
    std::string bytes(data, size);
    for (const WideEncoding &encoding : kWideEncodings) {
        if (!HoldsAligned(bytes, EncodeAscii(kManifestTag, encoding), encoding.unitBytes))
            continue;
        // A file shorter than the mark compares unequal and is reported as having no mark.
        bool marked = bytes.compare(0, encoding.markBytes, encoding.byteOrderMark, encoding.markBytes) == 0;
        return std::string("the manifest is ") + encoding.name + (marked ? ", with" : ", without") +
               " a byte-order mark: the installer reads a manifest's bytes as UTF-8 and finds no <manifest tag "
               "in them; save the file as UTF-8";
    }
    return std::string();
}

const char *AddedBySystem(const std::string &entryName)
{
    wchar_t *wide = Utf8ToWide(entryName.c_str());
    const char *addedBy = nullptr;
    if (wide) {
        const wchar_t *baseName = AfterLastSeparator(wide);
        // Only the first nine characters of the full name are compared, with either separator, so
        // a __MACOSX folder counts only at the archive's top level.
        bool inMacFolder = RangeEqualsIgnoringAsciiCase(wide, 9, L"__MACOSX/") ||
                           RangeEqualsIgnoringAsciiCase(wide, 9, L"__MACOSX\\");
        // A base name starting with "._" is caught whatever folder holds it.
        if (inMacFolder || (baseName[0] == L'.' && baseName[1] == L'_'))
            addedBy = "macOS adds this copy of a file's Finder data when it zips a folder";
        else if (EqualsIgnoringAsciiCase(baseName, L".DS_Store"))
            addedBy = "macOS's Finder adds this file to folders it shows";
        else if (EqualsIgnoringAsciiCase(baseName, L"Thumbs.db"))
            addedBy = "Windows Explorer adds this thumbnail cache to folders of pictures";
        else if (EqualsIgnoringAsciiCase(baseName, L"desktop.ini"))
            addedBy = "Windows Explorer adds this file to folders whose look was changed";
    }
    ReleaseBytes(wide);
    return addedBy;
}
