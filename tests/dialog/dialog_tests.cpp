// The installer dialog of the real skin.exe, opened on packages built in the
// test: what it shows for accepted and refused packs, its texts and their
// bounds, its controls as the template lays them out, and its pixels.
#include "dialog_driver.h"
#include "dialog_texts.h"
#include "package_builder.h"
#include "resource.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

namespace {

// Ten seconds for the skin process to end after the dialog is closed; the wait fails the test if
// the process is still running by then.
constexpr DWORD kExitTimeoutMs = 10000;

// A manifest start tag from attribute pairs; a null value leaves the attribute out.
struct Attribute {
    const char *name;
    // A null value drops the attribute from the tag, while an empty string still writes it as
    // name="".
    const char *value;
};

// Builds a self-closing tag, so {{"name", "Night"}, {"version", nullptr}} gives <manifest
// name="Night"/>. Values go in verbatim with no escaping, which lets the tables pass "&amp;" and
// bare ampersands straight to the dialog.
std::string ManifestTag(const std::vector<Attribute> &attributes)
{
    std::string tag = "<manifest";
    for (const Attribute &attribute : attributes) {
        if (attribute.value)
            tag += std::string(" ") + attribute.name + "=\"" + attribute.value + "\"";
    }
    return tag + "/>";
}

std::vector<PackageEntry> SkinEntries(const std::string &manifest)
{
    // Three entries (the manifest, a folder entry and a two-byte bitmap file), so an accepted skin
    // built from them has an entry count of 3 for the progress range.
    return {{"skin.xml", manifest}, {"images/", ""}, {"images/back.bmp", "BM"}};
}

class InstallerDialog : public testing::Test {
protected:
    // Each test gets its own scratch folder, so the fixed name pack.sks never meets a package left
    // by another test.
    void SetUp() override { folder = ScratchFolder(); }

    // Builds the package and opens the dialog on it, as the shell would.
    void Open(const std::vector<PackageEntry> &entries)
    {
        std::wstring path = folder + L"\\pack.sks";
        ASSERT_TRUE(BuildPackage(path, entries));
        // The path is wrapped in quotes as the argument text, the way the shell passes a
        // double-clicked file.
        OpenPath(L"\"" + path + L"\"");
    }

    void OpenPath(const std::wstring &argumentText)
    {
        // ASSERT_* here only leaves this helper, so dialog stays null when skin does not start or
        // its first window is not the installer dialog.
        ASSERT_TRUE(StartSkin(argumentText, &run));
        ASSERT_TRUE(IsInstallerDialog(run.window));
        dialog = run.window;
    }

    std::wstring Text(int id) const { return ControlText(dialog, id); }

    // end is any function that ends the dialog given its window, such as PressClose or
    // CloseByCaption.
    void ExpectExitCodeZeroAfter(void (*end)(HWND))
    {
        end(dialog);
        // Starting at STILL_ACTIVE keeps a wait that never fills the code from looking like an
        // exit code of zero.
        DWORD exitCode = STILL_ACTIVE;
        ASSERT_TRUE(WaitForSkinExit(run, kExitTimeoutMs, &exitCode));
        EXPECT_EQ(0u, exitCode);
    }

    std::wstring folder;
    SkinRun run;
    // Declared after run, so it is destroyed before run and stops a skin process that is still
    // running while run is still intact.
    StopSkinOnExit stop{&run};
    HWND dialog = nullptr;
};

// IDOK is the button labelled &Close in the control table below.
void PressClose(HWND dialog)
{
    EXPECT_TRUE(PressButton(dialog, IDOK));
}

TEST_F(InstallerDialog, AcceptedSkinIsReadyToInstall)
{
    Open(SkinEntries(ManifestTag({{"type", "skin"}, {"name", "Night"}, {"version", "2.1"}, {"author", "Ann"}})));
    EXPECT_EQ(L"Night 2.1 - Veltrane Skin Installer", WindowCaption(dialog));
    EXPECT_EQ(L"Night 2.1", Text(IDC_NAME));
    EXPECT_EQ(L"By Ann", Text(IDC_AUTHOR));
    EXPECT_EQ(L"Ready to install", Text(IDC_STATUS));
    EXPECT_EQ(L"Select &Skin", Text(IDC_SELECT));
    EXPECT_TRUE(ControlEnabled(dialog, IDC_INSTALL));
    EXPECT_TRUE(ControlEnabled(dialog, IDOK));
    EXPECT_FALSE(ControlEnabled(dialog, IDC_SELECT));
    ProgressState progress = ReadProgress(dialog, IDC_PROGRESS);
    EXPECT_EQ(0, progress.low);
    // The high end is 3 because SkinEntries makes three archive entries.
    EXPECT_EQ(3, progress.high) << "one step per archive entry";
    EXPECT_EQ(0, progress.position);
    ExpectExitCodeZeroAfter(PressClose);
}

// The manifest comes before the unsafe entry, so its metadata is shown.
TEST_F(InstallerDialog, RefusedPackageShowsWhyAndCannotInstall)
{
    // The entry with ".." is what gets the package refused; its manifest is still read because it
    // comes first.
    Open({{"skin.xml", ManifestTag({{"name", "Night"}, {"version", "2.1"}, {"author", "Ann"}})},
          {"../escape.bmp", "BM"}});
    EXPECT_EQ(kRefusal, Text(IDC_STATUS));
    EXPECT_EQ(L"Night 2.1 - Veltrane Skin Installer", WindowCaption(dialog));
    EXPECT_EQ(L"Night 2.1", Text(IDC_NAME));
    EXPECT_EQ(L"By Ann", Text(IDC_AUTHOR));
    EXPECT_FALSE(ControlEnabled(dialog, IDC_INSTALL));
    EXPECT_TRUE(ControlEnabled(dialog, IDOK));
    EXPECT_FALSE(ControlEnabled(dialog, IDC_SELECT));
    ProgressState progress = ReadProgress(dialog, IDC_PROGRESS);
    EXPECT_EQ(0, progress.low);
    // The range again equals the entry count, here two, and a refusal sets the position to the
    // high end.
    EXPECT_EQ(2, progress.high);
    EXPECT_EQ(2, progress.position) << "the bar shows full";
}

// What the pack's type and name make of the captions, accepted or refused.
struct PackKindCase {
    const char *label;
    std::vector<PackageEntry> entries;
    const wchar_t *caption;
    const wchar_t *nameLine;
    const wchar_t *selectLabel;
    const wchar_t *status;
};

// The type is matched without regard to case ("Language", "language" and "LANGUAGE" all give the
// language texts), "lang" falls back to a skin, a missing name gives "Unknown Skin" even for a
// language pack, and the ".hidden" entry or a missing manifest gives the refusal.
const PackKindCase kPackKindCases[] = {
    {"language pack", {{"English.xml", ManifestTag({{"type", "Language"}, {"name", "English"}, {"version", "1.0"}})}},
     L"English 1.0 - Veltrane Language Installer", L"English 1.0", L"Configure &Language...", L"Ready to install"},
    {"refused language pack",
     {{"English.xml", ManifestTag({{"type", "language"}, {"name", "English"}, {"version", "1.0"}})}, {".hidden", ""}},
     L"English 1.0 - Veltrane Language Installer", L"English 1.0", L"Configure &Language...", kRefusal},
    {"language pack without a name", {{"English.xml", ManifestTag({{"type", "LANGUAGE"}, {"version", "1.0"}})}},
     L"Veltrane Language Installer", L"Unknown Skin", L"Configure &Language...", L"Ready to install"},
    {"skin without a name", {{"skin.xml", ManifestTag({{"type", "skin"}, {"version", "1.0"}})}},
     L"Veltrane Skin Installer", L"Unknown Skin", L"Select &Skin", L"Ready to install"},
    {"other type is a skin", {{"skin.xml", ManifestTag({{"type", "lang"}, {"name", "Day"}, {"version", "3"}})}},
     L"Day 3 - Veltrane Skin Installer", L"Day 3", L"Select &Skin", L"Ready to install"},
    {"no manifest at all", {{"readme.txt", "hello"}}, L"Veltrane Skin Installer", L"Unknown Skin", L"Select &Skin",
     kRefusal},
};

class PackKind : public InstallerDialog, public testing::WithParamInterface<PackKindCase> {};

// Found by argument-dependent lookup, so the label is printed for this parameter in test names and
// failure messages.
void PrintTo(const PackKindCase &row, std::ostream *out)
{
    *out << row.label;
}

TEST_P(PackKind, SetsCaptionsAndLabels)
{
    const PackKindCase &row = GetParam();
    Open(row.entries);
    EXPECT_EQ(row.caption, WindowCaption(dialog));
    EXPECT_EQ(row.nameLine, Text(IDC_NAME));
    EXPECT_EQ(row.selectLabel, Text(IDC_SELECT));
    EXPECT_EQ(row.status, Text(IDC_STATUS));
    // Select stays disabled for every kind, accepted or refused.
    EXPECT_FALSE(ControlEnabled(dialog, IDC_SELECT));
}

INSTANTIATE_TEST_SUITE_P(Table, PackKind, testing::ValuesIn(kPackKindCases));

// The name line is "%s %s" of name and version, the caption "%s - %s" of
// the name line and the title; texts keep their ampersands as written.
struct NameCase {
    const char *name;
    const char *version;
    const wchar_t *nameLine;
    const wchar_t *caption;
};

// An absent version and an empty one both leave the blank from "%s %s", so the name line ends in a
// blank and the caption has two before the dash; "&amp;" and bare ampersands come through
// untouched.
const NameCase kNameCases[] = {
    {"Night", "2.1", L"Night 2.1", L"Night 2.1 - Veltrane Skin Installer"},
    {"Night", nullptr, L"Night ", L"Night  - Veltrane Skin Installer"},
    {"Night", "", L"Night ", L"Night  - Veltrane Skin Installer"},
    {"", "1.0", L" 1.0", L" 1.0 - Veltrane Skin Installer"},
    {"Rock &amp; Roll", "1&2", L"Rock &amp; Roll 1&2", L"Rock &amp; Roll 1&2 - Veltrane Skin Installer"},
    {"A&B &&C", "&", L"A&B &&C &", L"A&B &&C & - Veltrane Skin Installer"},
};

class NameLine : public InstallerDialog, public testing::WithParamInterface<NameCase> {};

void PrintTo(const NameCase &row, std::ostream *out)
{
    *out << "name " << row.name << ", version " << (row.version ? row.version : "absent");
}

TEST_P(NameLine, ComposesNameAndCaption)
{
    const NameCase &row = GetParam();
    // With version null, ManifestTag leaves the attribute out altogether, which is the "absent"
    // row.
    Open(SkinEntries(ManifestTag({{"name", row.name}, {"version", row.version}})));
    EXPECT_EQ(row.nameLine, Text(IDC_NAME));
    EXPECT_EQ(row.caption, WindowCaption(dialog));
}

INSTANTIATE_TEST_SUITE_P(Table, NameLine, testing::ValuesIn(kNameCases));

struct AuthorCase {
    const char *author;
    const char *updater;
    const wchar_t *authorLine;
};

// Both absent gives "Unknown Author"; an updater equal to the author is dropped only on an
// exact-case match, so "ANN" after "Ann" is kept; empty strings count as present and still get "By
// " or "Updated by ".
const AuthorCase kAuthorCases[] = {
    {nullptr, nullptr, L"Unknown Author"},
    {"Ann", nullptr, L"By Ann"},
    {nullptr, "Bob", L"Updated by Bob"},
    {"Ann", "Bob", L"By Ann; Updated by Bob"},
    {"Ann", "Ann", L"By Ann"},
    {"Ann", "ANN", L"By Ann; Updated by ANN"},
    {"", nullptr, L"By "},
    {"", "Bob", L"By ; Updated by Bob"},
    {nullptr, "", L"Updated by "},
    {"Ann &amp; Co", "B&B", L"By Ann &amp; Co; Updated by B&B"},
};

class AuthorLine : public InstallerDialog, public testing::WithParamInterface<AuthorCase> {};

void PrintTo(const AuthorCase &row, std::ostream *out)
{
    *out << "author " << (row.author ? row.author : "absent") << ", updater "
         << (row.updater ? row.updater : "absent");
}

TEST_P(AuthorLine, CombinesAuthorAndUpdater)
{
    const AuthorCase &row = GetParam();
    // The updater is read from the "updatedby" attribute.
    Open(SkinEntries(ManifestTag({{"name", "Night"}, {"author", row.author}, {"updatedby", row.updater}})));
    EXPECT_EQ(row.authorLine, Text(IDC_AUTHOR));
}

INSTANTIATE_TEST_SUITE_P(Table, AuthorLine, testing::ValuesIn(kAuthorCases));

// Composed texts are cut to 259 units, the buffer less its terminator.
struct LongTextCase {
    const char *label;
    std::vector<Attribute> attributes;
    int id;  // 0: the caption
    std::wstring expected;
};

// 300 units, longer than any 259-unit buffer can hold.
const std::string kLong(300, 'x');
const std::wstring kLongWide(300, L'x');
// With " 1" and " - Veltrane Skin Installer" these make captions of 259 and 260 units.
const std::string kFittingName(231, 'x');
const std::string kOverlongName(232, 'x');

// The kept lengths are 259 less the fixed prefix: "Night " is 6 units and leaves 253, "By " 3
// leaves 256, "Updated by " 11 leaves 248, "By Ann; Updated by " 19 leaves 240. A long author
// fills the buffer, so "; Updated by Bob" is lost entirely.
const LongTextCase kLongTextCases[] = {
    {"name line", {{"name", kLong.c_str()}, {"version", "1"}}, IDC_NAME, kLongWide.substr(0, 259)},
    {"caption", {{"name", kLong.c_str()}, {"version", "1"}}, 0, kLongWide.substr(0, 259)},
    {"long version", {{"name", "Night"}, {"version", kLong.c_str()}}, IDC_NAME,
     L"Night " + kLongWide.substr(0, 253)},
    {"caption from a full name line", {{"name", "Night"}, {"version", kLong.c_str()}}, 0,
     L"Night " + kLongWide.substr(0, 253)},
    {"caption just fitting", {{"name", kFittingName.c_str()}, {"version", "1"}}, 0,
     std::wstring(231, L'x') + L" 1 - Veltrane Skin Installer"},
    {"caption one over", {{"name", kOverlongName.c_str()}, {"version", "1"}}, 0,
     std::wstring(232, L'x') + L" 1 - Veltrane Skin Installe"},
    {"author", {{"name", "Night"}, {"author", kLong.c_str()}}, IDC_AUTHOR, L"By " + kLongWide.substr(0, 256)},
    {"updater only", {{"name", "Night"}, {"updatedby", kLong.c_str()}}, IDC_AUTHOR,
     L"Updated by " + kLongWide.substr(0, 248)},
    {"author and updater", {{"name", "Night"}, {"author", "Ann"}, {"updatedby", kLong.c_str()}}, IDC_AUTHOR,
     L"By Ann; Updated by " + kLongWide.substr(0, 240)},
    {"long author and updater", {{"name", "Night"}, {"author", kLong.c_str()}, {"updatedby", "Bob"}}, IDC_AUTHOR,
     L"By " + kLongWide.substr(0, 256)},
};

class LongText : public InstallerDialog, public testing::WithParamInterface<LongTextCase> {};

void PrintTo(const LongTextCase &row, std::ostream *out)
{
    *out << row.label;
}

TEST_P(LongText, IsCutTo259Units)
{
    const LongTextCase &row = GetParam();
    Open(SkinEntries(ManifestTag(row.attributes)));
    // Row id 0 stands for the window caption, read with WindowCaption in place of a control.
    std::wstring shown = row.id ? Text(row.id) : WindowCaption(dialog);
    // The size is checked apart from the text, so a cut at the wrong point reports a count that
    // can be read, not just two long strings.
    EXPECT_EQ(row.expected.size(), shown.size());
    EXPECT_EQ(row.expected, shown);
}

INSTANTIATE_TEST_SUITE_P(Table, LongText, testing::ValuesIn(kLongTextCases));

// The progress range holds only the low 16 bits of the entry count.
struct EntryCountCase {
    int entries;
    int high;
};

// 65536 is 0x10000, whose low 16 bits are 0; 65537 leaves 1.
const EntryCountCase kEntryCountCases[] = {{65536, 0}, {65537, 1}};

class EntryCount : public InstallerDialog, public testing::WithParamInterface<EntryCountCase> {};

void PrintTo(const EntryCountCase &row, std::ostream *out)
{
    *out << row.entries << " entries";
}

TEST_P(EntryCount, SetsProgressRangeFromLowBits)
{
    std::vector<PackageEntry> entries = {{"skin.xml", ManifestTag({{"name", "Many"}})}};
    // The loop starts at 1 because the manifest is already the first entry, so the package holds
    // exactly GetParam().entries entries.
    for (int i = 1; i < GetParam().entries; ++i)
        entries.push_back({"f" + std::to_string(i), "", true});
    Open(entries);
    EXPECT_EQ(L"Ready to install", Text(IDC_STATUS));
    ProgressState progress = ReadProgress(dialog, IDC_PROGRESS);
    EXPECT_EQ(0, progress.low);
    EXPECT_EQ(GetParam().high, progress.high);
    EXPECT_EQ(0, progress.position);
}

INSTANTIATE_TEST_SUITE_P(Table, EntryCount, testing::ValuesIn(kEntryCountCases));

// A package that cannot be counted still gets a range of one step.
TEST_F(InstallerDialog, UnreadablePackageGetsRangeOfOne)
{
    // Three packages that cannot be counted: a file that is not an archive, an empty archive and a
    // path with no file behind it.
    std::wstring notZip = folder + L"\\plain.sks";
    ASSERT_TRUE(WriteFileBytes(notZip, "not a zip archive"));
    std::wstring empty = folder + L"\\empty.sks";
    ASSERT_TRUE(BuildPackage(empty, {}));
    for (const std::wstring &path : {notZip, empty, folder + L"\\missing.sks"}) {
        SCOPED_TRACE(Narrow(path));
        OpenPath(L"\"" + path + L"\"");
        EXPECT_EQ(kRefusal, Text(IDC_STATUS));
        EXPECT_EQ(L"Veltrane Skin Installer", WindowCaption(dialog));
        ProgressState progress = ReadProgress(dialog, IDC_PROGRESS);
        EXPECT_EQ(0, progress.low);
        EXPECT_EQ(1, progress.high);
        EXPECT_EQ(1, progress.position);
        // Each path gets its own skin run; the fixture's stop guard covers the run of the last
        // one.
        StopSkin(&run);
    }
}

TEST_F(InstallerDialog, EscapeDoesNothing)
{
    Open(SkinEntries(ManifestTag({{"name", "Night"}})));
    // Both the Escape key and a direct IDCANCEL command are sent, and WaitUntilIdle lets the
    // dialog handle them before anything is checked.
    ASSERT_TRUE(PressEscapeKey(run));
    ASSERT_TRUE(SendCancelCommand(dialog));
    WaitUntilIdle(run);
    EXPECT_TRUE(SkinIsRunning(run));
    EXPECT_TRUE(IsWindowVisible(dialog));
    EXPECT_EQ(L"Ready to install", Text(IDC_STATUS));
    EXPECT_TRUE(ControlEnabled(dialog, IDC_INSTALL));
}

TEST_F(InstallerDialog, CaptionCloseEndsWithExitCodeZero)
{
    Open(SkinEntries(ManifestTag({{"name", "Night"}})));
    ExpectExitCodeZeroAfter(CloseByCaption);
}

// The controls in template order, and how opening the dialog changes them:
// four statics become owner-drawn, Select is disabled, the banner is added.
struct ControlCase {
    int id;
    const wchar_t *className;
    const wchar_t *text;
    DWORD style;
    DialogUnits units;
};

constexpr DWORD kVisibleChild = WS_CHILD | WS_VISIBLE;
constexpr DWORD kOwnerDrawn = kVisibleChild | SS_OWNERDRAW;

// Listed in the order GetWindow walks the children. Id -1 is the etched line, which has no id of
// its own. The panel, name, author and status statics are owner-drawn, and Select is disabled.
const ControlCase kControlCases[] = {
    {IDC_PANEL, L"Static", L"", kOwnerDrawn, {0, 31, 293, 75}},
    {IDC_NAME, L"Static", L"Night 2.1", kOwnerDrawn, {10, 38, 265, 14}},
    {IDC_AUTHOR, L"Static", L"By Ann", kOwnerDrawn, {10, 52, 265, 19}},
    {IDC_PROGRESS, L"msctls_progress32", L"Progress1", kVisibleChild | WS_BORDER, {10, 74, 273, 10}},
    {IDC_STATUS, L"Static", L"Ready to install", kOwnerDrawn, {10, 91, 273, 8}},
    {-1, L"Static", L"", kVisibleChild | SS_ETCHEDHORZ, {0, 106, 293, 1}},
    {IDC_SELECT, L"Button", L"Select &Skin", kVisibleChild | WS_TABSTOP | BS_PUSHBUTTON | WS_DISABLED,
     {9, 114, 83, 15}},
    {IDC_INSTALL, L"Button", L"&Install", kVisibleChild | WS_TABSTOP | BS_DEFPUSHBUTTON, {190, 114, 45, 15}},
    {IDOK, L"Button", L"&Close", kVisibleChild | WS_TABSTOP | BS_PUSHBUTTON, {240, 114, 45, 15}},
};

// The themed progress bar takes WS_BORDER off itself and draws its own frame.
DWORD StyleAsCompared(int id, DWORD style)
{
    // Applied to both the expected style and the actual one, so WS_BORDER is ignored only for the
    // progress bar.
    return id == IDC_PROGRESS ? style & ~WS_BORDER : style;
}

void ExpectControl(HWND control, const ControlCase &row)
{
    SCOPED_TRACE(testing::Message() << "control " << row.id);
    wchar_t className[64] = L"";
    GetClassNameW(control, className, ARRAYSIZE(className));
    // Compared without regard to case, since the system may report a class name such as Static in
    // another case.
    EXPECT_EQ(0, lstrcmpiW(row.className, className)) << Narrow(className);
    EXPECT_EQ(row.id, GetWindowLongW(control, GWL_ID));
    EXPECT_EQ(row.text, WindowText(control));
    EXPECT_EQ(StyleAsCompared(row.id, row.style),
              StyleAsCompared(row.id, static_cast<DWORD>(GetWindowLongW(control, GWL_STYLE))));
    // The template's font and size turn dialog units into pixels, the same conversion the dialog
    // makes when it lays out its controls.
    RECT expected = DialogUnitsToPixels(row.units, L"Tahoma", 8);
    RECT actual = {};
    GetWindowRect(control, &actual);
    // Two POINTs make up a RECT, so both corners go from screen coordinates to the parent's client
    // coordinates.
    MapWindowPoints(nullptr, GetParent(control), reinterpret_cast<POINT *>(&actual), 2);
    EXPECT_EQ(expected.left, actual.left);
    EXPECT_EQ(expected.top, actual.top);
    EXPECT_EQ(expected.bottom, actual.bottom);
    // The etched line takes a static edge, and with it some width of its own.
    if (row.id != -1) {
        EXPECT_EQ(expected.right, actual.right);
    }
}

TEST_F(InstallerDialog, ControlsFollowTheTemplate)
{
    Open(SkinEntries(ManifestTag({{"name", "Night"}, {"version", "2.1"}, {"author", "Ann"}})));
    // GW_CHILD gives the first child and GW_HWNDNEXT the next in z-order, which follows the
    // template because the banner is created after the template's controls.
    HWND control = GetWindow(dialog, GW_CHILD);
    for (const ControlCase &row : kControlCases) {
        ASSERT_NE(nullptr, control);
        ExpectControl(control, row);
        control = GetWindow(control, GW_HWNDNEXT);
    }
    ASSERT_NE(nullptr, control) << "the banner comes last";
    EXPECT_EQ(0, GetWindowLongW(control, GWL_ID));
    // The banner has id 0 and is a bitmap static, unlike any control in the template.
    EXPECT_EQ(kVisibleChild | SS_BITMAP, static_cast<DWORD>(GetWindowLongW(control, GWL_STYLE)));
    RECT banner = {};
    GetWindowRect(control, &banner);
    MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT *>(&banner), 2);
    // In pixels, not dialog units: the static takes the size of its bitmap whatever font the
    // dialog gets.
    RECT expectedBanner = {0, 0, 438, 50};
    EXPECT_TRUE(EqualRect(&expectedBanner, &banner)) << "the bitmap static takes its bitmap's size";
    // Nothing follows the banner, so the dialog has exactly ten children.
    EXPECT_EQ(nullptr, GetWindow(control, GW_HWNDNEXT));
}

TEST_F(InstallerDialog, WindowFollowsTheTemplate)
{
    Open(SkinEntries(ManifestTag({{"name", "Night"}})));
    const DWORD style = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | DS_CENTER | DS_MODALFRAME | DS_SETFONT;
    DWORD actual = static_cast<DWORD>(GetWindowLongW(dialog, GWL_STYLE));
    // Only these bits must be set; bits the system adds to the style do not fail the check.
    EXPECT_EQ(style, actual & style);
    EXPECT_EQ(0u, actual & (WS_MAXIMIZEBOX | WS_THICKFRAME));
    RECT client = {};
    GetClientRect(dialog, &client);
    // The template's client size of 292 by 135 dialog units, at the template's font.
    RECT expected = DialogUnitsToPixels({0, 0, 292, 135}, L"Tahoma", 8);
    EXPECT_TRUE(EqualRect(&expected, &client)) << client.right << "x" << client.bottom;

    RECT window = {};
    GetWindowRect(dialog, &window);
    RECT screen = {};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &screen, 0);
    // DS_CENTER centres on the work area; a tolerance of one pixel absorbs the rounding of the two
    // halvings.
    EXPECT_NEAR((screen.left + screen.right) / 2, (window.left + window.right) / 2, 1) << "centred";
    EXPECT_NEAR((screen.top + screen.bottom) / 2, (window.top + window.bottom) / 2, 1) << "centred";
}

// More than this many icon pixels at the left of the caption counts as an icon.
constexpr int kIconPixels = 16;

// Wine cannot answer WM_GETICON across processes, so the icon is looked for
// where the user sees it: at the left of the caption.
TEST_F(InstallerDialog, HasWindowIcon)
{
    Open(SkinEntries(ManifestTag({{"name", "Night"}})));
    RgbImage image;
    // The capture's condition is the same test as the expectation after it.
    ASSERT_TRUE(CaptureWindowWhen(dialog, &image, [&](const RgbImage &shown) {
        return CaptionIconPixels(dialog, shown) > kIconPixels;
    }));
    EXPECT_GT(CaptionIconPixels(dialog, image), kIconPixels) << "an icon-less caption gives 0";
}

// What of a control the user sees: its part inside the client area, below
// the banner and above the etched line. The banner keeps its pixel size
// while the controls follow the dialog units, and positions and sizes are
// rounded apart: with the font Wine substitutes for Tahoma on a machine,
// the banner may cover the panel's top rows and the line its last one.
RECT VisiblePart(HWND dialog, int id)
{
    // The control's rectangle is first clipped to the client area, then its top is raised to the
    // banner's bottom and its bottom lowered to the etched line's top.
    RECT control = ControlRectInCapture(dialog, id);
    RECT client = ClientRectInCapture(dialog);
    RECT visible = {};
    IntersectRect(&visible, &control, &client);
    visible.top = std::max(visible.top, StaticRectInCapture(dialog, SS_BITMAP).bottom);
    visible.bottom = std::min(visible.bottom, StaticRectInCapture(dialog, SS_ETCHEDHORZ).top);
    return visible;
}

// White panel, black text: the owner drawing fills each item white and
// draws its text in black.
void ExpectWhitePanelWithBlackText(HWND dialog, const RgbImage &image, int textId)
{
    RECT panel = VisiblePart(dialog, IDC_PANEL);
    RECT progress = ControlRectInCapture(dialog, IDC_PROGRESS);
    // The strips of the panel left and right of the progress bar, where nothing but the panel's
    // white fill shows.
    RECT leftMargin = {panel.left, panel.top, progress.left, panel.bottom};
    RECT rightMargin = {progress.right, panel.top, panel.right, panel.bottom};
    for (const RECT &margin : {leftMargin, rightMargin}) {
        LONG area = (margin.right - margin.left) * (margin.bottom - margin.top);
        EXPECT_GT(area, 0);
        // Every pixel of each margin must be white: the white count equals the whole area.
        EXPECT_EQ(area, CountPixels(image, margin, RGB(255, 255, 255))) << "panel is white";
    }
    RECT text = VisiblePart(dialog, textId);
    LONG textArea = (text.right - text.left) * (text.bottom - text.top);
    EXPECT_TRUE(ShowsBlackText(dialog, textId, image)) << "text in black";
    // More than half of the text's visible area must be white, leaving room for the black glyphs.
    EXPECT_GT(CountPixels(image, text, RGB(255, 255, 255)), textArea / 2) << "on white";
}

struct ScreenshotCase {
    const char *file;
    std::vector<PackageEntry> entries;
    int textId;
};

// The accepted case checks the name line and the refused one the status line; the "a/../b" entry
// is what gets the second package refused.
const ScreenshotCase kScreenshotCases[] = {
    {"accepted_dialog.png",
     {{"skin.xml", ManifestTag({{"name", "Night"}, {"version", "2.1"}, {"author", "Ann"}, {"updatedby", "Bob"}})}},
     IDC_NAME},
    {"refused_dialog.png", {{"skin.xml", ManifestTag({{"name", "Night"}})}, {"a/../b", ""}}, IDC_STATUS},
};

class Screenshot : public InstallerDialog, public testing::WithParamInterface<ScreenshotCase> {};

void PrintTo(const ScreenshotCase &row, std::ostream *out)
{
    *out << row.file;
}

TEST_P(Screenshot, ShowsWhitePanelWithBlackText)
{
    Open(GetParam().entries);
    RgbImage image;
    // This local folder hides the fixture's scratch folder; the screenshots go to a folder of
    // their own.
    std::wstring folder = ScreenshotFolder();
    ASSERT_FALSE(folder.empty());
    int textId = GetParam().textId;
    ASSERT_TRUE(CaptureWindowWhen(dialog, &image, [&](const RgbImage &shown) {
        // The capture waits until both the chosen line and the author line show black text.
        return ShowsBlackText(dialog, textId, shown) && ShowsBlackText(dialog, IDC_AUTHOR, shown);
    }));
    // The image is written before the pixel checks, so it is kept even when they fail.
    ASSERT_TRUE(WritePng(folder + L"\\" + Widen(GetParam().file), image));
    ExpectWhitePanelWithBlackText(dialog, image, textId);
    ExpectWhitePanelWithBlackText(dialog, image, IDC_AUTHOR);
}

INSTANTIATE_TEST_SUITE_P(Table, Screenshot, testing::ValuesIn(kScreenshotCases));

}  // namespace
