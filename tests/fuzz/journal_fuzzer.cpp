// Fuzzes the journal's reader and the recovery that acts on it: each input
// becomes the journal an ended install left beside a fixed Skins folder
// (the "Night" skin with a file of the user's, another skin, a language
// pack, and a link "out" to a folder outside Skins), then a small skin is
// installed. The first byte chooses how: 0, the bytes as they are (a
// journal anyone could write); 1, the rest as records, each sealed with the
// user's own key as the installer would seal it, each plan with the ticket
// the registry keeps for the journal, so that the fuzzer reaches the plans
// themselves. Either way the install must land or fail cleanly,
// nothing outside Skins may change, no call may go through the link, no
// handle may stay open, and the next install must land. Unsealed bytes
// must leave every file of the user's as it was. Any breach aborts.
#include "fuzz_support.h"
#include "install_oracle.h"
#include "native_install.h"

#include "journal_writer.h"

#include "base/heap_text.h"
#include "install/install_record.h"

#include <fault_plan.h>
#include <shlwapi.h>
#include <standins.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

wchar_t kPackagePath[] = L"/fuzz/journal/zeta.sks";

std::string work;
std::string skins;
std::string outside;
wchar_t *client;
FolderTree before;
FolderTree outsideBefore;
std::string package;
JournalKey key;

std::string Manifest(const char *type, const char *name, const char *version)
{
    return std::string("<manifest type=\"") + type + "\" name=\"" + name + "\" version=\"" + version + "\"/>";
}

InstallOutcome InstallPackage(const std::string &bytes)
{
    ServeFileFromMemory(kPackagePath, bytes.data(), bytes.size());
    InstallOutcome outcome = InstallNatively(client, kPackagePath);
    ServeFileFromMemory(nullptr, nullptr, 0);
    return outcome;
}

bool SetUp()
{
    work = MakeWorkFolder("skin-journal-fuzz");
    if (work.empty())
        return false;
    std::string clientFolder = work + "/client";
    skins = clientFolder + "/Skins";
    outside = work + "/outside";
    outsideBefore = {{"docs", kFolderMark}, {"docs/letter.txt", "a letter outside Skins"}, {"empty", kFolderMark}};
    client = WidenUtf8(clientFolder.c_str());
    package = ZipBytes({{"skin.xml", Manifest("skin", "Zeta", "1")}, {"z.bmp", "BM zeta"}});
    bool made = client && mkdir(clientFolder.c_str(), 0755) == 0 && mkdir(skins.c_str(), 0755) == 0 &&
                mkdir((skins + "/Languages").c_str(), 0755) == 0 && WriteTree(outside, outsideBefore) &&
                symlink(outside.c_str(), (skins + "/out").c_str()) == 0 &&
                WriteTree(skins + "/Other", {{"skin.xml", Manifest("skin", "Other", "1")}}) &&
                InstallPackage(ZipBytes({{"skin.xml", Manifest("skin", "Night", "1")}, {"b.bmp", "BM first b"}})) ==
                    kInstallSucceeded &&
                WriteBytes(skins + "/Night/mine.txt", "the user's own") &&
                InstallPackage(ZipBytes({{"deutsch.xml", Manifest("language", "Deutsch", "1")},
                                         {"flags.bmp", "de"}})) == kInstallSucceeded &&
                ReadUsersJournalKey(&key);
    before = ReadTree(skins);
    return made;
}

void Breach(const std::string &problem);

// The ticket in place in a plan long enough to hold one.
std::string WithTicket(uint32_t type, std::string body, const std::string &ticket)
{
    if (type == 1 && body.size() >= 4 + ticket.size())
        body.replace(4, ticket.size(), ticket);
    return body;
}

// The input's records, each sealed after the one before, behind the header.
std::string SealedJournal(const uint8_t *data, size_t size)
{
    std::string ticket = KeepJournalTicket(skins, "~install1.journal");
    if (ticket.empty())
        Breach("no ticket could be kept");
    uint64_t seal = 0;
    std::string journal = JournalHeader(key, &seal);
    size_t at = 0;
    while (size - at >= 8) {
        uint32_t type, length;
        memcpy(&type, data + at, 4);
        memcpy(&length, data + at + 4, 4);
        if (size - at - 8 < length)
            break;
        PutRecord(&journal, key, &seal, type,
                  WithTicket(type, std::string(reinterpret_cast<const char *>(data + at + 8), length), ticket));
        at += 8 + length;
    }
    journal.append(reinterpret_cast<const char *>(data + at), size - at);
    return journal;
}

void Breach(const std::string &problem)
{
    fprintf(stderr, "journal oracle: %s\n", problem.c_str());
    abort();
}

// A call that changes the disk names a path below Skins, never through the link.
void CheckPaths(const CallLog &log)
{
    std::string link = skins + "/out";
    for (const ChangedPath &changed : ChangedPaths(log)) {
        const std::string &path = *changed.path;
        if (path.compare(0, skins.size() + 1, skins + "/") != 0)
            Breach(std::string(FileCallKindName(changed.call->kind)) + " " + path + ", outside Skins");
        if (path.compare(0, link.size() + 1, link + "/") == 0)
            Breach("changed " + path + ", through a link");
    }
}

// The record as it would read without the pack the fuzzer installs.
std::string WithoutZeta(const std::string &bytes)
{
    InstallRecord record = {};
    RecordProblem problem = {};
    unsigned char *rendered = nullptr;
    size_t size = 0;
    std::string result = bytes;
    if (ParseInstallRecord(reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size(), &record, &problem) &&
        ForgetRecordedPack(&record, kRecordedSkin, L"Zeta") &&
        RenderInstallRecord(record, &rendered, &size) == kRecordSound)
        result.assign(reinterpret_cast<const char *>(rendered), size);
    ReleaseBytes(rendered);
    ReleaseInstallRecord(&record);
    return result;
}

// Unsealed, every file of the user's stays: only the journal may go, and
// the record gains the pack installed and nothing else.
void CheckUntouched(const std::string &journal)
{
    FolderTree after = ReadTree(skins);
    after.erase("Zeta");
    after.erase("Zeta/skin.xml");
    after.erase("Zeta/z.bmp");
    auto record = after.find("~installed.record");
    if (record != after.end())
        record->second = WithoutZeta(record->second);
    auto left = after.find("~install1.journal");
    if (left != after.end() && left->second != journal)
        Breach("the journal someone else wrote was changed");
    if (left != after.end())
        after.erase(left);
    std::string difference = TreeDifference(before, after);
    if (!difference.empty())
        Breach("an unsealed journal changed Skins: " + difference);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    if (!SetUp()) {
        fprintf(stderr, "journal fuzzer: the Skins folder could not be set up\n");
        abort();
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0 || data[0] > 1)
        return 0;
    bool sealed = data[0] == 1;
    std::string journal = sealed ? SealedJournal(data + 1, size - 1)
                                 : std::string(reinterpret_cast<const char *>(data + 1), size - 1);
    if (!WriteBytes(skins + "/~install1.journal", journal))
        Breach("the journal could not be written");
    CallLog log;
    unsigned strayBefore = StrayHandleUses();
    ResetFileCalls();
    WatchCalls(&log);
    InstallOutcome first = InstallPackage(package);
    StopWatchingCalls();
    CheckPaths(log);
    if (OpenHandleCount() != 0 || StrayHandleUses() != strayBefore)
        Breach("a handle was left open or used after its close");
    if (TreeDifference(outsideBefore, ReadTree(outside)) != "")
        Breach("the folder outside Skins changed");
    if (!sealed && first != kInstallSucceeded)
        Breach(std::string("an unsealed journal left the install ") + InstallOutcomeName(first));
    if (!sealed)
        CheckUntouched(journal);
    if (InstallPackage(package) != kInstallSucceeded)
        Breach(std::string("after that journal, the first install ") + InstallOutcomeName(first) +
               " and the next one did not land");
    if (!WriteTree(skins, before))
        Breach("the Skins folder could not be laid out again");
    return 0;
}
