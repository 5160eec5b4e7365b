// The walk over the client's skin list, called in-process on a list and
// manifest files made in the test prefix.
#include "base/heap_text.h"
#include "app/installer_state.h"
#include "client/skin_activation.h"
#include "package_builder.h"

#include <gtest/gtest.h>

#include <map>

namespace {

const wchar_t kSkinListKey[] = L"Software\\Veltrane\\Veltrane\\Skins";

// One registry value to write before the walk runs.
struct ListValue {
    std::wstring name;
    DWORD type;
    std::string data;  // a DWORD's bytes, or a string's UTF-8
};

ListValue Flag(const std::wstring &name, DWORD flag)
{
    // The DWORD's four bytes are copied in host order, and WriteList stores them as they are.
    return {name, REG_DWORD, std::string(reinterpret_cast<const char *>(&flag), sizeof flag)};
}

ListValue Text(const std::wstring &name, const std::string &text)
{
    // The UTF-8 text is widened, and its terminator is added, only when WriteList writes it.
    return {name, REG_SZ, text};
}

struct ManifestFile {
    std::wstring path;  // below the Skins folder
    std::string bytes;
};

// The after map is compared as a whole with everything read back. Any value it does not list must
// therefore be absent, and any value it lists must match.
struct WalkCase {
    const char *label;
    std::vector<ListValue> before;
    std::vector<ManifestFile> files;
    std::map<std::wstring, std::string> after;  // name as enumerated -> "dword N" / "string S"
};

// The name in this manifest is never checked. Only its type decides whether the entry counts as a
// skin.
const std::string kSkin = "<manifest type=\"skin\" name=\"X\"/>";

// Every case expects Night\skin.xml at 1, the name SetUp composes from packageName and
// manifestFileName. An existing NIGHT\SKIN.XML is matched regardless of case and set to 1, and no
// second entry is added. An entry with no manifest on disk keeps its data. "Language", an empty
// type and a BOM before "language" stay 1. "SKIN", a missing type attribute, UTF-16 text and empty
// or BOM-only files become 0. When one value's name is over 255 units, the entries before it are
// changed and the entries after it are left as they were.
const WalkCase kWalkCases[] = {
    {"empty list", {}, {}, {{L"Night\\skin.xml", "dword 1"}}},
    {"entry present with 0, other skin deactivated",
     {Flag(L"Night\\skin.xml", 0), Flag(L"Blue\\skin.xml", 1)},
     {{L"Blue\\skin.xml", kSkin}},
     {{L"Night\\skin.xml", "dword 1"}, {L"Blue\\skin.xml", "dword 0"}}},
    {"case-different entry kept under its own name",
     {Flag(L"NIGHT\\SKIN.XML", 0)}, {}, {{L"NIGHT\\SKIN.XML", "dword 1"}}},
    {"skins after the match are still deactivated",
     {Flag(L"Night\\skin.xml", 0), Flag(L"Late\\skin.xml", 1)},
     {{L"Late\\skin.xml", kSkin}},
     {{L"Night\\skin.xml", "dword 1"}, {L"Late\\skin.xml", "dword 0"}}},
    {"deleted folder keeps its data", {Flag(L"Gone\\skin.xml", 1)}, {},
     {{L"Gone\\skin.xml", "dword 1"}, {L"Night\\skin.xml", "dword 1"}}},
    {"types decide",
     {Flag(L"Lang\\lang.xml", 1), Flag(L"Caps\\skin.xml", 1), Flag(L"Empty\\skin.xml", 1)},
     {{L"Lang\\lang.xml", "<manifest type=\"Language\"/>"},
      {L"Caps\\skin.xml", "<manifest type=\"SKIN\"/>"},
      {L"Empty\\skin.xml", "<manifest type=\"\"/>"}},
     {{L"Lang\\lang.xml", "dword 1"}, {L"Caps\\skin.xml", "dword 0"}, {L"Empty\\skin.xml", "dword 1"},
      {L"Night\\skin.xml", "dword 1"}}},
    {"files without a usable type count as skins",
     {Flag(L"A\\skin.xml", 1), Flag(L"B\\skin.xml", 1), Flag(L"C\\skin.xml", 1), Flag(L"D\\skin.xml", 1),
      Flag(L"E\\skin.xml", 1), Flag(L"F\\skin.xml", 1)},
     {{L"A\\skin.xml", ""},
      {L"B\\skin.xml", "<skin/>"},
      {L"C\\skin.xml", "<manifest name=\"untyped\"/>"},
      {L"D\\skin.xml", std::string("\xFF\xFE<\0m\0a\0n\0i\0f\0e\0s\0t\0", 20)},
      {L"E\\skin.xml", "\xEF\xBB\xBF"},
      {L"F\\skin.xml", "\xEF\xBB\xBF<manifest type=\"language\"/>"}},
     {{L"A\\skin.xml", "dword 0"}, {L"B\\skin.xml", "dword 0"}, {L"C\\skin.xml", "dword 0"},
      {L"D\\skin.xml", "dword 0"}, {L"E\\skin.xml", "dword 0"}, {L"F\\skin.xml", "dword 1"},
      {L"Night\\skin.xml", "dword 1"}}},
    {"string data becomes a DWORD 0", {Text(L"Str\\skin.xml", "1")}, {{L"Str\\skin.xml", kSkin}},
     {{L"Str\\skin.xml", "dword 0"}, {L"Night\\skin.xml", "dword 1"}}},
    {"unnamed default value is never written", {Text(L"", "keep")}, {},
     {{L"", "string keep"}, {L"Night\\skin.xml", "dword 1"}}},
    {"a name over 255 units ends the walk",
     {Flag(L"A\\skin.xml", 1), Flag(std::wstring(300, L'l'), 1), Flag(L"Z\\skin.xml", 1)},
     {{L"A\\skin.xml", kSkin}, {L"Z\\skin.xml", kSkin}},
     {{L"A\\skin.xml", "dword 0"}, {std::wstring(300, L'l'), "dword 1"}, {L"Z\\skin.xml", "dword 1"},
      {L"Night\\skin.xml", "dword 1"}}},
};

// The ASSERT_EQ inside returns only from this helper, so a test that uses it goes on to compare
// against the list it failed to write.
void WriteList(const std::vector<ListValue> &values)
{
    HKEY key;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kSkinListKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr), 0);
    for (const ListValue &value : values) {
        std::wstring text = Widen(value.data);
        const BYTE *data = value.type == REG_DWORD ? reinterpret_cast<const BYTE *>(value.data.data())
                                                   : reinterpret_cast<const BYTE *>(text.c_str());
        // String data includes its terminator. For example, "1" widens to one character plus a
        // null, which is 4 bytes.
        DWORD size = value.type == REG_DWORD ? 4 : static_cast<DWORD>((text.size() + 1) * 2);
        RegSetValueExW(key, value.name.c_str(), 0, value.type, data, size);
    }
    RegCloseKey(key);
}

// Every value of the list by name as enumerated (with a large buffer).
std::map<std::wstring, std::string> ReadList()
{
    // When the key is missing the map is empty, which is what cases that expect no list compare
    // against.
    std::map<std::wstring, std::string> values;
    HKEY key;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kSkinListKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return values;
    // The loop ends on any enumeration error, including the end of the values.
    for (DWORD index = 0;; ++index) {
        // 1024 units of name room lets the 300-unit name be read back and compared.
        wchar_t name[1024];
        DWORD capacity = 1024, type = 0;
        BYTE data[1024] = {};
        // Two bytes are held back in the zeroed buffer, so string data always ends in a wide null.
        DWORD size = sizeof data - 2;
        if (RegEnumValueW(key, index, name, &capacity, nullptr, &type, data, &size) != ERROR_SUCCESS)
            break;
        values[name] = type == REG_DWORD ? "dword " + std::to_string(*reinterpret_cast<DWORD *>(data))
                                         : "string " + Narrow(reinterpret_cast<wchar_t *>(data));
    }
    RegCloseKey(key);
    return values;
}

class SkinList : public testing::Test {
protected:
    void SetUp() override
    {
        // The scratch folder stands in for the Skins folder. The install base is that folder
        // followed by a backslash, and the package Night with its skin.xml is the skin the walk is
        // expected to mark.
        RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Veltrane");
        skins = ScratchFolder();
        ResetInstallerState();
        InstallerState.packageName = DuplicateText(L"Night");
        InstallerState.manifestFileName = DuplicateText(L"skin.xml");
        ComposeText(InstallerState.installBase, MAX_PATH, {skins.c_str(), L"\\"});
    }
    void TearDown() override
    {
        // Releases the strings that SetUp and the tests duplicated into the installer state.
        ResetInstallerState();
        RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Veltrane");
    }

    void WriteManifest(const ManifestFile &file)
    {
        std::wstring path = skins + L"\\" + file.path;
        // Only the immediate parent folder is created, so a manifest path may sit only one folder
        // deep.
        CreateDirectoryW(path.substr(0, path.rfind(L'\\')).c_str(), nullptr);
        ASSERT_TRUE(WriteFileBytes(path, file.bytes));
    }

    std::wstring skins;
};

class SkinListWalk : public SkinList, public testing::WithParamInterface<WalkCase> {};

TEST_P(SkinListWalk, MarksTheNewSkinAndDeactivatesOtherSkins)
{
    for (const ManifestFile &file : GetParam().files)
        WriteManifest(file);
    WriteList(GetParam().before);
    // The walk returns 1 when it ran over an existing list with both names present.
    EXPECT_EQ(ActivateInstalledSkin(), 1);
    EXPECT_EQ(ReadList(), GetParam().after);
}

// Every character that is not alphanumeric becomes an underscore, so "empty list" is named
// empty_list.
INSTANTIATE_TEST_SUITE_P(Table, SkinListWalk, testing::ValuesIn(kWalkCases),
                         [](const testing::TestParamInfo<WalkCase> &info) {
                             std::string label;
                             for (const char *c = info.param.label; *c; ++c)
                                 label += isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                             return label;
                         });

TEST_F(SkinList, MissingKeyIsNotCreated)
{
    // With no list, the walk returns 0 and the key is still missing afterwards.
    EXPECT_EQ(ActivateInstalledSkin(), 0);
    HKEY key;
    EXPECT_NE(RegOpenKeyExW(HKEY_CURRENT_USER, kSkinListKey, 0, KEY_READ, &key), ERROR_SUCCESS);
}

TEST_F(SkinList, MissingNamesTouchNothing)
{
    WriteList({Flag(L"A\\skin.xml", 1)});
    // Without a manifest file name the walk returns 0 and writes nothing, not even to entries for
    // skins already on disk.
    ReleaseString(&InstallerState.manifestFileName);
    EXPECT_EQ(ActivateInstalledSkin(), 0);
    EXPECT_EQ(ReadList(), (std::map<std::wstring, std::string>{{L"A\\skin.xml", "dword 1"}}));
}

TEST_F(SkinList, EntryNameTooLongForItsBufferTouchesNothing)
{
    WriteList({Flag(L"A\\skin.xml", 1)});
    WriteManifest({L"A\\skin.xml", kSkin});
    ReleaseString(&InstallerState.packageName);
    InstallerState.packageName = DuplicateText(std::wstring(251, L'n').c_str());  // 251 + 1 + 8 = 260 units
    // The walk gives up before any write, so A, a skin on disk, keeps its 1.
    EXPECT_EQ(ActivateInstalledSkin(), 0);
    EXPECT_EQ(ReadList(), (std::map<std::wstring, std::string>{{L"A\\skin.xml", "dword 1"}}));
}

TEST_F(SkinList, ManifestTooLargeToBufferCountsAsNoSkin)
{
    // 16 MiB of spaces after a valid skin manifest makes the file too large to buffer.
    WriteManifest({L"Huge\\skin.xml", "<manifest type=\"skin\"/>" + std::string(16u * 1024u * 1024u, ' ')});
    WriteList({Flag(L"Huge\\skin.xml", 1)});
    EXPECT_EQ(ActivateInstalledSkin(), 1);
    // The oversized manifest is read as no skin, so its entry keeps 1, while the walk still
    // succeeds for Night.
    EXPECT_EQ(ReadList()[L"Huge\\skin.xml"], "dword 1");
}

}  // namespace
