// Every file-system call of an install, each in turn: failed once; failed
// for good, and then each call of the undo and clean-up that follows failed
// too; the process ended just before it, then the next install of the same
// pack, of another version and of another pack; a second install started
// at it, in a process of its own; a rename refused there for a moment, and
// for good; a file written into the target by the user just before it.
// Then every name the install used, taken by the user first, and the names
// it chooses, taken as it first names them and as it moves away from them.
// After each run the Skins folder is read whole: the user's files must be
// there byte for byte, and the target must hold the old version whole or
// the new one whole, never a mix, with the record of installs saying which;
// nothing of the install's may stay once the next install has run.
// Packages are built here.
// Usage: install_sweep [--calls] [--only TEXT] [--first] [--swaps] [WORK FOLDER]
// (--first stops at the first wrong run, for mutation runs; --swaps runs
// only the folders swapped for links and tidied after a crash.)
#include "install_oracle.h"
#include "native_install.h"

#include "fuzz_support.h"
#include "journal_writer.h"

#include "install/install_cause.h"
#include "install/install_plan.h"

#include <fault_plan.h>
#include <power_cut.h>
#include <shlwapi.h>
#include <standins.h>
#include <windows.h>

#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

namespace {

// ---- The packs ----------------------------------------------------------------

struct SweepCase {
    const char *name;
    std::string folder;                           // the target below Skins
    std::vector<std::vector<ZipEntry>> previous;  // installed first, in order
    std::vector<ZipEntry> userFiles;              // then the user's, in the target; "x/" a folder
    std::vector<ZipEntry> pack;                   // the install swept
    std::vector<ZipEntry> alternate;              // another version, installed after an ended run
    bool customised;                              // the target read-only, as Explorer marks a customised folder
    bool uninstall = false;                       // the swept run uninstalls the last previous pack, named by pack
};

std::string Manifest(const char *type, const char *name, const char *version)
{
    return std::string("<?xml version=\"1.0\"?>\n<manifest type=\"") + type + "\" name=\"" + name + "\" version=\"" +
           version + "\" author=\"Ann\" updatedby=\"Bo\"/>\n";
}

std::string Filler(const std::string &seed, size_t size)
{
    std::string bytes;
    for (size_t i = 0; bytes.size() < size; ++i)
        bytes += seed + std::to_string(i * 2654435761u % 1000003) + "\n";
    bytes.resize(size);
    return bytes;
}

std::vector<ZipEntry> Skin(const char *name, const char *version, std::vector<ZipEntry> files)
{
    files.insert(files.begin(), {"skin.xml", Manifest("skin", name, version)});
    return files;
}

const std::vector<ZipEntry> kUsersOwn = {{"mine.txt", "the user's own notes\n"},
                                         {"photos/", ""},
                                         {"photos/cat.jpg", Filler("cat", 900)},
                                         {"empty/", ""}};

std::vector<SweepCase> Cases()
{
    std::vector<SweepCase> cases;
    cases.push_back({"typical skin", "Harbor", {}, {},
                     Skin("Harbor", "1.0",
                          {{"images/", ""},
                           {"images/back.bmp", Filler("back", 6000)},
                           {"images/button.bmp", Filler("button", 3000)},
                           {"images/empty.bmp", ""},
                           {"sounds/click.wav", Filler("click", 2000)},
                           {"readme.txt", "Harbor skin\n"}}),
                     Skin("Harbor", "0.9", {{"images/back.bmp", Filler("back0", 5000)}}), false});
    cases.push_back({"flattened skin", "Flat", {}, {},
                     Skin("Flat", "1.0",
                          {{"a/x.bmp", "first x"},
                           {"b/x.bmp", "second x"},
                           {"X.BMP", "third x, other case"},
                           {"c/d/y.txt", "first y"},
                           {"y.txt", "second y"},
                           {"c/", ""},
                           {"e\\x.bmp", "last x"}}),
                     Skin("Flat", "0.9", {{"x.bmp", "older x"}}), false});
    std::vector<ZipEntry> french1 = {{"francais.xml", Manifest("language", "Francais", "1.0")},
                                     {"francais.lng", Filler("fr1", 3000)},
                                     {"flags.bmp", Filler("flags-fr1", 2000)}};
    cases.push_back({"language pack over its earlier version",
                     "Languages",
                     {{{"deutsch.xml", Manifest("language", "Deutsch", "1.0")},
                       {"deutsch.lng", Filler("de", 3000)},
                       {"flags.bmp", Filler("flags-de", 2000)}},
                      french1},
                     {},
                     {{"francais.xml", Manifest("language", "Francais", "2.0")},
                      {"francais.lng", Filler("fr2", 3500)},
                      {"flags.bmp", Filler("flags-fr2", 2100)},
                      {"francais-extra.lng", Filler("fr2x", 700)}},
                     french1, false});
    std::vector<ZipEntry> night1 = Skin("Night", "1.0",
                                        {{"images/a.bmp", Filler("a1", 3000)},
                                         {"images/b.bmp", Filler("b1", 3000)},
                                         {"old.bmp", Filler("old", 500)}});
    cases.push_back({"upgrade with the user's own files", "Night", {night1}, kUsersOwn,
                     Skin("Night", "2.0",
                          {{"images/a.bmp", Filler("a2", 3500)},
                           {"images/b.bmp", Filler("b1", 3000)},
                           {"new.bmp", Filler("new", 700)}}),
                     night1, false});
    std::vector<ZipEntry> cove1 = Skin("Cove", "1.0", {{"c.bmp", Filler("c1", 1500)}});
    cases.push_back({"customised folder upgraded", "Cove", {cove1},
                     {{"desktop.ini", "[.ShellClassInfo]\r\nIconResource=cove.ico,0\r\n"}},
                     Skin("Cove", "2.0", {{"c.bmp", Filler("c2", 1600)}, {"d.bmp", Filler("d2", 400)}}), cove1, true});
    // Each row of the upgrade table: what 1.0 recorded, as the user left it.
    std::vector<ZipEntry> table1 = Skin("Table", "1.0",
                                        {{"edited.bmp", Filler("edited1", 900)},   // changed, shipped: .yours
                                         {"kept.bmp", Filler("kept1", 800)},       // changed, dropped: stays
                                         {"gone.bmp", Filler("gone1", 700)},       // unchanged, dropped: goes
                                         {"same.bmp", Filler("same1", 600)},       // unchanged, shipped: replaced
                                         {"taken.bmp", Filler("taken1", 500)}});   // changed, .yours taken
    cases.push_back({"upgrade over the user's edits", "Table", {table1},
                     {{"edited.bmp", "the user's own edited.bmp\n"},
                      {"kept.bmp", "the user's own kept.bmp\n"},
                      {"taken.bmp", "the user's own taken.bmp\n"},
                      {"Taken.BMP.Yours", "the user's earlier copy of taken.bmp\n"},
                      {"notes.txt", "the user's notes of that name\n"},       // unrecorded, other bytes
                      {"readme.txt", Filler("readme2", 300)}},                 // unrecorded, the same bytes
                     Skin("Table", "2.0",
                          {{"edited.bmp", Filler("edited2", 950)},
                           {"same.bmp", Filler("same2", 650)},
                           {"taken.bmp", Filler("taken2", 550)},
                           {"notes.txt", Filler("notes2", 400)},
                           {"notes.txt.yours", Filler("notes2y", 100)},          // NAME.yours shipped: NAME.yours2
                           {"readme.txt", Filler("readme2", 300)},
                           {"new.bmp", Filler("new2", 200)}}),
                     table1, false});
    // French 2.0 drops what 1.0 recorded, and takes a file Deutsch wrote;
    // Deutsch's own files and the user's stay.
    std::vector<ZipEntry> french1Drops = {{"francais.xml", Manifest("language", "Francais", "1.0")},
                                          {"francais.lng", Filler("fr1", 3000)},
                                          {"flags.bmp", Filler("flags-fr1", 2000)},
                                          {"francais-old.lng", Filler("fr1-old", 900)},
                                          {"francais-notes.txt", Filler("fr1-notes", 300)}};
    cases.push_back({"language pack dropping files",
                     "Languages",
                     {{{"deutsch.xml", Manifest("language", "Deutsch", "1.0")},
                       {"deutsch.lng", Filler("de", 3000)},
                       {"flags.bmp", Filler("flags-de", 2000)},
                       {"common.dat", Filler("common-de", 400)}},
                      french1Drops},
                     {{"custom.lng", "the user's own language\n"},
                      {"francais-notes.txt", "the user's notes on the French texts\n"}},
                     {{"francais.xml", Manifest("language", "Francais", "2.0")},
                      {"francais.lng", Filler("fr2", 3500)},
                      {"common.dat", Filler("common-fr", 450)}},
                     french1Drops, false});
    std::vector<ZipEntry> dusk1 = Skin("Dusk", "1.0",
                                       {{"a.bmp", Filler("dusk-a", 1200)},
                                        {"b.bmp", Filler("dusk-b", 900)},
                                        {"c.bmp", Filler("dusk-c", 300)}});
    cases.push_back({"skin uninstalled, the user's kept", "Dusk", {dusk1},
                     {{"b.bmp", "the user's own b"}, {"mine.txt", "the user's notes\n"}}, dusk1,
                     Skin("Dusk", "0.9", {{"a.bmp", "older a"}}), false, true});
    std::vector<ZipEntry> spanish1 = {{"espanol.xml", Manifest("language", "Espanol", "1.0")},
                                      {"espanol.lng", Filler("es1", 2500)},
                                      {"flags.bmp", Filler("flags-es1", 1000)}};
    cases.push_back({"language pack uninstalled beside another",
                     "Languages",
                     {{{"deutsch.xml", Manifest("language", "Deutsch", "1.0")}, {"deutsch.lng", Filler("de", 3000)}},
                      spanish1},
                     {{"notes.txt", "the user's notes\n"}},
                     spanish1,
                     spanish1,
                     false,
                     true});
    return cases;
}

// Another skin, installed into the same Skins folder after an ended run.
const std::vector<ZipEntry> kOtherPack = Skin("Zeta", "1.0", {{"z.bmp", Filler("zeta", 800)}});
const char kOtherFolder[] = "zeta";

// ---- One Skins folder and its expectations --------------------------------------

struct Setting {
    const SweepCase *sweep;
    std::string client;
    std::string skins;
    std::string target;
    std::string package;
    std::string alternatePackage;
    std::string otherPackage;
    FolderTree before;             // Skins before the install
    FolderTree expected;           // after it, names folded
    FolderTree alternateOverOld;   // the alternate installed over `before`, folded
    FolderTree alternateOverNew;   // the alternate installed over `expected`, folded
    FolderTree otherFiles;         // the other skin's folder, folded
    FolderTree files;              // what the pack flattens to
    std::string packFileName;      // one of the files the pack writes
};

std::string Resolved(const std::string &path)
{
    char *real = realpath(path.c_str(), nullptr);
    std::string resolved = real ? real : path;
    free(real);
    return resolved;
}

// The swept run of an uninstall case removes the pack that `package` holds,
// by its folder (a skin) or its name (a language pack). The rows run the
// swept install again and expect it to land; an uninstall that finds its
// pack gone already has nothing to do, and the judging of the folder after
// it tells whether the pack really was gone.
InstallOutcome Uninstall(const Setting &setting, const wchar_t *client)
{
    PackIdentity identity;
    if (!ReadPackIdentity(setting.files, &identity))
        return kInstallFailed;
    wchar_t *name = WidenUtf8((identity.language ? identity.name : setting.sweep->folder).c_str());
    InstallOutcome outcome =
        name ? UninstallNatively(client, identity.language ? kRecordedLanguage : kRecordedSkin, name) : kInstallFailed;
    free(name);
    return outcome == kInstallRefused ? kInstallSucceeded : outcome;
}

InstallOutcome Install(const Setting &setting, const std::string &packagePath)
{
    wchar_t *package = WidenUtf8(packagePath.c_str());
    wchar_t *client = WidenUtf8(setting.client.c_str());
    InstallOutcome outcome = kInstallFailed;
    if (package && client && setting.sweep->uninstall && packagePath == setting.package)
        outcome = Uninstall(setting, client);
    else if (package && client)
        outcome = InstallNatively(client, package);
    free(package);
    free(client);
    return outcome;
}

bool WritePackage(const std::string &path, const std::vector<ZipEntry> &entries, FolderTree *files)
{
    std::string bytes = ZipBytes(entries);
    return !bytes.empty() && WriteBytes(path, bytes) && ReadFlattenedFiles(bytes, files);
}

bool PutUserEntry(const std::string &target, const ZipEntry &entry)
{
    std::string path = target + "/" + entry.name;
    if (!entry.name.empty() && entry.name.back() == '/')
        return mkdir(path.c_str(), 0755) == 0;
    return WriteBytes(path, entry.data);
}

bool IsReadOnlyFolder(const std::string &path)
{
    struct stat status;
    return stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode) && !(status.st_mode & S_IWUSR);
}

// The Skins folder laid out as before the install, with the target's
// read-only mark where the case has one.
bool LayOut(const Setting &setting, const FolderTree &tree)
{
    bool laid = WriteTree(setting.skins, tree);
    if (laid && setting.sweep->customised)
        laid = chmod(setting.target.c_str(), 0555) == 0;
    return laid;
}

// What the swept run leaves when it succeeds over `before`: the pack
// installed, or, in an uninstall case, removed.
FolderTree ExpectedAfterSwept(const Setting &setting, const FolderTree &before)
{
    PackIdentity installed;
    if (setting.sweep->uninstall && ReadPackIdentity(setting.files, &installed))
        return ExpectedSkins(before, setting.sweep->folder, {}, &installed, true);
    return ExpectedSkins(before, setting.sweep->folder, setting.files);
}

bool Prepare(const SweepCase &sweep, const std::string &work, Setting *setting)
{
    setting->sweep = &sweep;
    std::string root = Resolved(work);
    setting->client = root + "/client";
    setting->skins = setting->client + "/Skins";
    setting->target = setting->skins + "/" + sweep.folder;
    setting->package = root + "/pack.sks";
    setting->alternatePackage = root + "/alternate.sks";
    setting->otherPackage = root + "/other.sks";
    RemoveTree(setting->client);
    bool made = mkdir(setting->client.c_str(), 0755) == 0 && mkdir(setting->skins.c_str(), 0755) == 0 &&
                mkdir((setting->skins + "/Languages").c_str(), 0755) == 0 &&
                WriteTree(setting->skins + "/Other", {{"skin.xml", Manifest("skin", "Other", "1.0")}});
    FolderTree &files = setting->files, previousFiles, alternateFiles;
    for (const std::vector<ZipEntry> &previous : sweep.previous)
        made = made && WritePackage(root + "/previous.sks", previous, &previousFiles) &&
               Install(*setting, root + "/previous.sks") == kInstallSucceeded;
    for (const ZipEntry &entry : sweep.userFiles)
        made = made && PutUserEntry(setting->target, entry);
    made = made && WritePackage(setting->package, sweep.pack, &files) &&
           WritePackage(setting->alternatePackage, sweep.alternate, &alternateFiles) &&
           WritePackage(setting->otherPackage, kOtherPack, &setting->otherFiles) && !files.empty();
    setting->packFileName = made ? files.begin()->first : "";
    setting->otherFiles = FoldNames(setting->otherFiles);
    setting->before = ReadTree(setting->skins);
    setting->expected = ExpectedAfterSwept(*setting, setting->before);
    setting->alternateOverOld = ExpectedSkins(setting->before, sweep.folder, alternateFiles);
    setting->alternateOverNew = ExpectedSkins(setting->expected, sweep.folder, alternateFiles);
    return made && LayOut(*setting, setting->before);
}

// ---- Judging ------------------------------------------------------------------

struct Tally {
    unsigned calls = 0;
    unsigned oneFault = 0;
    unsigned secondFaults = 0;
    unsigned ended = 0;
    unsigned interleaved = 0;
    unsigned waited = 0;       // interleavings where the second install waited for the first
    unsigned names = 0;
    unsigned momentary = 0;
    unsigned written = 0;      // runs where the user wrote into the target meanwhile
    unsigned powerCuts = 0;    // the power cut before a call, unflushed journal writes lost
    unsigned torn = 0;         // journals cut or followed by garbage, their recoveries ended and redone
    unsigned unread = 0;       // a journal's call failed once in recovery, or refused for good
    unsigned planted = 0;      // journals someone else wrote, links on their way, old ones put back
    unsigned tidied = 0;       // the install's folders deleted or renamed by the user after a crash
    unsigned swapped = 0;      // a folder swapped for a link out of Skins while the next install recovered
    std::vector<std::string> wrong;
};

std::string ErrorName(DWORD error)
{
    switch (error) {
    case ERROR_ACCESS_DENIED:
        return "ERROR_ACCESS_DENIED";
    case ERROR_DISK_FULL:
        return "ERROR_DISK_FULL";
    case ERROR_SHARING_VIOLATION:
        return "ERROR_SHARING_VIOLATION";
    case ERROR_PATH_NOT_FOUND:
        return "ERROR_PATH_NOT_FOUND";
    default:
        return "error " + std::to_string(error);
    }
}

std::string CallName(unsigned number, FileCallKind kind)
{
    return "call " + std::to_string(number) + " (" + FileCallKindName(kind) + ")";
}

// Windows will not rename a folder while the client holds a file in it
// open, so a language pack must never move or remove Languages itself.
std::string MovesSharedFolder(const Setting &setting, const CallLog &log)
{
    std::string languages = setting.skins + "/Languages";
    for (const WatchedCall &call : log) {
        bool moves = call.kind == kCallRename || call.kind == kCallRemoveFolder;
        if (moves && (strcasecmp(call.path.c_str(), languages.c_str()) == 0 ||
                      strcasecmp(call.secondPath.c_str(), languages.c_str()) == 0))
            return "renamed or removed the shared Languages folder";
    }
    return "";
}

std::string CustomisationKept(const Setting &setting)
{
    if (!setting.sweep->customised || IsReadOnlyFolder(setting.target))
        return "";
    return "the customised folder lost its read-only mark";
}

// A run judged against one expected folder, nothing of the install's left
// unless leftoverAllowed.
std::string Judge(const Setting &setting, InstallOutcome outcome, const CallLog &log, unsigned strayBefore,
                  const FolderTree &before, const FolderTree &expected, bool leftoverAllowed = false,
                  const std::string *package = nullptr)
{
    RunToJudge run = {outcome == kInstallSucceeded, &before, &expected, setting.skins,
                      package ? *package : setting.package, setting.target, &log, strayBefore};
    std::string problem = JudgeRun(run, leftoverAllowed);
    if (problem.empty())
        problem = MovesSharedFolder(setting, log);
    if (problem.empty())
        problem = CustomisationKept(setting);
    return problem;
}

// After the other skin's install, which first settled whatever an ended or
// failed run left: the other skin is there, nothing of the install's is
// left, and apart from it Skins holds the old version whole or the new one.
std::string JudgeSettled(const Setting &setting, InstallOutcome other)
{
    if (other != kInstallSucceeded)
        return std::string("the other skin's install ") + InstallOutcomeName(other);
    if (OpenHandleCount() != 0)
        return std::to_string(OpenHandleCount()) + " handle(s) left open";
    FolderTree rest;
    FolderTree own = InstallersOwn(setting.before, ReadTree(setting.skins), setting.sweep->folder, &rest);
    if (!own.empty())
        return "left " + own.begin()->first;
    FolderTree folded = FoldNames(rest), withoutOther;
    std::string prefix = std::string(kOtherFolder) + "/";
    for (const auto &item : folded) {
        if (item.first == kOtherFolder)
            continue;
        if (item.first.compare(0, prefix.size(), prefix) == 0) {
            auto file = setting.otherFiles.find(item.first.substr(prefix.size()));
            if (file == setting.otherFiles.end() || file->second != item.second)
                return "the other skin's " + item.first + " is wrong";
            continue;
        }
        withoutOther.insert(item);
    }
    withoutOther = WithoutRecordedSkin(withoutOther, kOtherFolder);
    if (TreeDifference(FoldNames(setting.before), withoutOther).empty() ||
        TreeDifference(setting.expected, withoutOther).empty())
        return CustomisationKept(setting);
    std::string asOld = TreeDifference(FoldNames(setting.before), withoutOther);
    std::string asNew = TreeDifference(setting.expected, withoutOther);
    return "neither the old version whole (" + asOld + ") nor the new one (" + asNew + ")";
}

InstallOutcome Watched(const Setting &setting, const std::string &package, CallLog *log)
{
    WatchCalls(log);
    InstallOutcome outcome = Install(setting, package);
    StopWatchingCalls();
    return outcome;
}

// A mutation run wants only to know whether anything is caught.
bool stopAtFirstWrong;

void Note(Tally *tally, const std::string &label, const std::string &problem)
{
    if (problem.empty())
        return;
    tally->wrong.push_back(label + ": " + problem);
    if (stopAtFirstWrong) {
        printf("WRONG %s: %s\n", label.c_str(), problem.c_str());
        exit(1);
    }
}

// ---- Failed calls -------------------------------------------------------------

// One run with call `number` failing once, then a clean install.
void FailOnce(const Setting &setting, unsigned number, FileCallKind kind, DWORD error, Tally *tally)
{
    std::string label = CallName(number, kind) + " failed once with " + ErrorName(error);
    if (!LayOut(setting, setting.before))
        return Note(tally, label, "the Skins folder could not be laid out again");
    unsigned strayBefore = StrayHandleUses();
    CallLog log;
    ResetFileCalls();
    FailFileCall(kAnyFileCall, number, error);
    InstallOutcome outcome = Watched(setting, setting.package, &log);
    ResetFileCalls();
    ++tally->oneFault;
    std::string problem = Judge(setting, outcome, log, strayBefore, setting.before, setting.expected, true);
    if (problem.empty()) {
        InstallOutcome next = Watched(setting, setting.package, &log);
        problem = next == kInstallSucceeded
                      ? Judge(setting, next, log, strayBefore, setting.before, setting.expected)
                      : std::string("the next clean install ") + InstallOutcomeName(next);
    }
    Note(tally, label, problem);
}

// Call `first` fails for good, then each later call of that run fails for
// good too; the other skin's install afterwards settles what was left.
void FailTwice(const Setting &setting, unsigned first, DWORD firstError, Tally *tally)
{
    if (!LayOut(setting, setting.before))
        return Note(tally, "call " + std::to_string(first), "the Skins folder could not be laid out again");
    CallLog log;
    ResetFileCalls();
    AddFileFault(kAnyFileCall, first, firstError, kFailAlways);
    Watched(setting, setting.package, &log);
    ResetFileCalls();
    for (unsigned second = first + 1; second <= log.size(); ++second) {
        FileCallKind kind = log[second - 1].kind;
        size_t count = 0;
        DWORD error = WindowsErrorsOf(kind, &count)[0];
        std::string label = "call " + std::to_string(first) + " failed for good, then " + CallName(second, kind);
        if (!LayOut(setting, setting.before))
            return Note(tally, label, "the Skins folder could not be laid out again");
        ResetFileCalls();
        AddFileFault(kAnyFileCall, first, firstError, kFailAlways);
        AddFileFault(kAnyFileCall, second, error, kFailAlways);
        Install(setting, setting.package);
        ResetFileCalls();
        ++tally->secondFaults;
        Note(tally, label, JudgeSettled(setting, Install(setting, setting.otherPackage)));
    }
}

// A rename refused a few times comes through; refused for good, the
// install fails with the folder as it was.
void RefuseRename(const Setting &setting, unsigned number, Tally *tally)
{
    for (DWORD error : {ERROR_SHARING_VIOLATION, ERROR_ACCESS_DENIED}) {
        for (unsigned refusals : {4u, kFailAlways}) {
            std::string label = CallName(number, kCallRename) + " refused " +
                                (refusals == kFailAlways ? std::string("for good") : std::to_string(refusals) + " times") +
                                " with " + ErrorName(error);
            if (!LayOut(setting, setting.before))
                return Note(tally, label, "the Skins folder could not be laid out again");
            unsigned strayBefore = StrayHandleUses();
            CallLog log;
            ResetFileCalls();
            bool lasting = refusals == kFailAlways;
            AddFileFault(kAnyFileCall, number, error, lasting ? kFailAlways : refusals - 1);
            InstallOutcome outcome = Watched(setting, setting.package, &log);
            ResetFileCalls();
            ++tally->momentary;
            if (outcome != (lasting ? kInstallFailed : kInstallSucceeded))
                Note(tally, label, std::string("the install ") + InstallOutcomeName(outcome));
            else
                Note(tally, label, Judge(setting, outcome, log, strayBefore, setting.before, setting.expected));
        }
    }
}

// ---- Calls watched and acted on ------------------------------------------------------

// One recorder at a time: a run that acts at a call logs the calls itself,
// as WatchCalls would.
typedef void (*CallAction)(const FileCall &call);
CallAction callAction;

void ActAndLog(const FileCall &call, void *context)
{
    callAction(call);
    static_cast<CallLog *>(context)->push_back(
        {call.kind, call.path ? call.path : "", call.secondPath ? call.secondPath : "", call.failedWith != 0});
}

// The pack installed with each call shown to the recorder before it runs.
InstallOutcome RecordedInstall(const Setting &setting, FileCallRecorder recorder, void *context)
{
    RecordFileCalls(recorder, context);
    InstallOutcome outcome = Install(setting, setting.package);
    RecordFileCalls(nullptr, nullptr);
    return outcome;
}

InstallOutcome ActedOn(const Setting &setting, CallAction action, CallLog *log)
{
    log->clear();
    callAction = action;
    return RecordedInstall(setting, ActAndLog, log);
}

// ---- The user writing while the install runs ------------------------------------------

// The client, or the user, writes a file into the skin's folder while the
// install runs: into the old folder, which carries it over, or into the new
// one, where it is newer than a copy of that name still in the old folder.
// The write wins either way, and a copy it did not overwrite is not the
// install's to remove: it stays with the old folder beside the target. A
// write that takes the name a rename is about to move a file to may fail
// the install, which then leaves the folder as it was, with the write.
const char kWrittenName[] = "mine.txt";
const char kWrittenBytes[] = "the user's notes, written while the install ran\n";

struct Writing {
    const Setting *setting;
    unsigned at;
    bool wrote;
    bool overwrote;  // a file of that name was in the target folder then
};

Writing *writing;

void WriteIntoTarget(const FileCall &call)
{
    Writing *run = writing;
    struct stat status;
    // Between the renames no folder bears the name, and the write fails.
    if (call.number != run->at || stat(run->setting->target.c_str(), &status) != 0 || !S_ISDIR(status.st_mode))
        return;
    // Windows lets a read-only folder take new files.
    bool readOnly = !(status.st_mode & S_IWUSR);
    if (readOnly)
        chmod(run->setting->target.c_str(), status.st_mode | S_IWUSR);
    std::string path = run->setting->target + "/" + kWrittenName;
    struct stat existing;
    run->overwrote = lstat(path.c_str(), &existing) == 0;
    run->wrote = WriteBytes(path, kWrittenBytes);
    if (readOnly)
        chmod(run->setting->target.c_str(), status.st_mode);
}

// Whether the install named the folder (below Skins) among what it left.
bool SaysLeftBehind(const std::string &folder)
{
    for (size_t i = 0; i < LeftBehindCount(); ++i) {
        std::string path;
        for (const wchar_t *unit = LeftBehindPath(i); *unit; ++unit)
            path += *unit == L'\\' ? '/' : static_cast<char>(*unit);
        if (path.size() > folder.size() && strcasecmp(path.c_str() + path.size() - folder.size(), folder.c_str()) == 0)
            return true;
    }
    return false;
}

void WriteDuring(const Setting &setting, unsigned number, Tally *tally)
{
    std::string label = "the user wrote " + std::string(kWrittenName) + " before call " + std::to_string(number);
    if (!LayOut(setting, setting.before))
        return Note(tally, label, "the Skins folder could not be laid out again");
    Writing run = {&setting, number, false, false};
    writing = &run;
    unsigned strayBefore = StrayHandleUses();
    CallLog log;
    ResetFileCalls();
    InstallOutcome outcome = ActedOn(setting, WriteIntoTarget, &log);
    ++tally->written;
    std::string written = setting.sweep->folder + "/" + kWrittenName;
    if (outcome != kInstallSucceeded) {
        const WatchedCall *racing = number <= log.size() ? &log[number - 1] : nullptr;
        if (!run.wrote || !racing || racing->kind != kCallRename ||
            strcasecmp(racing->secondPath.c_str(), (setting.skins + "/" + written).c_str()) != 0)
            return Note(tally, label, std::string("the install ") + InstallOutcomeName(outcome));
        FolderTree before = setting.before;
        before[written] = kWrittenBytes;
        return Note(tally, label, Judge(setting, outcome, log, strayBefore, before, before));
    }
    FolderTree expected = setting.expected;
    if (run.wrote) {
        for (const auto &item : FoldNames({{written, kWrittenBytes}}))
            expected[item.first] = item.second;
    }
    auto old = setting.before.find(written);
    bool oldKept = run.wrote && !run.overwrote && old != setting.before.end();
    std::string problem = Judge(setting, outcome, log, strayBefore, setting.before, expected, oldKept);
    if (problem.empty() && oldKept) {
        // The old folder, with nothing but the copy the write did not reach.
        FolderTree rest;
        FolderTree own = InstallersOwn(setting.before, ReadTree(setting.skins), setting.sweep->folder, &rest);
        std::string folder = own.empty() ? "" : own.begin()->first;
        FolderTree kept = {{folder, kFolderMark}, {folder + "/" + kWrittenName, old->second}};
        if (own.empty() || own != kept)
            problem = "the user's " + std::string(kWrittenName) + " as it was before the write is not beside the "
                      "target" + (own.empty() ? "" : ": " + TreeDifference(kept, own));
        else if (!SaysLeftBehind(folder))
            problem = "the install did not say that it left " + folder;
    }
    Note(tally, label, problem);
}

const char kJournalName[] = "~install1.journal";

std::string JournalOf(const Setting &setting)
{
    return setting.skins + "/" + kJournalName;
}

bool NamesJournal(const Setting &setting, const std::string &path)
{
    return strcasecmp(path.c_str(), JournalOf(setting).c_str()) == 0;
}

// ---- Ended runs and a second installer ---------------------------------------------

unsigned endAtCall;

void EndProcessAt(const FileCall &call, void *)
{
    if (call.number != endAtCall)
        return;
    CutPower();
    _exit(0);
}

enum Ending { kProcessEnded, kPowerCut };

// The install run in a child process that ends just before call `number`,
// as a process ends or as the power goes.
bool EndInstallAt(const Setting &setting, unsigned number, const std::string &package, Ending ending = kProcessEnded)
{
    fflush(stdout);
    pid_t child = fork();
    if (child < 0)
        return false;
    if (child == 0) {
        endAtCall = number;
        ResetFileCalls();
        ModelPowerCuts(ending == kPowerCut);
        RecordFileCalls(EndProcessAt, nullptr);
        Install(setting, package);
        _exit(0);
    }
    int status = 0;
    return waitpid(child, &status, 0) == child && WIFEXITED(status);
}

void EndAt(const Setting &setting, unsigned number, Tally *tally)
{
    const char *nexts[] = {"the same pack", "the other version", "another skin"};
    for (int next = 0; next < 3; ++next) {
        std::string label = "ended before call " + std::to_string(number) + ", then " + nexts[next];
        if (!LayOut(setting, setting.before) || !EndInstallAt(setting, number, setting.package))
            return Note(tally, label, "the ended run could not be made");
        ++tally->ended;
        ResetFileCalls();
        unsigned strayBefore = StrayHandleUses();
        CallLog log;
        if (next == 2) {
            Note(tally, label, JudgeSettled(setting, Install(setting, setting.otherPackage)));
            continue;
        }
        const std::string &package = next == 0 ? setting.package : setting.alternatePackage;
        InstallOutcome outcome = Watched(setting, package, &log);
        if (outcome != kInstallSucceeded) {
            Note(tally, label, std::string("the next install ") + InstallOutcomeName(outcome));
            continue;
        }
        if (next == 0) {
            Note(tally, label, Judge(setting, outcome, log, strayBefore, setting.before, setting.expected));
            continue;
        }
        // The ended run was undone or finished: the other version lies over either.
        std::string overOld =
            Judge(setting, outcome, log, strayBefore, setting.before, setting.alternateOverOld, false, &package);
        if (!overOld.empty())
            Note(tally, label,
                 Judge(setting, outcome, log, strayBefore, setting.before, setting.alternateOverNew, false, &package));
    }
}

// The power goes just before call `number`: the journal loses what was not
// flushed. The same pack then lands, over whatever the disk kept.
void PowerCutAt(const Setting &setting, unsigned number, Tally *tally)
{
    std::string label = "the power cut before call " + std::to_string(number) + ", then the same pack";
    if (!LayOut(setting, setting.before) || !EndInstallAt(setting, number, setting.package, kPowerCut))
        return Note(tally, label, "the cut run could not be made");
    ++tally->powerCuts;
    ResetFileCalls();
    unsigned strayBefore = StrayHandleUses();
    CallLog log;
    InstallOutcome outcome = Watched(setting, setting.package, &log);
    if (outcome != kInstallSucceeded)
        return Note(tally, label, std::string("the next install ") + InstallOutcomeName(outcome));
    Note(tally, label, Judge(setting, outcome, log, strayBefore, setting.before, setting.expected));
}

struct Interleaving {
    const Setting *setting;
    unsigned at;
    pid_t child;
    int signal[2];
    bool waited;
    std::string account;  // the registry of the second installer's account, or empty for the user's
};

Interleaving *interleaving;
bool toldWaiting;

// Sleep in the second installer: only a wait for the lock sleeps there, so
// the first sleep tells the first installer that it waits.
void SleepForReal(DWORD)
{
    if (!toldWaiting) {
        toldWaiting = true;
        char waiting = 'w';
        if (write(interleaving->signal[1], &waiting, 1) != 1)
            _exit(3);
    }
    usleep(200);
}

void RunSecondInstaller(const Setting &setting)
{
    ForgetInheritedHandles();
    RecordFileCalls(nullptr, nullptr);
    ResetFileCalls();
    // The first install's strings are that process's, not this one's.
    ReleaseStateStrings();
    if (!interleaving->account.empty() && !KeepStandInRegistryIn(interleaving->account.c_str()))
        _exit(4);
    toldWaiting = false;
    SetStandInSleep(SleepForReal);
    InstallOutcome outcome = Install(setting, setting.package);
    _exit(outcome == kInstallSucceeded ? 0 : 1);
}

// At call `at` of the first install, the second starts; the first goes on
// once the second waits, or has ended.
void StartSecondAt(const FileCall &call, void *)
{
    Interleaving *run = interleaving;
    if (call.number != run->at || run->child)
        return;
    fflush(stdout);
    run->child = fork();
    if (run->child == 0)
        RunSecondInstaller(*run->setting);
    if (run->child < 0)
        return;
    struct pollfd ready = {run->signal[0], POLLIN, 0};
    for (int waitedMs = 0; waitedMs < 20000; waitedMs += 10) {
        if (poll(&ready, 1, 10) > 0) {
            run->waited = true;
            return;
        }
        int status;
        if (waitpid(run->child, &status, WNOHANG) == run->child) {
            run->child = -run->child;  // ended, already reaped
            return;
        }
    }
}

const JournalKey kOtherAccountsKey = {0x0A11CEULL, 0xB0BULL};

// Another account's registry, holding its own journal key.
std::string OtherAccountsRegistry(const Setting &setting)
{
    std::string path = setting.client + "/../registry-other";
    struct stat status;
    if (stat(path.c_str(), &status) == 0)
        return path;
    fflush(stdout);
    pid_t child = fork();
    if (child == 0) {
        unsigned char key[16];
        memcpy(key, &kOtherAccountsKey.first, 8);
        memcpy(key + 8, &kOtherAccountsKey.second, 8);
        bool kept = KeepStandInRegistryIn(path.c_str()) &&
                    SHSetValueW(HKEY_CURRENT_USER, L"Software\\Veltrane\\Skin Installer", L"Journal Key", REG_BINARY,
                                key, sizeof key) == ERROR_SUCCESS;
        _exit(kept ? 0 : 1);
    }
    int result = 0;
    return child > 0 && waitpid(child, &result, 0) == child && WIFEXITED(result) && WEXITSTATUS(result) == 0 ? path
                                                                                                            : "";
}

// With `otherAccount`, the second install is another account's, whose
// journal an earlier crash of its own left at the first name: each account
// then has a journal of its own, and only the lock they share keeps them
// from working at once.
void InterleaveAt(const Setting &setting, unsigned at, Tally *tally, bool otherAccount = false)
{
    std::string label = std::string(otherAccount ? "another account's" : "a second") + " install started at call " +
                        std::to_string(at);
    Interleaving run = {&setting, at, 0, {-1, -1}, false, otherAccount ? OtherAccountsRegistry(setting) : ""};
    uint64_t seal = 0;
    if (!LayOut(setting, setting.before) || (otherAccount && run.account.empty()) ||
        (otherAccount && !WriteBytes(JournalOf(setting), JournalHeader(kOtherAccountsKey, &seal))) ||
        pipe(run.signal) != 0)
        return Note(tally, label, "could not be set up");
    interleaving = &run;
    ResetFileCalls();
    InstallOutcome first = RecordedInstall(setting, StartSecondAt, nullptr);
    int status = 0;
    bool secondLanded = run.child < 0 || (run.child > 0 && waitpid(run.child, &status, 0) == run.child &&
                                          WIFEXITED(status) && WEXITSTATUS(status) == 0);
    close(run.signal[0]);
    close(run.signal[1]);
    ++tally->interleaved;
    tally->waited += run.waited ? 1 : 0;
    if (first != kInstallSucceeded || !secondLanded)
        return Note(tally, label, std::string("the first install ") + InstallOutcomeName(first) +
                                      (secondLanded ? "" : ", the second did not land"));
    FolderTree rest;
    FolderTree own = InstallersOwn(setting.before, ReadTree(setting.skins), setting.sweep->folder, &rest);
    std::string problem = own.empty() ? TreeDifference(setting.expected, FoldNames(rest)) : "left " + own.begin()->first;
    Note(tally, label, problem.empty() ? CustomisationKept(setting) : problem);
}

// ---- Names the install uses --------------------------------------------------------

// The names beside the target and in Skins that the clean run made or moved
// something to, the target itself aside.
std::set<std::string> NamesUsed(const Setting &setting, const CallLog &log)
{
    std::set<std::string> names;
    std::string parent = setting.target.substr(0, setting.target.rfind('/') + 1);
    std::string skins = setting.skins + "/";
    for (const WatchedCall &call : log) {
        bool makes = call.kind == kCallCreateFolder || call.kind == kCallCreateFile || call.kind == kCallRename;
        const std::string &made = call.kind == kCallRename ? call.secondPath : call.path;
        for (const std::string *folder : {&parent, &skins}) {
            if (!makes || made.compare(0, folder->size(), *folder) != 0)
                continue;
            std::string name = made.substr(folder->size());
            name = name.substr(0, name.find('/'));
            // An uninstall cannot know what to remove without the record:
            // taken, it fails, and the rows that take names expect it to land.
            bool record = setting.sweep->uninstall && *folder == skins && name == "~installed.record";
            if (!record && strcasecmp((*folder + name).c_str(), setting.target.c_str()) != 0)
                names.insert((*folder + name).substr(setting.skins.size() + 1));
        }
    }
    return names;
}

void TakeNames(const Setting &setting, const std::set<std::string> &names, bool asFolders, Tally *tally)
{
    std::string label = "the names " + std::string(asFolders ? "as folders" : "as files") + " of the user's:";
    FolderTree before = setting.before;
    for (const std::string &name : names) {
        label += " " + name;
        FolderTree mine = asFolders ? FolderTree{{name, kFolderMark}, {name + "/keep.txt", "the user's " + name}}
                                    : FolderTree{{name, "the user's file " + name}};
        for (const auto &item : mine)
            before[item.first] = item.second;
    }
    // The record's own name taken is a record no longer: nothing is recorded.
    FolderTree expected = ExpectedAfterSwept(setting, before);
    if (!LayOut(setting, before))
        return Note(tally, label, "the Skins folder could not be laid out");
    CallLog log;
    unsigned strayBefore = StrayHandleUses();
    ResetFileCalls();
    InstallOutcome outcome = Watched(setting, setting.package, &log);
    ++tally->names;
    if (outcome != kInstallSucceeded)
        return Note(tally, label, std::string("the install ") + InstallOutcomeName(outcome));
    Note(tally, label, Judge(setting, outcome, log, strayBefore, before, expected));
}

// The names of the install's folders beside the target are chosen as it
// runs, so the user can only take them meanwhile: just before the install
// first names one (it must pass over it), or just after a rename moved the
// install's folder away from one (what the user put there is not the
// install's). A folder the user puts there holds a file named as one of the
// pack's.
enum TakeMoment { kAsNamed, kAsLeft, kAsMade };

struct NameTaking {
    const Setting *setting;
    TakeMoment moment;
    bool asFolders;
    bool empty;                     // the folders hold nothing
    bool passNext;                  // as named, every other name is left free
    std::set<std::string> named;
    std::string left;               // a name a rename is moving the install's folder away from
    FolderTree taken;               // relative to Skins
};

NameTaking *taking;

// A name of the install's choosing beside the target: '~' and hex digits.
bool IsChosenName(const Setting &setting, const std::string &path, std::string *name)
{
    size_t parent = setting.target.rfind('/') + 1;
    if (path.size() <= parent + 1 || path.compare(0, parent, setting.target, 0, parent) != 0 || path[parent] != '~')
        return false;
    *name = path.substr(parent);
    return name->find_first_not_of("0123456789abcdefghijklmnopqrstuvwxyz", 1) == std::string::npos;
}

void TakeName(NameTaking *run, const std::string &name)
{
    std::string path = run->setting->target.substr(0, run->setting->target.rfind('/') + 1) + name;
    std::string relative = path.substr(run->setting->skins.size() + 1);
    struct stat status;
    if (lstat(path.c_str(), &status) == 0)
        return;
    FolderTree mine = {{relative, "the user's file " + name}};
    if (run->empty)
        mine = {{relative, kFolderMark}};
    else if (run->asFolders)
        mine = {{relative, kFolderMark},
                {relative + "/keep.txt", "the user's " + name},
                {relative + "/" + run->setting->packFileName, "the user's own " + run->setting->packFileName}};
    for (const auto &item : mine) {
        std::string at = run->setting->skins + "/" + item.first;
        if (item.second == kFolderMark ? mkdir(at.c_str(), 0755) != 0 : !WriteBytes(at, item.second))
            return;
        run->taken.insert(item);
    }
}

void TakeChosenName(const FileCall &call)
{
    NameTaking *run = taking;
    if (!run->left.empty()) {
        TakeName(run, run->left);
        run->left.clear();
    }
    for (const char *path : {call.path, call.secondPath}) {
        std::string name;
        if (!path || !IsChosenName(*run->setting, path, &name))
            continue;
        if (run->moment == kAsMade) {
            if (call.kind == kCallCreateFolder && run->named.insert(name).second)
                TakeName(run, name);
        } else if (run->moment == kAsLeft) {
            if (call.kind == kCallRename && path == call.path)
                run->left = name;
        } else if (run->named.insert(name).second) {
            if (!run->passNext)
                TakeName(run, name);
            run->passNext = !run->passNext;
        }
    }
}

void TakeChosenNames(const Setting &setting, TakeMoment moment, bool asFolders, Tally *tally, bool empty = false)
{
    const char *moments[] = {"as it named them", "as it moved its folders away", "as it made its folders"};
    std::string label = std::string("the names the install chose, taken by the user ") + moments[moment] +
                        (empty ? " (empty folders)" : asFolders ? " (folders)" : " (files)");
    if (!LayOut(setting, setting.before))
        return Note(tally, label, "the Skins folder could not be laid out");
    NameTaking run = {&setting, moment, asFolders, empty, false, {}, "", {}};
    taking = &run;
    CallLog log;
    unsigned strayBefore = StrayHandleUses();
    ResetFileCalls();
    InstallOutcome outcome = ActedOn(setting, TakeChosenName, &log);
    // A shared install moves no folder of its own away.
    if (run.taken.empty() && moment == kAsLeft && outcome == kInstallSucceeded)
        return;
    ++tally->names;
    if (run.taken.empty())
        return Note(tally, label, "no name was taken");
    FolderTree before = setting.before;
    for (const auto &item : run.taken)
        before.insert(item);
    FolderTree expected = ExpectedAfterSwept(setting, before);
    // A folder made in its way fails the install, which leaves Skins as it
    // was; the next install chooses other names and lands.
    if (moment == kAsMade && outcome != kInstallSucceeded) {
        std::string problem = Judge(setting, outcome, log, strayBefore, before, before);
        if (problem.empty())
            outcome = Watched(setting, setting.package, &log);
        if (!problem.empty() || outcome != kInstallSucceeded)
            return Note(tally, label, problem.empty() ? "the next install " + std::string(InstallOutcomeName(outcome))
                                                      : problem);
    }
    if (outcome != kInstallSucceeded)
        return Note(tally, label, std::string("the install ") + InstallOutcomeName(outcome));
    Note(tally, label, Judge(setting, outcome, log, strayBefore, before, expected));
}

// ---- The skin's folder made while its first install runs ---------------------------

const Setting *makingTarget;
unsigned makeTargetAt;

void MakeTarget(const FileCall &call)
{
    if (call.number == makeTargetAt)
        mkdir(makingTarget->target.c_str(), 0755);
}

// The user (or the client) makes the skin's empty folder just before call
// `number` of its first install: the install upgrades it or fails, and the
// empty folder is never taken for the one the install staged.
void MakeTargetDuring(const Setting &setting, unsigned number, Tally *tally)
{
    std::string label = "the skin's empty folder made before call " + std::to_string(number);
    if (!LayOut(setting, setting.before))
        return Note(tally, label, "the Skins folder could not be laid out again");
    makingTarget = &setting;
    makeTargetAt = number;
    CallLog log;
    unsigned strayBefore = StrayHandleUses();
    ResetFileCalls();
    InstallOutcome outcome = ActedOn(setting, MakeTarget, &log);
    ++tally->names;
    FolderTree before = setting.before;
    before[setting.sweep->folder] = kFolderMark;
    if (outcome != kInstallSucceeded) {
        std::string problem = Judge(setting, outcome, log, strayBefore, before, before);
        if (!problem.empty())
            return Note(tally, label, problem);
        outcome = Watched(setting, setting.package, &log);
        if (outcome != kInstallSucceeded)
            return Note(tally, label, std::string("the next install ") + InstallOutcomeName(outcome));
    }
    Note(tally, label, Judge(setting, outcome, log, strayBefore, before, setting.expected));
}

// ---- The journal as the next install finds it ----------------------------------------

// Where each whole record of a journal begins, past its 16-byte header.
std::vector<size_t> RecordStarts(const std::string &journal)
{
    std::vector<size_t> starts;
    for (size_t at = 16; journal.size() >= at + 8;) {
        uint32_t length;
        memcpy(&length, journal.data() + at + 4, 4);
        if (journal.size() - at - 8 < static_cast<size_t>(length) + 8)
            break;
        starts.push_back(at);
        at += 8 + length + 8;
    }
    return starts;
}

// What a power loss or a stray write leaves of the journal: its first
// `keep` bytes, then `garbage`.
struct Damage {
    size_t keep;
    std::string garbage;
};

const Damage kUndamaged = {std::string::npos, ""};
const char kGarbage[] = "\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c";

// Ended just before call `number`, its journal then damaged. Each run
// chooses new names, so only the journal it wrote itself names its folders.
bool EndWithJournal(const Setting &setting, unsigned number, const Damage &damage)
{
    if (!LayOut(setting, setting.before) || !EndInstallAt(setting, number, setting.package))
        return false;
    if (damage.keep == std::string::npos && damage.garbage.empty())
        return true;
    std::string journal = ReadBytes(JournalOf(setting));
    return WriteBytes(JournalOf(setting), journal.substr(0, damage.keep) + damage.garbage);
}

// The other skin's install after the damaged journal was left: ended first
// at `recoveryEnd` when given, then run whole.
std::string RecoverFrom(const Setting &setting, unsigned endedAt, const Damage &journal, unsigned recoveryEnd)
{
    if (!EndWithJournal(setting, endedAt, journal))
        return "the ended run could not be made";
    if (recoveryEnd && !EndInstallAt(setting, recoveryEnd, setting.otherPackage))
        return "the ended recovery could not be made";
    ResetFileCalls();
    return JudgeSettled(setting, Install(setting, setting.otherPackage));
}

unsigned CountRecoveryCalls(const Setting &setting, unsigned endedAt, const Damage &journal)
{
    if (!EndWithJournal(setting, endedAt, journal))
        return 0;
    CallLog log;
    ResetFileCalls();
    Watched(setting, setting.otherPackage, &log);
    return static_cast<unsigned>(log.size());
}

// After each write to the journal, its last record cut at every byte and
// garbage appended; at a few of those, the recovery ended at every call and
// run again.
void TearJournal(const Setting &setting, const CallLog &clean, Tally *tally)
{
    for (unsigned write = 1; write <= clean.size(); ++write) {
        if (clean[write - 1].kind != kCallWrite || !NamesJournal(setting, clean[write - 1].path))
            continue;
        unsigned endedAt = write + 1;
        if (!EndWithJournal(setting, endedAt, kUndamaged))
            return Note(tally, "ended after write " + std::to_string(write), "could not be made");
        std::string journal = ReadBytes(JournalOf(setting));
        // An empty journal (cut, or cleared) is no journal with garbage: that is the user's file.
        if (journal.empty())
            continue;
        std::vector<size_t> starts = RecordStarts(journal);
        size_t last = starts.empty() ? 0 : starts.back();
        std::vector<Damage> torn;
        for (size_t cut = last; cut < journal.size(); ++cut)
            torn.push_back({cut, ""});
        torn.push_back({journal.size(), kGarbage});
        for (size_t i = 0; i < torn.size(); ++i) {
            std::string label = "ended after write " + std::to_string(write) + ", the journal " +
                                (i + 1 == torn.size() ? std::string("with garbage after it")
                                                      : "cut to " + std::to_string(torn[i].keep) + " bytes");
            ++tally->torn;
            Note(tally, label, RecoverFrom(setting, endedAt, torn[i], 0));
            bool redone = i == 0 || i + 2 == torn.size() || i + 1 == torn.size();
            unsigned calls = redone ? CountRecoveryCalls(setting, endedAt, torn[i]) : 0;
            for (unsigned end = 1; end <= calls; ++end) {
                ++tally->torn;
                Note(tally, label + ", its recovery ended before call " + std::to_string(end) + " and run again",
                     RecoverFrom(setting, endedAt, torn[i], end));
            }
        }
    }
}

// Everything in Skins but the other skin's folder, which each run makes anew.
FolderTree WithoutOther(const Setting &setting)
{
    FolderTree kept;
    std::string prefix = std::string(kOtherFolder) + "/";
    for (const auto &item : FoldNames(ReadTree(setting.skins))) {
        if (item.first != kOtherFolder && item.first.compare(0, prefix.size(), prefix) != 0)
            kept.insert(item);
    }
    return WithoutRecordedSkin(kept, kOtherFolder);
}

// The staging folder a journal's plan names (below Skins, '/'-separated),
// or empty: the kind, the ticket, the attributes and the old folder's
// identity come first, then the target and the staging folder.
std::string StagingOfPlan(const std::string &journal)
{
    std::vector<size_t> starts = RecordStarts(journal);
    size_t at = starts.empty() ? journal.size() : starts[0] + 8 + 4 + 16 + 4 + 12;
    std::string texts[2];
    for (std::string &text : texts) {
        uint32_t length = 0;
        if (journal.size() < at + 4)
            return "";
        memcpy(&length, journal.data() + at, 4);
        if (journal.size() - at - 4 < 2 * static_cast<size_t>(length))
            return "";
        for (uint32_t i = 0; i < length; ++i) {
            char unit = journal[at + 4 + 2 * i];
            text += unit == '\\' ? '/' : unit;
        }
        at += 4 + 2 * length;
    }
    return texts[1];
}

// Ended before call `endedAt`, its journal copied, as a backup of Skins
// would hold it; the next install settles it. Then the user renames the
// skin's folder to the staging folder's old name (the folder that journal
// proved the install's own), and the copy, whole or only its plan, is put
// back: it outlived its install, so the install after it must change
// nothing of what stands.
void ReplayJournal(const Setting &setting, unsigned endedAt, Tally *tally)
{
    std::string ended = "ended before call " + std::to_string(endedAt) + ", its journal put back later";
    if (!EndWithJournal(setting, endedAt, kUndamaged))
        return Note(tally, ended, "could not be made");
    std::string journal = ReadBytes(JournalOf(setting));
    std::vector<size_t> starts = RecordStarts(journal);
    std::string staging = StagingOfPlan(journal);
    if (starts.empty() || staging.empty())
        return;
    size_t planOnly = starts.size() > 1 ? starts[1] : journal.size();
    for (size_t keep : {journal.size(), planOnly}) {
        std::string label = ended + (keep == journal.size() ? "" : ", only its plan");
        if (!EndWithJournal(setting, endedAt, kUndamaged))
            return Note(tally, label, "could not be made");
        ResetFileCalls();
        InstallOutcome settled = Install(setting, setting.otherPackage);
        struct stat status;
        if (lstat((setting.skins + "/" + staging).c_str(), &status) != 0)
            rename(setting.target.c_str(), (setting.skins + "/" + staging).c_str());
        FolderTree before = WithoutOther(setting);
        if (settled != kInstallSucceeded || !WriteBytes(JournalOf(setting), journal.substr(0, keep)))
            return Note(tally, label, std::string("the install before it ") + InstallOutcomeName(settled));
        ResetFileCalls();
        ++tally->planted;
        InstallOutcome other = Install(setting, setting.otherPackage);
        if (other != kInstallSucceeded || OpenHandleCount() != 0) {
            Note(tally, label, std::string("the install after it ") + InstallOutcomeName(other));
            continue;
        }
        std::string changed = TreeDifference(before, WithoutOther(setting));
        Note(tally, label, changed.empty() ? "" : "it changed " + changed);
    }
}

// The calls of the next install, up to its own plan, that name the journal.
std::vector<std::pair<unsigned, FileCallKind>> JournalCallsOfRecovery(const Setting &setting, unsigned endedAt)
{
    std::vector<std::pair<unsigned, FileCallKind>> calls;
    if (!EndWithJournal(setting, endedAt, kUndamaged))
        return calls;
    CallLog log;
    ResetFileCalls();
    Watched(setting, setting.package, &log);
    for (unsigned number = 1; number <= log.size(); ++number) {
        if (log[number - 1].kind == kCallCreateFolder)
            break;
        if (NamesJournal(setting, log[number - 1].path))
            calls.push_back({number, log[number - 1].kind});
    }
    return calls;
}

// Ended before call `endedAt`, then every call of the same pack's next
// install that names the journal, up to its plan, failed once, then another
// skin's clean install: a failed read must never let the first pass the
// ended install by, to have the second settle it over the first. And the
// journal refused with access denied for good.
void FailJournalReads(const Setting &setting, unsigned endedAt, Tally *tally)
{
    std::string ended = "ended before call " + std::to_string(endedAt);
    for (const auto &call : JournalCallsOfRecovery(setting, endedAt)) {
        size_t count = 0;
        DWORD error = WindowsErrorsOf(call.second, &count)[0];
        std::string label = ended + ", then " + CallName(call.first, call.second) + " on the journal failed once";
        if (!EndWithJournal(setting, endedAt, kUndamaged))
            return Note(tally, label, "could not be made");
        CallLog log;
        ResetFileCalls();
        WatchCalls(&log);
        FailFileCall(kAnyFileCall, call.first, error);
        Install(setting, setting.package);
        StopWatchingCalls();
        ResetFileCalls();
        ++tally->unread;
        Note(tally, label, JudgeSettled(setting, Install(setting, setting.otherPackage)));
    }
    std::string label = ended + ", then the journal refused with access denied";
    if (!EndWithJournal(setting, endedAt, kUndamaged))
        return Note(tally, label, "could not be made");
    // Refused where no journal stands yet, it is the Skins folder that cannot be written.
    struct stat status;
    bool journalStands = lstat(JournalOf(setting).c_str(), &status) == 0;
    ResetFileCalls();
    // The lock is the first file an install opens; the journal the second.
    AddFileFault(kCallCreateFile, 2, ERROR_ACCESS_DENIED, kFailAlways);
    InstallOutcome denied = Install(setting, setting.otherPackage);
    ResetFileCalls();
    ++tally->unread;
    const InstallCause &cause = InstallFailureCause();
    std::string named;
    for (const wchar_t *unit = cause.name; *unit; ++unit)
        named += static_cast<char>(*unit);
    bool said = journalStands ? named.find(kJournalName) != std::string::npos
                              : cause.finding == kSkinsFolderNotWritable;
    if (denied != kInstallFailed || cause.systemError != ERROR_ACCESS_DENIED || !said)
        return Note(tally, label, std::string("the install ") + InstallOutcomeName(denied) + ", its cause " + named);
    Note(tally, label, JudgeSettled(setting, Install(setting, setting.otherPackage)));
}

// ---- Journals planted by someone else, and links -------------------------------------------

// What a journal names, as its writer chose: paths below Skins, '\\'-separated.
struct PlantedPlan {
    const char *label;
    uint32_t kind;   // 1 first install, 2 upgrade, 3 language pack
    uint32_t phase;  // 1 staging, 2 committing, 3 undone, 4 landed
    const char *target;
    const char *staging;
    const char *backup;
    const char *createdParent;
    const char *identityOf;  // the folder whose identity it records as the old one's, or ""
    std::vector<const char *> names;
    unsigned sealings;  // of Sealing, as bits
};

// Who wrote the journal: another account, with a key of its own; the
// user's own installer (what must hold without the seal: a link on the
// way, nothing to wait for); another account that copied the user's header
// (anyone can read it) and sealed the records with its own key, or left its
// last record without a seal; the user's own installer, whose install has
// ended since (a copy put back, a backup restored): another ticket is kept.
enum Sealing { kTheirSeal, kUsersSeal, kUsersHeaderTheirSeals, kUsersHeaderUnsealed, kUsersSealOldTicket };
const unsigned kTheirs = 1u << kTheirSeal | 1u << kUsersHeaderTheirSeals;
const unsigned kAlsoUsers = kTheirs | 1u << kUsersSeal;
const unsigned kUnsealed = 1u << kUsersHeaderUnsealed;

std::string PlantedJournal(const PlantedPlan &plan, const JournalKey &headerKey, const JournalKey &key, bool sealed,
                           const std::string &skins, const std::string &ticket)
{
    uint64_t seal = 0;
    std::string journal = JournalHeader(headerKey, &seal);
    FileIdentity identity = {};
    if (*plan.identityOf) {
        wchar_t *path = WidenUtf8((skins + "/" + plan.identityOf).c_str());
        ReadIdentity(path, &identity);
        free(path);
    }
    std::string payload;
    PutNumber(&payload, plan.kind, 4);
    payload += ticket;
    PutNumber(&payload, 0, 4);
    for (DWORD part : {identity.volume, identity.indexHigh, identity.indexLow})
        PutNumber(&payload, part, 4);
    for (const char *path : {plan.target, plan.staging, plan.backup, plan.createdParent})
        PutText(&payload, path);
    PutNumber(&payload, plan.names.size(), 4);
    for (const char *name : plan.names)
        PutText(&payload, name);
    if (!sealed) {
        PutNumber(&journal, 1, 4);
        PutNumber(&journal, payload.size(), 4);
        return journal + payload;
    }
    PutRecord(&journal, key, &seal, 1, payload);
    if (plan.phase > 1) {
        payload.clear();
        PutNumber(&payload, plan.phase, 4);
        PutRecord(&journal, key, &seal, 3, payload);
    }
    return journal;
}

std::vector<PlantedPlan> PlantedPlans()
{
    return {
        {"a landed upgrade whose backup is the user's folder", 2, 4, "Theirs", "~s1", "Mine", "", "Mine",
         {"diary.txt", "taxes.xls"}, kTheirs},
        {"a landed upgrade whose backup lies through a link", 2, 4, "out\\x", "out\\~s", "out\\docs", "",
         "out/docs", {"letter.txt"}, kAlsoUsers},
        {"a language pack mid-commit into the user's folder", 3, 2, "Mine", "~s2", "~b2", "", "",
         {"diary.txt", "taxes.xls"}, kTheirs},
        {"a created parent through a link", 1, 1, "out\\emptydir\\x", "out\\emptydir\\~s",
         "out\\emptydir\\~b", "out\\emptydir", "", {"x.bmp"}, kAlsoUsers},
        {"a created parent that is the link", 1, 1, "out\\x", "out\\~s", "out\\~b", "out", "", {"x.bmp"}, kAlsoUsers},
        {"an upgrade mid-commit whose backup does not exist", 2, 2, "Other", "~s3", "~b3", "", "Mine",
         {"skin.xml"}, kAlsoUsers},
        {"a plan whose staging is the user's empty folder", 1, 1, "Fresh", "Empty", "~b7", "", "", {"x.bmp"},
         kUnsealed},
    };
}

// The user's folder and, outside Skins, a folder that `Skins/out` links to.
struct Planting {
    std::string outside;
    FolderTree outsideFiles;
    FolderTree before;
    FolderTree expected;
};

bool PlantUsersFiles(const Setting &setting, Planting *planting)
{
    planting->outside = setting.client + "/../outside";
    planting->outsideFiles = {{"docs", kFolderMark},
                              {"docs/letter.txt", "a letter outside Skins"},
                              {"emptydir", kFolderMark}};
    FolderTree mine = {{"Empty", kFolderMark},
                       {"Mine", kFolderMark},
                       {"Mine/diary.txt", "the user's diary"},
                       {"Mine/taxes.xls", "the user's taxes"},
                       {"out", kLinkMark + Resolved(setting.client + "/..") + "/outside"}};
    planting->before = setting.before;
    planting->expected = setting.expected;
    for (const auto &item : mine) {
        planting->before.insert(item);
        for (const auto &folded : FoldNames({item}))
            planting->expected.insert(folded);
    }
    return WriteTree(planting->outside, planting->outsideFiles) && LayOut(setting, planting->before);
}

std::string JudgePlanted(const Setting &setting, const Planting &planting, const FolderTree &expected,
                         InstallOutcome outcome)
{
    if (outcome != kInstallSucceeded)
        return std::string("the install ") + InstallOutcomeName(outcome);
    std::string outside = TreeDifference(planting.outsideFiles, ReadTree(planting.outside));
    if (!outside.empty())
        return "outside Skins: " + outside;
    std::string inside = TreeDifference(expected, FoldNames(ReadTree(setting.skins)));
    if (!inside.empty())
        return inside;
    InstallOutcome again = Install(setting, setting.package);
    return again == kInstallSucceeded ? "" : std::string("the next install ") + InstallOutcomeName(again);
}

// Each planted journal, sealed by someone else and, where a link is on its
// way, by this user's own installer too: the install lands, and nothing of
// the user's, inside Skins or out, changes.
void PlantJournals(const Setting &setting, Tally *tally)
{
    JournalKey own = {}, theirs = {0x5EC0DDULL, 0xA77AC4ULL};
    if (!ReadUsersJournalKey(&own))
        return Note(tally, "planted journals", "the user's journal key is not in the registry");
    const char *by[] = {"", ", sealed by the user's key", ", behind the user's header",
                        ", behind the user's header, its seal cut off", ", sealed by the user's key, its ticket old"};
    for (const PlantedPlan &plan : PlantedPlans()) {
        for (Sealing sealing :
             {kTheirSeal, kUsersSeal, kUsersHeaderTheirSeals, kUsersHeaderUnsealed, kUsersSealOldTicket}) {
            if (!(plan.sealings & (1u << sealing)) && sealing != kUsersSealOldTicket)
                continue;
            std::string label = std::string(plan.label) + by[sealing];
            Planting planting;
            if (!PlantUsersFiles(setting, &planting))
                return Note(tally, label, "could not be laid out");
            bool users = sealing == kUsersSeal || sealing == kUsersSealOldTicket;
            const JournalKey &sealer = users ? own : theirs;
            // Only the user's own installer holds the ticket the registry keeps.
            std::string ticket = users ? KeepJournalTicket(setting.skins, kJournalName) : std::string(16, '\x5A');
            if (sealing == kUsersSealOldTicket && !ticket.empty())
                ticket = "an older ticket!";
            if (ticket.empty())
                return Note(tally, label, "no ticket could be kept");
            std::string journal = PlantedJournal(plan, sealing == kTheirSeal ? theirs : own, sealer,
                                                 sealing != kUsersHeaderUnsealed, setting.skins, ticket);
            FolderTree expected = planting.expected;
            // Another's journal stays as it was; one behind the user's header is settled and goes.
            if (sealing == kTheirSeal)
                expected[FoldName(kJournalName)] = journal;
            if (!WriteBytes(JournalOf(setting), journal))
                return Note(tally, label, "could not be planted");
            ResetFileCalls();
            ++tally->planted;
            Note(tally, label, JudgePlanted(setting, planting, expected, Install(setting, setting.package)));
        }
    }
    RemoveTree(setting.client + "/../outside");
}

// ---- What the user tidies after a crash --------------------------------------------------

std::vector<std::string> InstallFolders(const Setting &setting)
{
    std::vector<std::string> folders;
    std::string parent = setting.target.substr(0, setting.target.rfind('/'));
    for (const auto &item : ReadTree(parent)) {
        if (item.first[0] == '~' && item.first.find('/') == std::string::npos && item.second == kFolderMark)
            folders.push_back(parent + "/" + item.first);
    }
    return folders;
}

enum Tidying {
    kDeleteInstallFolders,
    kRenameInstallFolders,
    kRenameSkinFolder,
    kSwapInstallFolders,
    kSwapUnreadableFolders,  // folders of another account's, whose contents this user may not read
};

const char kSwappedIn[] = "keep.txt";

void Tidy(const Setting &setting, Tidying tidying)
{
    if (tidying == kRenameSkinFolder) {
        rename(setting.target.c_str(), (setting.target + "-renamed").c_str());
        return;
    }
    int renamed = 0;
    for (const std::string &folder : InstallFolders(setting)) {
        std::string aside = folder.substr(0, folder.rfind('/') + 1) + "tidied" + std::to_string(++renamed);
        if (tidying == kDeleteInstallFolders)
            RemoveTree(folder);
        else
            rename(folder.c_str(), aside.c_str());
        // A folder of the user's own, or of another account's, now bears the install's name.
        if (tidying == kSwapInstallFolders || tidying == kSwapUnreadableFolders)
            WriteTree(folder, {{kSwappedIn, "the user's, at " + folder}});
        if (tidying == kSwapUnreadableFolders) {
            wchar_t *path = WidenUtf8(folder.c_str());
            DenyReadingOf(path);
            free(path);
        }
    }
}

// The folders the user put at the install's names, as they were.
std::string SwappedInKept(const std::vector<std::string> &folders)
{
    for (const std::string &folder : folders) {
        std::string difference = TreeDifference({{kSwappedIn, "the user's, at " + folder}}, ReadTree(folder));
        if (!difference.empty())
            return "the user's folder at " + folder + ": " + difference;
    }
    return "";
}

// The pack's files, each in the target with its bytes.
std::string PackLanded(const Setting &setting)
{
    // Uninstalled, they went; the other rows judge what stays.
    if (setting.sweep->uninstall)
        return "";
    FolderTree files;
    if (!ReadFlattenedFiles(ReadBytes(setting.package), &files))
        return "the pack could not be read again";
    FolderTree target = FoldNames(ReadTree(setting.target));
    for (const auto &item : FoldNames(files)) {
        auto found = target.find(item.first);
        if (found == target.end() || found->second != item.second)
            return "the pack's " + item.first + " did not land";
    }
    return "";
}

// With Languages renamed after the crash, every file it held, the user's
// and the old version's, is still somewhere in Skins with its bytes (a
// pack file may be the new version's instead, or gone when the new version
// drops it), and installs get through.
std::string LanguagesRenamedSettled(const Setting &setting, InstallOutcome other)
{
    if (other != kInstallSucceeded)
        return std::string("the other skin's install ") + InstallOutcomeName(other);
    std::set<std::string> held;
    for (const auto &item : ReadTree(setting.skins))
        held.insert(item.second);
    std::string prefix = setting.sweep->folder + "/";
    for (const auto &item : setting.before) {
        if (item.first.compare(0, prefix.size(), prefix) != 0 || item.second == kFolderMark)
            continue;
        // A file the new version drops, unchanged since it was recorded, goes with the old version.
        auto newer = setting.expected.find(FoldName(item.first));
        bool kept = held.count(item.second) || newer == setting.expected.end() || held.count(newer->second);
        if (!kept)
            return item.first + " is lost";
    }
    InstallOutcome again = Install(setting, setting.otherPackage);
    return again == kInstallSucceeded ? "" : std::string("the next install ") + InstallOutcomeName(again);
}

// Ended before call `endedAt`; the user then deletes or renames the
// install's folders, or renames the skin's folder. The next installs get
// through, and the pack lands; for a language pack whose Languages folder
// the user renamed, nothing it held is lost.
void TidyAfterCrash(const Setting &setting, unsigned endedAt, Tally *tally)
{
    const char *ways[] = {"deleted the ~ folders", "renamed the ~ folders", "renamed the skin's folder",
                          "put folders of their own at the ~ folders' names",
                          "put another account's unreadable folders at the ~ folders' names"};
    for (Tidying tidying : {kDeleteInstallFolders, kRenameInstallFolders, kRenameSkinFolder, kSwapInstallFolders,
                            kSwapUnreadableFolders}) {
        bool languagesGone = tidying == kRenameSkinFolder && setting.sweep->folder == "Languages";
        std::string label = "ended before call " + std::to_string(endedAt) + ", then the user " + ways[tidying];
        if (!EndWithJournal(setting, endedAt, kUndamaged))
            return Note(tally, label, "could not be made");
        bool swapping = tidying == kSwapInstallFolders || tidying == kSwapUnreadableFolders;
        std::vector<std::string> swapped = swapping ? InstallFolders(setting) : std::vector<std::string>();
        Tidy(setting, tidying);
        ResetFileCalls();
        ++tally->tidied;
        InstallOutcome other = Install(setting, setting.otherPackage);
        if (languagesGone) {
            Note(tally, label, LanguagesRenamedSettled(setting, other));
            RemoveTree(setting.target + "-renamed");
            continue;
        }
        std::string kept = SwappedInKept(swapped);
        InstallOutcome again = other == kInstallSucceeded ? Install(setting, setting.package) : kInstallFailed;
        DenyReadingOf(nullptr);
        if (other != kInstallSucceeded || again != kInstallSucceeded)
            Note(tally, label, std::string("the other skin's install ") + InstallOutcomeName(other) +
                                   ", the pack's " + InstallOutcomeName(again));
        else
            Note(tally, label, kept.empty() ? PackLanded(setting) : kept);
        RemoveTree(setting.target + "-renamed");
    }
}

// ---- The install's folders swapped for links while the next install recovers -----------

// Someone who can write Skins swaps a folder of the ended install's, or the
// skin's folder, for a link to a folder outside Skins that holds files of
// the same names: just after the recovery first looks at it, and at each
// of its calls on the folder up to the first on what is in it, the moments
// between a proof and what the recovery does below the folder by path.
// Windows refuses to rename a folder held open without delete sharing, and
// so does the layer, so the swap goes through it. Nothing outside may
// change; the link itself may go.
struct WatchedFolder {
    std::string path;
    std::string outside;  // where a link in its place leads
    FolderTree sentinels;  // what is there
    bool looked;
    bool done;
    unsigned moments;
};

struct LinkSwap {
    std::vector<WatchedFolder> folders;
    unsigned wanted;  // the swap is made at this moment of all the folders'
    unsigned seen;
    bool ended;       // the recovery is over
    bool swapping;    // inside the swap's own rename
    const WatchedFolder *tried;
    bool swapped;
};

LinkSwap *linkSwap;

bool NamesOrIsBelow(const char *path, const std::string &folder, bool below)
{
    if (!path || strncasecmp(path, folder.c_str(), folder.size()) != 0)
        return false;
    return below ? path[folder.size()] == '/' : path[folder.size()] == 0;
}

void Swap(LinkSwap *swap, const WatchedFolder &folder)
{
    swap->swapping = true;
    swap->tried = &folder;
    wchar_t *from = WidenUtf8(folder.path.c_str());
    wchar_t *to = WidenUtf8((folder.path + "-aside").c_str());
    swap->swapped = from && to && MoveFileExW(from, to, 0) && symlink(folder.outside.c_str(), folder.path.c_str()) == 0;
    free(from);
    free(to);
    swap->swapping = false;
}

void SwapForLink(const FileCall &call, void *)
{
    const unsigned kMostMoments = 4;
    LinkSwap *swap = linkSwap;
    // The recovery ends where the next install makes its own folders.
    swap->ended = swap->ended || call.kind == kCallCreateFolder;
    if (swap->swapping || swap->tried || swap->ended)
        return;
    for (WatchedFolder &folder : swap->folders) {
        bool at = NamesOrIsBelow(call.path, folder.path, false) || NamesOrIsBelow(call.secondPath, folder.path, false);
        bool below = NamesOrIsBelow(call.path, folder.path, true) || NamesOrIsBelow(call.secondPath, folder.path, true);
        if (folder.done || !(at || below))
            continue;
        if (folder.looked) {
            folder.done = below || ++folder.moments == kMostMoments;
            if (++swap->seen == swap->wanted)
                return Swap(swap, folder);
        }
        folder.looked = folder.looked || (at && call.kind == kCallOpenFile);
    }
}

// Outside Skins, a file for each file the folder holds, with other bytes.
FolderTree Sentinels(const std::string &folder)
{
    FolderTree sentinels = {{kSwappedIn, "outside Skins"}};
    for (const auto &item : ReadTree(folder)) {
        if (item.first.find('/') == std::string::npos && item.second != kFolderMark)
            sentinels[item.first] = "outside Skins, not " + item.first;
    }
    return sentinels;
}

std::string JudgeSwap(const Setting &setting, const LinkSwap &swap, InstallOutcome recovered)
{
    for (const WatchedFolder &folder : swap.folders) {
        std::string outside = TreeDifference(folder.sentinels, ReadTree(folder.outside));
        if (!outside.empty())
            return std::string(swap.swapped ? "swapped" : "refused") + ", outside Skins: " + outside;
    }
    if (OpenHandleCount() != 0)
        return std::to_string(OpenHandleCount()) + " handle(s) left open";
    // Refused, the swap changed nothing: the recovery and the install land.
    if (!swap.swapped && recovered != kInstallSucceeded)
        return std::string("the swap was refused and the install ") + InstallOutcomeName(recovered);
    // The user takes the link away, wherever a rename of the recovery's
    // moved it (a link is renamed itself, never followed); the next install lands.
    for (const auto &item : ReadTree(setting.skins)) {
        if (item.second.compare(0, strlen(kLinkMark), kLinkMark) == 0)
            unlink((setting.skins + "/" + item.first).c_str());
    }
    InstallOutcome again = Install(setting, setting.package);
    return again == kInstallSucceeded ? PackLanded(setting) : std::string("the next install ") + InstallOutcomeName(again);
}

// Ended before call `endedAt`; the next install of the same pack then
// finds a folder swapped for a link at each moment of its recovery in turn.
void SwapForLinksAfterCrash(const Setting &setting, unsigned endedAt, Tally *tally)
{
    std::string beyond = setting.client + "/../beyond";
    for (unsigned moment = 1;; ++moment) {
        std::string label = "ended before call " + std::to_string(endedAt) + ", then at moment " +
                            std::to_string(moment) + " of its recovery, ";
        if (!EndWithJournal(setting, endedAt, kUndamaged))
            return Note(tally, label, "could not be made");
        LinkSwap swap = {{}, moment, 0, false, false, nullptr, false};
        std::vector<std::string> folders = InstallFolders(setting);
        folders.push_back(setting.target);
        RemoveTree(beyond);
        mkdir(beyond.c_str(), 0755);
        for (const std::string &folder : folders) {
            std::string outside = beyond + "/" + std::to_string(swap.folders.size());
            swap.folders.push_back({folder, outside, Sentinels(folder), false, false, 0});
            if (!WriteTree(outside, swap.folders.back().sentinels))
                return Note(tally, label, "could not be made");
        }
        linkSwap = &swap;
        ResetFileCalls();
        InstallOutcome recovered = RecordedInstall(setting, SwapForLink, nullptr);
        if (!swap.tried)
            break;
        ++tally->swapped;
        label += swap.tried->path.substr(setting.skins.size() + 1) + " swapped for a link out of Skins";
        Note(tally, label, JudgeSwap(setting, swap, recovered));
    }
    RemoveTree(beyond);
}

// ---- The sweep of one pack -----------------------------------------------------------

void PrintCalls(const CallLog &log)
{
    for (size_t i = 0; i < log.size(); ++i)
        printf("    call %zu: %s %s %s\n", i + 1, FileCallKindName(log[i].kind), log[i].path.c_str(),
               log[i].secondPath.c_str());
}

void PrintRow(const char *name, const Tally &tally)
{
    printf("%-40s %5u %9u %13u %6u %9u %11u %6u %6u %9u %7u %5u %6u %7u %6u %7u %7zu\n", name, tally.calls,
           tally.oneFault, tally.secondFaults, tally.ended, tally.powerCuts, tally.interleaved, tally.waited,
           tally.names, tally.momentary, tally.written, tally.torn, tally.unread, tally.planted, tally.tidied,
           tally.swapped, tally.wrong.size());
}

struct Options {
    bool listCalls = false;
    std::string only;
    bool swapsOnly = false;  // only the links swapped in and the folders tidied after a crash
};

bool Report(const SweepCase &sweep, const Tally &tally, Tally *total);

bool Sweep(const SweepCase &sweep, const std::string &work, const Options &options, Tally *total)
{
    Setting setting;
    if (!Prepare(sweep, work, &setting)) {
        printf("%s: FAILED to prepare the Skins folder\n", sweep.name);
        return false;
    }
    CallLog log;
    ResetFileCalls();
    unsigned strayBefore = StrayHandleUses();
    InstallOutcome clean = Watched(setting, setting.package, &log);
    std::string cleanProblem = Judge(setting, clean, log, strayBefore, setting.before, setting.expected);
    if (clean != kInstallSucceeded || !cleanProblem.empty()) {
        printf("%s: FAILED: the clean install %s %s\n", sweep.name, InstallOutcomeName(clean), cleanProblem.c_str());
        return false;
    }
    if (options.listCalls)
        PrintCalls(log);
    Tally tally;
    tally.calls = static_cast<unsigned>(log.size());
    for (unsigned number = 1; number <= log.size(); ++number) {
        FileCallKind kind = log[number - 1].kind;
        SwapForLinksAfterCrash(setting, number, &tally);
        if (options.swapsOnly) {
            TidyAfterCrash(setting, number, &tally);
            continue;
        }
        size_t count = 0;
        const DWORD *errors = WindowsErrorsOf(kind, &count);
        for (size_t i = 0; i < count; ++i)
            FailOnce(setting, number, kind, errors[i], &tally);
        FailTwice(setting, number, errors[0], &tally);
        if (kind == kCallRename)
            RefuseRename(setting, number, &tally);
        WriteDuring(setting, number, &tally);
        EndAt(setting, number, &tally);
        PowerCutAt(setting, number, &tally);
        InterleaveAt(setting, number, &tally);
        InterleaveAt(setting, number, &tally, true);
        FailJournalReads(setting, number, &tally);
        TidyAfterCrash(setting, number, &tally);
        ReplayJournal(setting, number, &tally);
        if (!setting.before.count(sweep.folder))
            MakeTargetDuring(setting, number, &tally);
    }
    if (options.swapsOnly) {
        RemoveTree(setting.client);
        return Report(sweep, tally, total);
    }
    EndAt(setting, static_cast<unsigned>(log.size()) + 1, &tally);
    TearJournal(setting, log, &tally);
    PlantJournals(setting, &tally);
    std::set<std::string> names = NamesUsed(setting, log);
    for (const std::string &name : names) {
        TakeNames(setting, {name}, true, &tally);
        TakeNames(setting, {name}, false, &tally);
    }
    TakeNames(setting, names, true, &tally);
    TakeNames(setting, names, false, &tally);
    for (TakeMoment moment : {kAsNamed, kAsLeft, kAsMade}) {
        TakeChosenNames(setting, moment, true, &tally);
        TakeChosenNames(setting, moment, false, &tally);
    }
    TakeChosenNames(setting, kAsMade, true, &tally, true);
    if (sweep.customised) {
        // Upgraded twice: the second upgrade finds the first's folder.
        LayOut(setting, setting.before);
        Install(setting, setting.package);
        InstallOutcome again = Watched(setting, setting.package, &log);
        Note(&tally, "the second upgrade", Judge(setting, again, log, strayBefore, setting.before, setting.expected));
    }
    RemoveTree(setting.client);
    return Report(sweep, tally, total);
}

bool Report(const SweepCase &sweep, const Tally &tally, Tally *total)
{
    PrintRow(sweep.name, tally);
    for (const std::string &wrong : tally.wrong)
        printf("  WRONG %s\n", wrong.c_str());
    total->calls += tally.calls;
    total->oneFault += tally.oneFault;
    total->secondFaults += tally.secondFaults;
    total->ended += tally.ended;
    total->interleaved += tally.interleaved;
    total->waited += tally.waited;
    total->names += tally.names;
    total->momentary += tally.momentary;
    total->written += tally.written;
    total->powerCuts += tally.powerCuts;
    total->torn += tally.torn;
    total->unread += tally.unread;
    total->planted += tally.planted;
    total->tidied += tally.tidied;
    total->swapped += tally.swapped;
    total->wrong.insert(total->wrong.end(), tally.wrong.begin(), tally.wrong.end());
    return tally.wrong.empty();
}

}  // namespace

int main(int argc, char **argv)
{
    Options options;
    std::string work;
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--calls") == 0)
            options.listCalls = true;
        else if (strcmp(argv[i], "--first") == 0)
            stopAtFirstWrong = true;
        else if (strcmp(argv[i], "--only") == 0 && i + 1 < argc)
            options.only = argv[++i];
        else if (strcmp(argv[i], "--swaps") == 0)
            options.swapsOnly = true;
        else
            work = argv[i];
    }
    if (work.empty()) {
        char folder[] = "/tmp/install-sweep-XXXXXX";
        if (!mkdtemp(folder))
            return 2;
        work = folder;
    } else {
        mkdir(work.c_str(), 0755);
    }
    // The children's installs keep tickets in the user's registry, which
    // the next install reads, as on Windows.
    std::string registry = work + "/registry";
    unlink(registry.c_str());
    if (!KeepStandInRegistryIn(registry.c_str()))
        return 2;
    printf("%-40s %5s %9s %13s %6s %9s %11s %6s %6s %9s %7s %5s %6s %7s %6s %7s %7s\n", "pack", "calls",
           "one fault", "second faults", "ended", "power cut", "interleaved", "waited", "names", "momentary", "written",
           "torn", "unread", "planted", "tidied", "swapped", "lost or mixed");
    bool passed = true;
    Tally total;
    for (const SweepCase &sweep : Cases()) {
        if (options.only.empty() || strstr(sweep.name, options.only.c_str()))
            passed = Sweep(sweep, work, options, &total) && passed;
    }
    PrintRow("all", total);
    printf("install sweep: %s\n", passed ? "passed" : "FAILED");
    return passed ? 0 : 1;
}
