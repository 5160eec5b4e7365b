// What the skinpack tests share: running skinpack.exe, reading its JSON,
// and a scratch client folder named as the client's Path, with the real
// dialog beside it.
#pragma once

#include "console_run.h"
#include "dialog_driver.h"
#include "dialog_texts.h"
#include "package_builder.h"
#include "resource.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

inline const std::string kManifest = "<manifest type=\"skin\" name=\"Night\" version=\"2.1\" author=\"Mira\"/>";
inline const std::string kPicture = "BM picture data";
inline const std::string kLanguageManifest =
    "<manifest type=\"language\" name=\"English\" version=\"1.0\" author=\"Mira\"/>";

// The client folder has this many characters whatever the test is called,
// so that path lengths land on the same side of the limit every time.
inline const size_t kClientLength = 150;

// ---- skinpack's JSON, read as far as the tests need it ----

struct Finding {
    // These are kept exactly as the JSON gives them, and they stay empty when a key is absent.
    std::string severity, entry, message;
    // This separates a finding with no "entry" key from one whose entry is the empty string.
    // HasFinding relies on that difference.
    bool hasEntry = false;
};

struct Report {
    std::string pack;
    std::string verdict;
    std::vector<Finding> findings;
    // install's
    std::string outcome;
    std::vector<std::string> causes;
    std::string target;  // "" for null
    // The value -1 stays when no "files" key was read, or when the value was a list that SkipValue
    // passed over.
    long files = -1;
    std::vector<std::pair<std::string, std::string>> kept;  // each file and the name it is kept as
};

// Reads skinpack's one object: the values above are kept, every other
// value is only checked to be well formed.
class JsonReader {
public:
    // text_ is held by reference, so the string must outlive the reader. ParseReport and
    // ParseReports keep it alive for the whole call.
    explicit JsonReader(const std::string &text) : text_(text) {}

    bool Read(Report *report)
    {
        // Only whitespace may follow the object, so any trailing text makes the read fail.
        return ReadObject(report) && AtEnd();
    }

    // An array of such objects, as check of several packs writes.
    bool ReadAll(std::vector<Report> *reports)
    {
        if (!Take('['))
            return false;
        do {
            // The report is appended before it is read, so a failed read leaves a partly filled
            // last element in the vector.
            reports->emplace_back();
            if (!ReadObject(&reports->back()))
                return false;
        } while (Take(','));
        return Take(']') && AtEnd();
    }

private:
    bool AtEnd()
    {
        SkipSpace();
        return at_ == text_.size();
    }

    bool ReadObject(Report *report)
    {
        if (!Take('{'))
            return false;
        do {
            std::string key;
            if (!ReadString(&key) || !Take(':'))
                return false;
            // ReadLiteral and ReadCount consume nothing but spaces when they fail. That lets the
            // alternative after || start at the same character. For example, "files": [ ... ]
            // fails ReadCount at '[' and is then skipped whole. A key seen twice keeps its last
            // value, because ReadString clears first.
            bool read = key == "verdict"    ? ReadString(&report->verdict)
                        : key == "pack"     ? ReadString(&report->pack)
                        : key == "findings" ? ReadFindings(&report->findings)
                        : key == "outcome"  ? ReadString(&report->outcome)
                        : key == "causes"   ? ReadStrings(&report->causes)
                        : key == "target"   ? ReadLiteral("null") || ReadString(&report->target)
                        : key == "files"    ? ReadCount(&report->files) || SkipValue()  // check's is a list
                        : key == "kept"     ? ReadKept(&report->kept)
                                            : SkipValue();
            if (!read)
                return false;
        } while (Take(','));
        return Take('}');
    }

    void SkipSpace()
    {
        while (at_ < text_.size() && strchr(" \t\r\n", text_[at_]))
            ++at_;
    }

    bool Take(char c)
    {
        SkipSpace();
        if (at_ >= text_.size() || text_[at_] != c)
            return false;
        ++at_;
        return true;
    }

    bool ReadString(std::string *value)
    {
        if (!Take('"'))
            return false;
        value->clear();
        while (at_ < text_.size() && text_[at_] != '"') {
            char c = text_[at_++];
            // Raw control bytes inside a string are rejected, as JSON forbids them unescaped.
            if (static_cast<unsigned char>(c) < 0x20)
                return false;
            if (c != '\\') {
                *value += c;
                continue;
            }
            if (at_ >= text_.size())
                return false;
            char escaped = text_[at_++];
            const char *plain = strchr("\"\\/bfnrt", escaped);
            // The escaped != '\0' test matters because strchr finds the terminator. The escape
            // letter's index picks the byte: 'n' is at index 5 of "\"\\/bfnrt", and index 5 of the
            // second table is '\n'.
            if (plain && escaped) {
                *value += "\"\\/\b\f\n\r\t"[plain - "\"\\/bfnrt"];
            } else if (escaped == 'u' && at_ + 4 <= text_.size()) {
                // skinpack escapes only control characters this way.
                unsigned long unit = strtoul(text_.substr(at_, 4).c_str(), nullptr, 16);
                if (unit >= 0x80)
                    return false;
                *value += static_cast<char>(unit);
                at_ += 4;
            } else {
                return false;
            }
        }
        // An unterminated string reaches the end of the text, and this Take fails.
        return Take('"');
    }

    bool ReadLiteral(const char *literal)
    {
        SkipSpace();
        if (text_.compare(at_, strlen(literal), literal) != 0)
            return false;
        at_ += strlen(literal);
        return true;
    }

    // Only unsigned digit runs count, so "-1" or "2.5" fails here.
    bool ReadCount(long *count)
    {
        SkipSpace();
        size_t start = at_;
        while (at_ < text_.size() && isdigit(static_cast<unsigned char>(text_[at_])))
            ++at_;
        if (at_ == start)
            return false;
        *count = strtol(text_.substr(start, at_ - start).c_str(), nullptr, 10);
        return true;
    }

    bool ReadStrings(std::vector<std::string> *values)
    {
        if (!Take('['))
            return false;
        // An empty list is accepted and leaves values untouched.
        if (Take(']'))
            return true;
        do {
            values->emplace_back();
            if (!ReadString(&values->back()))
                return false;
        } while (Take(','));
        return Take(']');
    }

    // Every value inside a finding must be a string, or the whole read fails. Keys other than the
    // three known ones are read and dropped.
    bool ReadFindings(std::vector<Finding> *findings)
    {
        if (!Take('['))
            return false;
        if (Take(']'))
            return true;
        do {
            Finding finding;
            if (!Take('{'))
                return false;
            do {
                std::string key, value;
                if (!ReadString(&key) || !Take(':') || !ReadString(&value))
                    return false;
                if (key == "severity")
                    finding.severity = value;
                else if (key == "entry")
                    finding.entry = value, finding.hasEntry = true;
                else if (key == "message")
                    finding.message = value;
            } while (Take(','));
            if (!Take('}'))
                return false;
            // The finding is pushed only after its closing brace, so a broken finding never
            // reaches the list.
            findings->push_back(finding);
        } while (Take(','));
        return Take(']');
    }

    // A pair lacking "file" or "as" is kept with an empty string in that place.
    bool ReadKept(std::vector<std::pair<std::string, std::string>> *kept)
    {
        if (!Take('['))
            return false;
        if (Take(']'))
            return true;
        do {
            std::string file, as;
            if (!Take('{'))
                return false;
            do {
                std::string key, value;
                if (!ReadString(&key) || !Take(':') || !ReadString(&value))
                    return false;
                if (key == "file")
                    file = value;
                else if (key == "as")
                    as = value;
            } while (Take(','));
            if (!Take('}'))
                return false;
            kept->emplace_back(file, as);
        } while (Take(','));
        return Take(']');
    }

    // This recurses through nested lists and objects. Their keys must be strings, and their
    // numbers must be unsigned digit runs, as in ReadCount.
    bool SkipValue()
    {
        SkipSpace();
        if (at_ >= text_.size())
            return false;
        std::string ignored;
        switch (text_[at_]) {
        case '"':
            return ReadString(&ignored);
        case '[':
        case '{': {
            // The opening bracket is consumed before the empty-container check, so "{}" and "[]"
            // are accepted here.
            bool object = text_[at_++] == '{';
            if (Take(object ? '}' : ']'))
                return true;
            do {
                if (object && (!ReadString(&ignored) || !Take(':')))
                    return false;
                if (!SkipValue())
                    return false;
            } while (Take(','));
            return Take(object ? '}' : ']');
        }
        default: {
            long count;
            return ReadLiteral("null") || ReadLiteral("true") || ReadLiteral("false") || ReadCount(&count);
        }
        }
    }

    const std::string &text_;
    size_t at_ = 0;
};

inline bool ParseReport(const std::string &json, Report *report)
{
    return JsonReader(json).Read(report);
}

inline bool ParseReports(const std::string &json, std::vector<Report> *reports)
{
    return JsonReader(json).ReadAll(reports);
}

// This is meant for assertion messages. A finding without an entry shows "-" in the brackets.
inline std::string Describe(const Report &report)
{
    std::string text = "verdict " + report.verdict + "; findings:";
    for (const Finding &finding : report.findings)
        text += "\n  " + finding.severity + " [" + (finding.hasEntry ? finding.entry : "-") + "] " + finding.message;
    return text;
}

// A finding of this severity naming the entry ("": none) with the word.
inline bool HasFinding(const Report &report, const std::string &severity, const std::string &entry,
                       const std::string &word)
{
    for (const Finding &finding : report.findings) {
        // An empty entry demands a finding with no entry key at all. A non-empty one demands that
        // exact entry. The word may sit anywhere in the message.
        if (finding.severity == severity && finding.hasEntry == !entry.empty() && finding.entry == entry &&
            finding.message.find(word) != std::string::npos)
            return true;
    }
    return false;
}

// ---- running the two programs ----

inline std::string WithoutCarriageReturns(std::string text)
{
    // Every CR is removed, not only one before an LF.
    text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
    return text;
}

// Windows' text mode ends skinpack's lines with CR LF; the tests read LF.
inline ConsoleRun RunSkinpack(const std::vector<std::wstring> &arguments)
{
    ConsoleRun result = RunConsoleProgram(ProgramBesideTests(L"skinpack.exe"), arguments);
    result.out = WithoutCarriageReturns(result.out);
    result.err = WithoutCarriageReturns(result.err);
    return result;
}

// A run the command cannot make: it finishes with exit code 2 and writes
// nothing to standard output. *shown gets the arguments, for messages.
inline ConsoleRun RunExpectingExitTwo(const std::vector<std::wstring> &arguments, std::string *shown)
{
    // The arguments are joined with a trailing space and used only to label failures.
    shown->clear();
    for (const std::wstring &argument : arguments)
        *shown += Narrow(argument) + " ";
    ConsoleRun result = RunSkinpack(arguments);
    // EXPECT rather than ASSERT, so the run still comes back for the caller's own checks on err.
    EXPECT_TRUE(result.finished) << *shown;
    EXPECT_EQ(result.exitCode, 2u) << *shown;
    EXPECT_EQ(result.out, "") << *shown;
    return result;
}

inline bool Contains(const std::string &text, const std::string &part)
{
    return text.find(part) != std::string::npos;
}

// The lines of text that start with prefix, without it.
inline std::vector<std::string> LinesAfter(const std::string &text, const std::string &prefix)
{
    std::vector<std::string> lines;
    size_t at = 0;
    // Text ending in '\n' gives no empty last line, because at then equals size. For example,
    // "a\nb\n" with prefix "" gives {"a", "b"}. A last line without '\n' is still read.
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(at, end - at);
        // A line shorter than the prefix compares unequal and is skipped. An empty prefix matches
        // every line.
        if (line.compare(0, prefix.size(), prefix) == 0)
            lines.push_back(line.substr(prefix.size()));
        at = end + 1;
    }
    return lines;
}

// A scratch folder with a client folder of kClientLength characters, named
// as the client's Path in the prefix's registry.
class Skinpack : public testing::Test {
protected:
    void SetUp() override
    {
        // This clears the key under HKEY_CURRENT_USER, with its subkeys, so each test starts
        // without values left by another. TearDown clears it again.
        RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Veltrane");
        folder = ScratchFolder();
        // This guarantees at least two 'c' characters. kClientLength - folder.size() - 1 is then
        // at least 2.
        ASSERT_LT(folder.size() + 2, kClientLength);
        client = folder + L"\\" + std::wstring(kClientLength - folder.size() - 1, L'c');
        // Only the path is recorded here. The Skins folder is not created, so tests make it when
        // they need it.
        skins = client + L"\\Skins";
        ASSERT_TRUE(CreateDirectoryW(client.c_str(), nullptr));
        SetClientPath(client);
    }

    void TearDown() override
    {
        // The dialog is stopped before the registry key goes, so nothing started from it outlives
        // the test.
        StopSkin(&run);
        RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Veltrane");
    }

    std::wstring Build(const std::vector<PackageEntry> &entries)
    {
        // This is always the same file, pack.sks in the scratch folder.
        std::wstring path = folder + L"\\pack.sks";
        EXPECT_TRUE(BuildPackage(path, entries));
        return path;
    }

    // skinpack check --json against the scratch client folder.
    ConsoleRun CheckJson(const std::wstring &path, Report *report)
    {
        // --base points check at the scratch client rather than whatever the registry names.
        ConsoleRun result = RunSkinpack({L"check", L"--json", L"--base", client, path});
        EXPECT_TRUE(result.finished);
        EXPECT_TRUE(ParseReport(result.out, report)) << "not the JSON expected:\n" << result.out << result.err;
        return result;
    }

    void Open(const std::wstring &path)
    {
        // dialog is reset first. A failed ASSERT returns from Open with dialog still null, which
        // DialogOutcome tests for.
        dialog = nullptr;
        // The path is quoted so the command line keeps it as one argument.
        ASSERT_TRUE(StartSkin(L"\"" + path + L"\"", &run));
        ASSERT_TRUE(IsInstallerDialog(run.window));
        dialog = run.window;
    }

    // What the dialog does with the pack, in skinpack's words; anything
    // else is spelt out so that a mismatch shows it.
    std::string DialogOutcome(const std::wstring &path)
    {
        Open(path);
        if (!dialog)
            return "no dialog";
        std::wstring status = ControlText(dialog, IDC_STATUS);
        // A disabled Install button with the refusal text is skinpack's "refused". Any other
        // status is spelt out for the mismatch.
        if (!ControlEnabled(dialog, IDC_INSTALL))
            return status == kRefusal ? "refused" : "Install disabled, status: " + Narrow(status);
        if (!PressButton(dialog, IDC_INSTALL))
            return "Install could not be pressed";
        status = ControlText(dialog, IDC_STATUS);
        // The status is read before the dialog is stopped, since afterwards there is no window to
        // read.
        StopSkin(&run);
        // Either success text counts, since the language install reports its own.
        if (status == kSuccess || status == kLanguageSuccess)
            return "installs";
        return status == kFailure ? "fails" : "status: " + Narrow(status);
    }

    std::wstring folder, client, skins;
    SkinRun run;
    HWND dialog = nullptr;
};

inline std::vector<PackageEntry> SkinWith(const std::vector<PackageEntry> &more,
                                          const std::string &manifest = kManifest)
{
    // skin.xml always comes first, with kManifest unless another manifest is given. The extra
    // entries follow in the order passed.
    std::vector<PackageEntry> entries = {{"skin.xml", manifest}};
    entries.insert(entries.end(), more.begin(), more.end());
    return entries;
}
