// Fuzzes the whole install: each input is a package, served from memory,
// installed natively over a fixed Skins folder (a previous version of the
// "Night" skin with a file of the user's, another skin, a language pack).
// A package the install accepts must leave exactly its flattened files, as
// an independent reading of the archive gives them, over what was there,
// upgraded as the record of installs decides, and its entry in the record;
// one it refuses or fails on must leave Skins as it was; no run may name a
// path outside its target or leave a handle open. Any breach aborts.
#include "fuzz_support.h"
#include "install_oracle.h"
#include "native_install.h"

#include <fault_plan.h>
#include <standins.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>

namespace {

// Beside a target named by one unit whose paths reach the limit, the install
// looks for free one-character names for its staging and backup folders and
// takes two; what already bears such a name stays untouched, which the
// comparison of the whole Skins folder checks.
const bool kOneUnitSiblingsTolerated = true;

wchar_t kPackagePath[] = L"/fuzz/install/package.sks";
const char kPackageUtf8[] = "/fuzz/install/package.sks";

std::string work;
std::string skins;
wchar_t *client;
FolderTree before;

std::string Manifest(const char *type, const char *name, const char *version)
{
    return std::string("<manifest type=\"") + type + "\" name=\"" + name + "\" version=\"" + version + "\"/>";
}

bool InstallFromMemory(const std::vector<ZipEntry> &entries)
{
    std::string bytes = ZipBytes(entries);
    ServeFileFromMemory(kPackagePath, bytes.data(), bytes.size());
    bool installed = InstallNatively(client, kPackagePath) == kInstallSucceeded;
    ServeFileFromMemory(nullptr, nullptr, 0);
    return installed;
}

bool SetUp()
{
    work = MakeWorkFolder("skin-install-fuzz");
    if (work.empty())
        return false;
    std::string clientFolder = work + "/client";
    skins = clientFolder + "/Skins";
    client = WidenUtf8(clientFolder.c_str());
    bool made = client && mkdir(clientFolder.c_str(), 0755) == 0 && mkdir(skins.c_str(), 0755) == 0 &&
                mkdir((skins + "/Languages").c_str(), 0755) == 0 &&
                WriteTree(skins + "/Other", {{"skin.xml", Manifest("skin", "Other", "1")}}) &&
                InstallFromMemory({{"skin.xml", Manifest("skin", "Night", "1")},
                                   {"images/a.bmp", "BM first a"},
                                   {"b.bmp", "BM first b"}}) &&
                WriteBytes(skins + "/Night/mine.txt", "the user's own") &&
                InstallFromMemory({{"deutsch.xml", Manifest("language", "Deutsch", "1")}, {"flags.bmp", "de"}});
    // Laid out again, the record holds the times it is read with, so that a
    // failed run must leave its bytes exactly.
    before = ReadTree(skins);
    return made && WriteTree(skins, before);
}

// The target's path, each name taking the case of one that was there, as
// the file system would find it.
std::string TargetPath(const std::string &name)
{
    std::string relative;
    for (size_t start = 0; start <= name.size();) {
        size_t end = name.find('/', start);
        if (end == std::string::npos)
            end = name.size();
        std::string part = name.substr(start, end - start);
        std::string path = relative.empty() ? part : relative + "/" + part;
        for (const auto &item : before) {
            if (item.second == kFolderMark && strcasecmp(item.first.c_str(), path.c_str()) == 0)
                path = item.first;
        }
        relative = path;
        start = end + 1;
    }
    return relative;
}

void Breach(const std::string &problem)
{
    fprintf(stderr, "install oracle: %s\n", problem.c_str());
    abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    if (!SetUp()) {
        fprintf(stderr, "install fuzzer: the Skins folder could not be set up\n");
        abort();
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string bytes(reinterpret_cast<const char *>(data), size);
    ServeFileFromMemory(kPackagePath, bytes.data(), bytes.size());
    CallLog log;
    unsigned strayBefore = StrayHandleUses();
    ResetFileCalls();
    WatchCalls(&log);
    OpenedPack opened;
    InstallOutcome outcome = InstallNatively(client, kPackagePath, &opened);
    StopWatchingCalls();
    ServeFileFromMemory(nullptr, nullptr, 0);
    // The record names the pack as the dialog read it from the manifest.
    PackIdentity identity = {opened.language, opened.name, opened.version};
    std::string relative = opened.target.empty() ? "" : TargetPath(opened.target);
    FolderTree expected;
    if (outcome == kInstallSucceeded) {
        FolderTree files;
        if (!ReadFlattenedFiles(bytes, &files))
            Breach("installed a package that does not read whole");
        expected = ExpectedSkins(before, relative, files, &identity);
    }
    RunToJudge run = {outcome == kInstallSucceeded, &before, &expected, skins, kPackageUtf8,
                      relative.empty() ? "" : skins + "/" + relative, &log, strayBefore, kOneUnitSiblingsTolerated};
    std::string problem = JudgeRun(run);
    if (!problem.empty())
        Breach(problem);
    if (!WriteTreeAgain(skins, before, log))
        Breach("the Skins folder could not be laid out again");
    ForgetFolderIndexes();
    return 0;
}
