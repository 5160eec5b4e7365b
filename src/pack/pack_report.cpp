// skinpack's output: UTF-8 text, or one JSON object, on standard output.
#include "pack/pack_report.h"

#include <windows.h>

#include <stdio.h>

// Writes the bytes exactly as given, without conversion and without adding a line end; every
// caller supplies its own "\n".
void WriteOut(const std::string &text)
{
    fwrite(text.data(), 1, text.size(), stdout);
}

void WriteError(const std::string &text)
{
    // Flushing standard output first keeps text already written ahead of this error line when both
    // streams reach the same terminal or file.
    fflush(stdout);
    fwrite(text.data(), 1, text.size(), stderr);
}

#ifdef _WIN32
std::string SystemErrorText(DWORD error)
{
    wchar_t *text = nullptr;
    // FORMAT_MESSAGE_ALLOCATE_BUFFER makes the system allocate the text, so the pointer's own
    // address is passed, cast, as the buffer; LocalFree below releases it.
    DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                      FORMAT_MESSAGE_IGNORE_INSERTS,
                                  nullptr, error, 0, reinterpret_cast<wchar_t *>(&text), 0, nullptr);
    std::string words = length ? ToUtf8(text) : "";
    LocalFree(text);
    // System messages end in "\r\n" and sometimes spaces, and these are trimmed. An error with no
    // system text, say 1234, becomes "system error 1234".
    while (!words.empty() && (words.back() == '\n' || words.back() == '\r' || words.back() == ' '))
        words.pop_back();
    return words.empty() ? "system error " + std::to_string(error) : words;
}
#else
std::string SystemErrorText(DWORD error)
{
    return WindowsErrorText(error);
}
#endif

std::string ToUtf8(const wchar_t *text)
{
    // Passing -1 counts the terminating null, so 1 means empty text and 0 a failed conversion.
    // Both return an empty string without a second call.
    int bytes = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (bytes <= 1)
        return std::string();
    std::string utf8(static_cast<size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, &utf8[0], bytes, nullptr, nullptr);
    // Drops the null the conversion wrote; "abc" measures 4 bytes and keeps 3.
    utf8.resize(static_cast<size_t>(bytes) - 1);
    return utf8;
}

std::string DisplayedPath(const wchar_t *path)
{
    std::string text = ToUtf8(path);
#ifndef _WIN32
    // Off Windows the installer's backslash joins are shown as slashes.
    for (char &unit : text) {
        if (unit == '\\')
            unit = '/';
    }
#endif
    // A trailing separator is dropped unless it is the whole path, so a path ending in
    // "Languages\" loses its last separator while "/" stays "/".
    if (text.size() > 1 && (text.back() == '\\' || text.back() == '/'))
        text.pop_back();
    return text;
}

namespace {

std::string FindingLine(const PackFinding &finding)
{
    std::string line = finding.warning ? "  warning: " : "  error: ";
    if (finding.hasEntry)
        line += finding.entry + ": ";
    return line + finding.message + "\n";
}

std::string AttributeText(const PackAttribute &attribute)
{
    // A present attribute is quoted even when empty, which keeps "" apart from an absent one shown
    // as (none). JsonAttribute makes the same split with null.
    return attribute.present ? "\"" + attribute.value + "\"" : "(none)";
}


std::string JsonAttribute(const PackAttribute &attribute)
{
    return attribute.present ? JsonString(attribute.value) : "null";
}

std::string JsonFinding(const PackFinding &finding)
{
    std::string object = "{\"severity\": " + JsonString(finding.warning ? "warning" : "error");
    if (finding.hasEntry)
        object += ", \"entry\": " + JsonString(finding.entry);
    return object + ", \"message\": " + JsonString(finding.message) + "}";
}

// Each element goes on its own line indented four spaces, and the closing bracket is indented two
// to sit under the keys of the object around it. An empty vector gives "[]".
template <typename Item, typename Format>
std::string JsonArray(const std::vector<Item> &items, Format format)
{
    std::string array = "[";
    for (size_t i = 0; i < items.size(); ++i)
        array += (i ? ",\n    " : "\n    ") + format(items[i]);
    return array + (items.empty() ? "]" : "\n  ]");
}

std::string JsonFiles(const PackCheck &check)
{
    return JsonArray(check.files, [](const PackFile &file) {
        return "{\"entry\": " + JsonString(file.entry) + ", \"target\": " + JsonString(file.target) + "}";
    });
}

}  // namespace

void PrintFindings(const PackCheck &check)
{
    std::string text;
    for (const PackFinding &finding : check.findings)
        text += FindingLine(finding);
    // An empty check prints a placeholder line, so its section never appears blank.
    WriteOut(text.empty() ? "  no findings\n" : text);
}

void PrintFileList(const PackCheck &check)
{
    std::string text;
    for (const PackFile &file : check.files)
        text += "  " + file.entry + " -> " + file.target + "\n";
    WriteOut(text.empty() ? "  no files\n" : text);
}

void PrintCheck(const PackCheck &check)
{
    WriteOut("The dialog shows:\n  caption: " + check.caption + "\n  name line: " + check.nameLine +
             "\n  author line: " + check.authorLine + "\n");
    WriteOut("Manifest:\n  type: " + AttributeText(check.type) + (check.isLanguagePack ? " (a language pack)" : " (a skin)") +
             "\n  name: " + AttributeText(check.name) + "\n  version: " + AttributeText(check.version) +
             "\n  author: " + AttributeText(check.author) + "\n  updatedby: " + AttributeText(check.updatedBy) + "\n");
    WriteOut("Files, below the Skins folder:\n");
    PrintFileList(check);
    WriteOut("Findings:\n");
    PrintFindings(check);
    WriteOut(std::string("Verdict: ") + check.verdict + "\n");
}

std::string FileListAsJson(const PackCheck &check)
{
    return "{\n  \"verdict\": " + JsonString(check.verdict) + ",\n  \"files\": " + JsonFiles(check) + "\n}";
}

std::string ProblemAsJson(const std::string &problem, const std::string &pack)
{
    // Without a pack path the object holds only "error", e.g. {"error": "..."}.
    return "{" + (pack.empty() ? std::string() : "\"pack\": " + JsonString(pack) + ", ") +
           "\"error\": " + JsonString(problem) + "}";
}

// The fields are written in a fixed order, and "pack" leads only when a path was given. The
// attributes use null for absent values, while the dialog's lines are always strings.
std::string CheckAsJson(const PackCheck &check, const std::string &pack)
{
    std::string json = "{\n  ";
    if (!pack.empty())
        json += "\"pack\": " + JsonString(pack) + ",\n  ";
    json += "\"verdict\": " + JsonString(check.verdict);
    json += ",\n  \"findings\": " + JsonArray(check.findings, JsonFinding);
    json += ",\n  \"type\": " + JsonAttribute(check.type);
    json += ",\n  \"language\": " + std::string(check.isLanguagePack ? "true" : "false");
    json += ",\n  \"name\": " + JsonAttribute(check.name);
    json += ",\n  \"version\": " + JsonAttribute(check.version);
    json += ",\n  \"author\": " + JsonAttribute(check.author);
    json += ",\n  \"updatedby\": " + JsonAttribute(check.updatedBy);
    json += ",\n  \"caption\": " + JsonString(check.caption);
    json += ",\n  \"nameLine\": " + JsonString(check.nameLine);
    json += ",\n  \"authorLine\": " + JsonString(check.authorLine);
    json += ",\n  \"files\": " + JsonFiles(check);
    return json + "\n}";
}

std::string JsonString(const std::string &text)
{
    std::string quoted = "\"";
    for (unsigned char byte : text) {
        if (byte == '"' || byte == '\\') {
            quoted += '\\';
            quoted += static_cast<char>(byte);
        } else if (byte < 0x20) {
            char escape[8];
            snprintf(escape, sizeof escape, "\\u%04x", byte);
            quoted += escape;
        } else {
            quoted += static_cast<char>(byte);
        }
    }
    return quoted + "\"";
}

std::string JsonList(const std::vector<std::string> &texts)
{
    std::string list;
    for (const std::string &text : texts)
        list += (list.empty() ? "" : ", ") + JsonString(text);
    return "[" + list + "]";
}

// JSON of several packs is an array of their objects.
void WriteJsonObjects(const std::vector<std::string> &objects, bool several)
{
    std::string joined;
    for (const std::string &object : objects)
        joined += (joined.empty() ? "" : ",\n") + object;
    // With several set the objects are wrapped in an array, even when there are none or one.
    // Otherwise they are written as joined, and nothing is written when there are none.
    if (several)
        WriteOut("[\n" + joined + "\n]\n");
    else if (!objects.empty())
        WriteOut(joined + "\n");
}

void WriteOutcomeLine(const std::string &line, const std::vector<std::string> &causes)
{
    std::string whole = line;
    // Example: the line "Blue: failed" with causes A and B prints "Blue: failed: A; B".
    for (size_t i = 0; i < causes.size(); ++i)
        whole += (i == 0 ? ": " : "; ") + causes[i];
    WriteOut(whole + "\n");
}
