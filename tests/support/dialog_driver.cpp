// Starts skin.exe, finds its dialog, reads and works its controls across the
// process boundary, and copies its pixels from the screen.
#include "dialog_driver.h"
#include "process_helpers.h"

#include <commctrl.h>

#include <algorithm>
#include <iterator>
#include <vector>

namespace {

// Bounds the wait for StartSkin's first visible dialog, polled once per kPollIntervalMs.
constexpr DWORD kStartTimeoutMs = 20000;
// Bounds RunSkinToExit's watch for either an exit or a window.
constexpr DWORD kRunTimeoutMs = 20000;
// How long StopSkin waits after TerminateProcess for the process to be gone.
constexpr DWORD kKillTimeoutMs = 5000;
// Each cross-process question through Ask gives up after this long and answers 0.
constexpr UINT kQuestionTimeoutMs = 5000;
// Install runs inside the click's handler, so a click may take a while.
constexpr UINT kClickTimeoutMs = 180000;
// Each polling round waits this long on the process handle, so an exit ends the wait at once.
constexpr DWORD kPollIntervalMs = 20;
// Total time CaptureWindowWhen keeps copying before the last copy stands.
constexpr DWORD kCaptureTimeoutMs = 5000;
constexpr DWORD kCaptureRetryMs = 100;
// Every tenth look repaints the window, e.g. looks 0, 10 and 20, with plain copies between them.
constexpr int kLooksPerRepaint = 10;
// Fewer black pixels than this are noise, not a line of text.
constexpr int kTextPixels = 20;
// Only the installer dialog has a child with this id, which is how IsInstallerDialog tells it from
// a message box.
constexpr int kInstallButtonId = 110;
// How far from a caption's colours a pixel has to be to count as the icon's.
constexpr double kBlendTolerance = 40.0;


// Returns the folder with its trailing separator, or empty when the module path fills the whole
// buffer (it may be truncated) or holds no separator.
std::wstring ProgramFolder()
{
    wchar_t path[MAX_PATH];
    DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH)
        return std::wstring();
    std::wstring program(path, length);
    size_t slash = program.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::wstring() : program.substr(0, slash + 1);
}

// Wine leaves window frames to the window manager, and a bare Xvfb has
// none: the client area would show at the window's origin, frameless. With
// frames drawn by Wine itself the screen matches the window's coordinates.
void LetWineDrawFrames()
{
    // The key is made per program name, so only skin.exe is affected; on failure the program
    // starts with the default setting.
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Wine\\AppDefaults\\skin.exe\\X11 Driver", 0, nullptr, 0,
                        KEY_SET_VALUE, nullptr, &key, nullptr) != ERROR_SUCCESS)
        return;
    const wchar_t no[] = L"N";
    // sizeof(no) counts the terminating zero, as REG_SZ data should include it.
    RegSetValueExW(key, L"Decorated", 0, REG_SZ, reinterpret_cast<const BYTE *>(no), sizeof(no));
    RegCloseKey(key);
}

// On success the caller owns the handles in process; they are released by StopSkin. The child
// inherits no handles and gets this process's environment and current folder.
bool Launch(const std::wstring &argumentText, PROCESS_INFORMATION *process)
{
    std::wstring program = SkinProgramPath();
    if (program.empty())
        return false;
    LetWineDrawFrames();
    // The blank after the name is what the entry point skips; anything
    // after it, trailing blanks included, is the argument text.
    std::wstring commandLine = L"\"" + program + L"\"";
    if (!argumentText.empty())
        commandLine += L" " + argumentText;
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    return CreateProcessW(program.c_str(), &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                          &startup, process) != FALSE;
}

// Filled by MatchProcessWindow during EnumWindows; found stays null when no top-level window
// matches.
struct WindowSearch {
    DWORD processId;
    bool dialogsOnly;
    HWND found;
};

// "#32770" is the system's dialog class; a longer class name is truncated to fit the buffer and
// then cannot compare equal.
bool IsDialogClass(HWND window)
{
    wchar_t className[16];
    return GetClassNameW(window, className, ARRAYSIZE(className)) > 0 && lstrcmpW(className, L"#32770") == 0;
}

// Returning FALSE stops the enumeration, so only the first matching window in EnumWindows' order
// is kept.
BOOL CALLBACK MatchProcessWindow(HWND window, LPARAM parameter)
{
    auto *search = reinterpret_cast<WindowSearch *>(parameter);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if (owner != search->processId || !IsWindowVisible(window) || (search->dialogsOnly && !IsDialogClass(window)))
        return TRUE;
    search->found = window;
    return FALSE;
}

// Only top-level windows are seen; with dialogsOnly false any visible window of the process
// counts, such as a message box.
HWND VisibleWindowOf(DWORD processId, bool dialogsOnly)
{
    WindowSearch search = {processId, dialogsOnly, nullptr};
    EnumWindows(MatchProcessWindow, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// A null handle counts as ended, so a run that never started or was stopped reads as finished.
bool HasEnded(const PROCESS_INFORMATION &process, DWORD waitMs)
{
    return !process.hProcess || WaitForSingleObject(process.hProcess, waitMs) == WAIT_OBJECT_0;
}

// Each round waits on the process for kPollIntervalMs, so a process that exits without showing a
// dialog returns null well before the deadline.
HWND WaitForDialog(const PROCESS_INFORMATION &process)
{
    for (Deadline deadline(kStartTimeoutMs); !deadline.Passed();) {
        HWND window = VisibleWindowOf(process.dwProcessId, true);
        if (window)
            return window;
        if (HasEnded(process, kPollIntervalMs))
            return nullptr;
    }
    return nullptr;
}

// The answer is zeroed first, so a send that fails or times out leaves 0 behind.
bool Ask(HWND window, UINT message, WPARAM wParam, LPARAM lParam, DWORD_PTR *answer)
{
    *answer = 0;
    return SendMessageTimeoutW(window, message, wParam, lParam, SMTO_NORMAL, kQuestionTimeoutMs, answer) != 0;
}

// A failed or timed-out question gives 0, the same as a real answer of 0.
LRESULT AnswerOf(HWND window, UINT message, WPARAM wParam = 0, LPARAM lParam = 0)
{
    DWORD_PTR answer = 0;
    Ask(window, message, wParam, lParam, &answer);
    return static_cast<LRESULT>(answer);
}

// A missing control makes GetDlgItem return null, GetWindowRect then fails and the rectangle stays
// all zeros.
RECT ScreenRectOf(HWND dialog, int id)
{
    RECT rect = {};
    GetWindowRect(GetDlgItem(dialog, id), &rect);
    return rect;
}

// A rectangle on the screen, in the coordinates of a capture of the whole window.
RECT InCapture(HWND window, RECT onScreen)
{
    RECT frame = {};
    GetWindowRect(window, &frame);
    OffsetRect(&onScreen, -frame.left, -frame.top);
    return onScreen;
}

// The WM_NULL round trip returns only after the window's thread has handled the synchronous
// repaint requested before it.
void BringToFront(HWND window)
{
    SetForegroundWindow(window);
    SetWindowPos(window, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_SHOWWINDOW);
    RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN | RDW_UPDATENOW);
    SyncWithWindow(window);
    // The X server shows what Wine drew a moment later.
    Sleep(300);
}

// The DIB section's rows are padded to four bytes and hold blue, green, red.
void CopyDibPixels(const uint8_t *bits, int width, int height, RgbImage *image)
{
    // Rows are rounded up to four bytes: width 5 needs 15 bytes and takes 16.
    size_t stride = (static_cast<size_t>(width) * 3 + 3) & ~static_cast<size_t>(3);
    image->width = width;
    image->height = height;
    image->rgb.resize(static_cast<size_t>(width) * static_cast<size_t>(height) * 3);
    for (int y = 0; y < height; ++y) {
        const uint8_t *row = bits + stride * static_cast<size_t>(y);
        uint8_t *out = &image->rgb[static_cast<size_t>(y) * static_cast<size_t>(width) * 3];
        for (int x = 0; x < width; ++x) {
            // Red comes from the third byte of each source pixel and blue from the first, turning
            // BGR into RGB.
            out[3 * x] = row[3 * x + 2];
            out[3 * x + 1] = row[3 * x + 1];
            out[3 * x + 2] = row[3 * x];
        }
    }
}

// Fails without touching image when the area is empty or any GDI step fails.
bool CopyScreenArea(const RECT &area, RgbImage *image)
{
    int width = area.right - area.left;
    int height = area.bottom - area.top;
    if (width <= 0 || height <= 0)
        return false;
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = width;
    // A negative height makes row 0 the top screen line, matching CopyDibPixels' order.
    info.bmiHeader.biHeight = -height;  // top-down
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 24;
    info.bmiHeader.biCompression = BI_RGB;

    bool copied = false;
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    void *bits = nullptr;
    HBITMAP dib = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    // Screen, memory DC and DIB must all exist; the cleanup below runs for whichever of them was
    // created.
    if (screen && memory && dib) {
        HGDIOBJ previous = SelectObject(memory, dib);
        copied = BitBlt(memory, 0, 0, width, height, screen, area.left, area.top, SRCCOPY) != FALSE;
        // Makes sure the BitBlt has been done before the DIB's bits are read directly.
        GdiFlush();
        if (copied)
            CopyDibPixels(static_cast<const uint8_t *>(bits), width, height, image);
        // The DIB is deselected before DeleteObject, since a bitmap still selected into a DC is
        // not deleted.
        SelectObject(memory, previous);
    }
    if (dib)
        DeleteObject(dib);
    if (memory)
        DeleteDC(memory);
    if (screen)
        ReleaseDC(nullptr, screen);
    return copied;
}

// The measuring dialog handles no message, so it keeps the dialog manager's defaults.
INT_PTR CALLBACK IgnoreEverything(HWND, UINT, WPARAM, LPARAM)
{
    return FALSE;
}

// The terminating zero is copied too; an empty text gives a single 0 word.
void AppendText(std::vector<WORD> *words, const wchar_t *text)
{
    do
        words->push_back(static_cast<WORD>(*text));
    while (*text++);
}

// An extended dialog template without controls: version, signature, help id,
// extended style, style, item count, position, size, menu, class, caption, font.
std::vector<WORD> FontOnlyTemplate(const wchar_t *fontFace, WORD pointSize)
{
    const DWORD style = WS_POPUP | DS_SETFONT;
    // In template order: version 1, signature 0xFFFF, help id (2 words), extended style (2), style
    // (2), 0 items, x 0, y 0, cx 10, cy 10, no menu, default class.
    std::vector<WORD> words = {1, 0xFFFF, 0, 0, 0, 0, LOWORD(style), HIWORD(style), 0, 0, 0, 10, 10, 0, 0};
    AppendText(&words, L"");
    words.push_back(pointSize);
    words.push_back(FW_NORMAL);
    // The italic flag and character set are one byte each, sharing this word.
    words.push_back(0);  // not italic, character set 0
    AppendText(&words, fontFace);
    return words;
}

struct Rgb {
    double channel[3];
};

Rgb ChannelsOf(COLORREF colour)
{
    return {{double(GetRValue(colour)), double(GetGValue(colour)), double(GetBValue(colour))}};
}

// Projects the colour onto the segment, clamps the position t to [0,1], and returns the squared
// distance to that nearest colour. Example: from black to white, (128,128,100) gives t≈0.465,
// nearest ≈(118.6,118.6,118.6), distance² ≈ 522, within 40² = 1600. When from equals to, t is 0
// and the distance is to that one colour.
double SquaredDistanceToSegment(const Rgb &point, const Rgb &start, const Rgb &end)
{
    double along = 0, length = 0;
    for (int i = 0; i < 3; ++i) {
        along += (point.channel[i] - start.channel[i]) * (end.channel[i] - start.channel[i]);
        length += (end.channel[i] - start.channel[i]) * (end.channel[i] - start.channel[i]);
    }
    double t = length > 0 ? std::min(1.0, std::max(0.0, along / length)) : 0;
    double distance = 0;
    for (int i = 0; i < 3; ++i) {
        double off = point.channel[i] - (start.channel[i] + t * (end.channel[i] - start.channel[i]));
        distance += off * off;
    }
    return distance;
}

// The colours between a caption's background and its text, which the
// smoothed edges of the caption's letters take.
struct ColourBlend {
    COLORREF from;
    COLORREF to;

    // Comparing squares avoids a square root; 40 becomes 1600.
    bool Holds(COLORREF colour) const
    {
        return SquaredDistanceToSegment(ChannelsOf(colour), ChannelsOf(from), ChannelsOf(to)) <=
               kBlendTolerance * kBlendTolerance;
    }
};

// A spread above 32 between the highest and lowest channel counts as coloured: (90,90,90) has 0
// and is grey, (200,40,40) has 160.
bool IsSaturated(COLORREF colour)
{
    int high = std::max({GetRValue(colour), GetGValue(colour), GetBValue(colour)});
    int low = std::min({GetRValue(colour), GetGValue(colour), GetBValue(colour)});
    return high - low > 32;
}

}  // namespace

std::wstring SkinProgramPath()
{
    std::wstring folder = ProgramFolder();
    // An empty folder stays empty, so callers see a failure instead of a bare relative "skin.exe".
    return folder.empty() ? folder : folder + L"skin.exe";
}

std::wstring ScreenshotFolder()
{
    // The folder is one level up from the program folder; GetFullPathNameW resolves the "..", and
    // CreateDirectoryW failing because it already exists is ignored.
    std::wstring wanted = ProgramFolder() + L"..\\screenshots";
    wchar_t full[MAX_PATH];
    DWORD length = GetFullPathNameW(wanted.c_str(), MAX_PATH, full, nullptr);
    if (length == 0 || length >= MAX_PATH)
        return std::wstring();
    CreateDirectoryW(full, nullptr);
    return full;
}

bool StartSkin(const std::wstring &argumentText, SkinRun *run)
{
    // A reused SkinRun first has any earlier process ended and its handles closed.
    StopSkin(run);
    if (!Launch(argumentText, &run->process))
        return false;
    run->window = WaitForDialog(run->process);
    if (!run->window) {
        StopSkin(run);
        return false;
    }
    return true;
}

bool RunSkinToExit(const std::wstring &argumentText, DWORD *exitCode, bool *showedWindow)
{
    *showedWindow = false;
    SkinRun run;
    if (!Launch(argumentText, &run.process))
        return false;
    // A window means the run waits for a user: it is ended at once.
    bool ended = false;
    // Stops at the first of: the process ended, a window appeared, or the deadline passed.
    for (Deadline deadline(kRunTimeoutMs); !ended && !*showedWindow && !deadline.Passed();) {
        *showedWindow = VisibleWindowOf(run.process.dwProcessId, false) != nullptr;
        ended = HasEnded(run.process, kPollIntervalMs);
    }
    // The exit code is read only when the process ended; otherwise exitCode is left as it was and
    // false is returned.
    ended = ended && GetExitCodeProcess(run.process.hProcess, exitCode);
    StopSkin(&run);
    return ended;
}

bool IsInstallerDialog(HWND window)
{
    return IsDialogClass(window) && GetDlgItem(window, kInstallButtonId) != nullptr;
}

std::wstring WindowCaption(HWND window)
{
    // For another process's window this reads the stored caption, sending nothing.
    wchar_t caption[1024];
    // Captions longer than 1023 characters are cut to fit the buffer.
    int length = GetWindowTextW(window, caption, ARRAYSIZE(caption));
    return std::wstring(caption, static_cast<size_t>(length > 0 ? length : 0));
}

std::wstring WindowText(HWND window)
{
    DWORD_PTR length = 0;
    if (!window || !Ask(window, WM_GETTEXTLENGTH, 0, 0, &length))
        return std::wstring();
    // WM_GETTEXTLENGTH excludes the terminator, so one more character is allotted.
    std::vector<wchar_t> text(length + 1, L'\0');
    DWORD_PTR copied = 0;
    Ask(window, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()), &copied);
    // WM_GETTEXT answers the count without the terminator; a count that does not fit the buffer
    // gives an empty text.
    return std::wstring(text.data(), copied < text.size() ? copied : 0);
}

std::wstring ControlText(HWND dialog, int id)
{
    return WindowText(GetDlgItem(dialog, id));
}

bool ControlEnabled(HWND dialog, int id)
{
    HWND control = GetDlgItem(dialog, id);
    // A missing control reads as disabled.
    return control && IsWindowEnabled(control);
}

DWORD ControlStyle(HWND dialog, int id)
{
    // A missing control reads as style 0.
    return static_cast<DWORD>(GetWindowLongW(GetDlgItem(dialog, id), GWL_STYLE));
}

ProgressState ReadProgress(HWND dialog, int id)
{
    HWND bar = GetDlgItem(dialog, id);
    ProgressState state;
    // Without a bar all three fields keep -1.
    if (!bar)
        return state;
    // With no PBRANGE record, wParam TRUE asks for the low end, FALSE for the high end.
    state.low = static_cast<int>(AnswerOf(bar, PBM_GETRANGE, TRUE));
    state.high = static_cast<int>(AnswerOf(bar, PBM_GETRANGE, FALSE));
    state.position = static_cast<int>(AnswerOf(bar, PBM_GETPOS));
    return state;
}

RECT ControlRect(HWND dialog, int id)
{
    RECT rect = ScreenRectOf(dialog, id);
    // The rectangle is treated as two points, top-left and bottom-right, mapped from the screen
    // into the dialog's client coordinates.
    MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT *>(&rect), 2);
    return rect;
}

RECT ControlRectInCapture(HWND dialog, int id)
{
    return InCapture(dialog, ScreenRectOf(dialog, id));
}

RECT ClientRectInCapture(HWND dialog)
{
    RECT client = {};
    GetClientRect(dialog, &client);
    // Client coordinates go to the screen first, then InCapture makes them relative to the window
    // frame, so left becomes the border width.
    MapWindowPoints(dialog, nullptr, reinterpret_cast<POINT *>(&client), 2);
    return InCapture(dialog, client);
}

RECT StaticRectInCapture(HWND dialog, DWORD type)
{
    // Children are visited in z-order; the class name is compared without case, and the style's
    // SS_TYPEMASK bits must equal type exactly.
    for (HWND child = GetWindow(dialog, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        wchar_t className[16];
        if (GetClassNameW(child, className, ARRAYSIZE(className)) > 0 && lstrcmpiW(className, L"Static") == 0 &&
            (static_cast<DWORD>(GetWindowLongW(child, GWL_STYLE)) & SS_TYPEMASK) == type) {
            RECT rect = {};
            GetWindowRect(child, &rect);
            return InCapture(dialog, rect);
        }
    }
    return RECT{};
}

LRESULT WindowIcon(HWND window, WPARAM which)
{
    return AnswerOf(window, WM_GETICON, which);
}

RECT DialogUnitsToPixels(const DialogUnits &units, const wchar_t *fontFace, WORD pointSize)
{
    // The dialog is created in this process from the font-only template, so MapDialogRect uses the
    // font's dialog base units.
    std::vector<WORD> words = FontOnlyTemplate(fontFace, pointSize);
    RECT pixels = {units.x, units.y, units.width, units.height};
    HWND measure = CreateDialogIndirectParamW(GetModuleHandleW(nullptr),
                                              reinterpret_cast<const DLGTEMPLATE *>(words.data()), nullptr,
                                              IgnoreEverything, 0);
    // When the measuring dialog cannot be created the result is an all-zero rectangle.
    if (!measure)
        return RECT{};
    MapDialogRect(measure, &pixels);
    DestroyWindow(measure);
    // MapDialogRect converted width and height on their own; adding the left and top turns them
    // into corners, e.g. left 11 with width 75 gives right 86.
    pixels.right += pixels.left;
    pixels.bottom += pixels.top;
    return pixels;
}

int CaptionIconPixels(HWND window, const RgbImage &capture)
{
    RECT client = ClientRectInCapture(window);
    int border = client.left;
    // The square starts inside the border at the caption's top, is one caption height wide and
    // reaches down to the client area's top.
    RECT square = {border, border, border + GetSystemMetrics(SM_CYCAPTION), client.top};
    // Active and inactive captions, each with both gradient ends, so the test passes whether or
    // not the window has the focus.
    const ColourBlend captionBlends[] = {
        {GetSysColor(COLOR_ACTIVECAPTION), GetSysColor(COLOR_CAPTIONTEXT)},
        {GetSysColor(COLOR_GRADIENTACTIVECAPTION), GetSysColor(COLOR_CAPTIONTEXT)},
        {GetSysColor(COLOR_INACTIVECAPTION), GetSysColor(COLOR_INACTIVECAPTIONTEXT)},
        {GetSysColor(COLOR_GRADIENTINACTIVECAPTION), GetSysColor(COLOR_INACTIVECAPTIONTEXT)},
    };
    int count = 0;
    for (LONG y = square.top; y < square.bottom; ++y) {
        for (LONG x = square.left; x < square.right; ++x) {
            COLORREF pixel = capture.Pixel(x, y);
            bool isCaption = std::any_of(std::begin(captionBlends), std::end(captionBlends),
                                         [pixel](const ColourBlend &blend) { return blend.Holds(pixel); });
            // Pixels close to any caption blend, or grey ones, are not counted.
            if (!isCaption && IsSaturated(pixel))
                ++count;
        }
    }
    return count;
}

bool PressButton(HWND dialog, int id)
{
    HWND button = GetDlgItem(dialog, id);
    DWORD_PTR answer = 0;
    // WM_COMMAND goes to the dialog itself, as a click would send it; the long timeout lets an
    // install run inside the handler, and a missing button or a timeout gives false.
    return button && SendMessageTimeoutW(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
                                         reinterpret_cast<LPARAM>(button), SMTO_NORMAL, kClickTimeoutMs,
                                         &answer) != 0;
}

bool SendCancelCommand(HWND dialog)
{
    DWORD_PTR answer = 0;
    // The Cancel button's handle is passed as lParam, or null when the dialog has none; the
    // message is still sent.
    return Ask(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED),
               reinterpret_cast<LPARAM>(GetDlgItem(dialog, IDCANCEL)), &answer);
}

bool PressEscapeKey(const SkinRun &run)
{
    GUITHREADINFO thread = {};
    thread.cbSize = sizeof(thread);
    // The focus is read from the thread that created the process; when that fails or nothing has
    // the focus, the keys go to the dialog.
    HWND target = GetGUIThreadInfo(run.process.dwThreadId, &thread) && thread.hwndFocus ? thread.hwndFocus
                                                                                       : run.window;
    // lParam holds the repeat count 1 and Escape's scan code in bits 16 to 23; the key-up also
    // sets bits 30 and 31, previous state down and key released.
    constexpr LPARAM kEscapeScanCode = 0x01 << 16;
    bool posted = PostMessageW(target, WM_KEYDOWN, VK_ESCAPE, kEscapeScanCode | 1) &&
                  PostMessageW(target, WM_KEYUP, VK_ESCAPE, kEscapeScanCode | 0xC0000001);
    // The keys were posted, so this waits until the dialog's loop has handled them before
    // returning.
    WaitUntilIdle(run);
    return posted;
}

void CloseByCaption(HWND window)
{
    // Posted, so this returns before the window has reacted.
    PostMessageW(window, WM_SYSCOMMAND, SC_CLOSE, 0);
}

bool SyncWithWindow(HWND window)
{
    DWORD_PTR answer = 0;
    // WM_NULL does nothing; its reply only proves the window's thread got as far as this message.
    return Ask(window, WM_NULL, 0, 0, &answer);
}

// A sent message is handled at the receiver's next look at its queue, ahead
// of what was posted; the next one waits until that posted message is done.
void WaitUntilIdle(const SkinRun &run)
{
    // Three round trips in a row, so posted work that comes in behind the first one has been
    // handled too.
    for (int round = 0; round < 3; ++round)
        SyncWithWindow(run.window);
}

bool SkinIsRunning(const SkinRun &run)
{
    // A zero wait only checks; it never blocks.
    return !HasEnded(run.process, 0);
}

bool WaitForSkinExit(const SkinRun &run, DWORD timeoutMs, DWORD *exitCode)
{
    // False when there is no handle, the process has not ended within timeoutMs, or the exit code
    // cannot be read.
    return run.process.hProcess && WaitForSingleObject(run.process.hProcess, timeoutMs) == WAIT_OBJECT_0 &&
           GetExitCodeProcess(run.process.hProcess, exitCode);
}

// A null run is ignored, and a run with a null process handle counts as ended, so a cleared run is
// not terminated again.
void StopSkin(SkinRun *run)
{
    if (!run)
        return;
    if (!HasEnded(run->process, 0)) {
        // Exit code 1 marks a process ended here.
        TerminateProcess(run->process.hProcess, 1);
        WaitForSingleObject(run->process.hProcess, kKillTimeoutMs);
    }
    CloseHandleOnce(&run->process.hProcess);
    CloseHandleOnce(&run->process.hThread);
    // The ids and window are cleared along with the handles, so the run reads as empty.
    run->process.dwProcessId = 0;
    run->process.dwThreadId = 0;
    run->window = nullptr;
}

bool CaptureWindow(HWND window, RgbImage *image)
{
    // The predicate accepts the first copy, so this makes one look that includes one repaint.
    return CaptureWindowWhen(window, image, [](const RgbImage &) { return true; });
}

// Wine hands what it drew to the X server in batches, and on a busy machine
// a batch can come well after the repaint, or a repaint can be lost: look
// again, repainting now and then, until the picture shows what the caller
// waits for, or the time is up.
bool CaptureWindowWhen(HWND window, RgbImage *image, const std::function<bool(const RgbImage &)> &ready)
{
    // The window's rectangle is read once; a move during the retries is not followed.
    RECT area = {};
    if (!IsWindow(window) || !GetWindowRect(window, &area))
        return false;
    Deadline deadline(kCaptureTimeoutMs);
    for (int look = 0;; ++look) {
        if (look % kLooksPerRepaint == 0)
            BringToFront(window);
        if (!CopyScreenArea(area, image))
            return false;
        // Returns true on the deadline even when ready never accepted a copy; the last copy is
        // left in image.
        if (ready(*image) || deadline.Passed())
            return true;
        Sleep(kCaptureRetryMs);
    }
}

bool ShowsBlackText(HWND dialog, int id, const RgbImage &capture)
{
    // More than 20 pure black pixels inside the control's rectangle count as a line of text.
    return CountPixels(capture, ControlRectInCapture(dialog, id), RGB(0, 0, 0)) > kTextPixels;
}

bool CaptureWindowPng(HWND window, const std::wstring &path, RgbImage *image)
{
    // No file is written when the capture fails.
    return CaptureWindow(window, image) && WritePng(path, *image);
}
