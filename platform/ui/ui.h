#pragma once
// The user-interface services the core calls, without Qt types: windows
// by handle, menus, the timer, metrics, painting into a window's backing
// image, message boxes and file choosers, the queued hand-over to the
// user-interface thread and the synthesised ESC key.
//
// Contract: every call here is made on the user-interface thread, except
// PostToUiThread, PostCommand, PostUserWake, WakeUiThread and
// WakeStopRequestWait, which any thread may call.
// Painting calls draw into the window's backing image at once and ask for an
// update; the screen shows it at the next paint event.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/riff.h"

struct NativeWindowTag;
using HWND = NativeWindowTag*;
struct NativeMenuTag;
using HMENU = NativeMenuTag*;

using COLORREF = uint32_t; // 0x00BBGGRR
constexpr COLORREF RGB(uint8_t r, uint8_t g, uint8_t b)
{
    return static_cast<COLORREF>(r) | (static_cast<COLORREF>(g) << 8) | (static_cast<COLORREF>(b) << 16);
}
constexpr uint8_t GetRValue(COLORREF c) { return c & 0xFF; }
constexpr uint8_t GetGValue(COLORREF c) { return (c >> 8) & 0xFF; }
constexpr uint8_t GetBValue(COLORREF c) { return (c >> 16) & 0xFF; }
inline constexpr COLORREF LTGRAY = RGB(192, 192, 192);

// The desktop palette's colours, read when asked (a theme may change them
// while the program runs): the face of windows and the text on it. The
// main window's client area, the status line and the player window's
// background are drawn in them.
enum SysColor { COLOR_BTNFACE = 15, COLOR_BTNTEXT = 18 };
COLORREF GetSysColor(SysColor which);

// ---------------------------------------------------------------- message boxes

enum : uint32_t {
    MB_OK = 0x00,
    MB_OKCANCEL = 0x01,
    MB_YESNO = 0x04,
    MB_ICONERROR = 0x10,
    MB_ICONQUESTION = 0x20,
    MB_ICONWARNING = 0x30,
    MB_ICONINFORMATION = 0x40,
    MB_DEFBUTTON2 = 0x100, // the second button (No, Cancel) is the default
};
enum : int { IDOK = 1, IDCANCEL = 2, IDYES = 6, IDNO = 7 };

// A modal message box; returns the button chosen (IDOK, IDCANCEL, IDYES,
// IDNO). owner may be null. Tests answer it through the seam (seam.h).
int ShowMessage(HWND owner, const std::string& text, const std::string& caption, uint32_t style);
// The text of the last error message box ShowMessage showed, when one was
// shown since *mark (which is moved on); empty otherwise. A mark of 0
// starts before the first.
std::string ErrorMessageShownSince(uint64_t* mark);

// The same message box, not modal, so a loop running on this thread goes
// on while it is up; on `owner` while that window still exists (it may be
// null). Returns at once; `answered` runs on this thread, once, with the
// button pressed (at once when a responder answers).
void ShowMessageNotModal(HWND owner, const std::string& text, const std::string& caption, uint32_t style,
                         std::function<void(int answer)> answered);

// ---------------------------------------------------------------- file chooser

struct FileDialogRequest {
    HWND owner = nullptr;
    std::string title;
    // Pairs of description and pattern, e.g. {"KELDAR ini File (*.INI)", "*.ini"}.
    std::vector<std::pair<std::string, std::string>> filters;
    std::string initialPath; // folder or file to start from
    bool save = false;       // choose a file to write (may not exist yet)
    bool multiple = false;   // several existing files may be chosen
    bool mayBeNew = false;   // an open dialog in which a new name may be typed
};

// Fills `chosen` with full paths and returns true, or returns false when the
// user cancels.
bool ShowFileDialog(const FileDialogRequest& request, std::vector<std::string>* chosen);

// ---------------------------------------------------------------- windows

// Style bits as the layout code reads and writes them.
enum : uint32_t {
    WS_OVERLAPPEDWINDOW = 0x00CF0000u, // decorated, sizable top-level window
    WS_CHILD = 0x40000000u,
    WS_VISIBLE = 0x10000000u,
};

// The window rectangle in screen coordinates (frame excluded: the window
// manager draws it outside the client area).
bool GetWindowRect(HWND window, RECT* rect);
// x, y: screen position for a top-level window, position in the parent's
// client area for a child. Repaint is always done.
void MoveWindow(HWND window, int x, int y, int width, int height);
enum ZOrder { Z_UNCHANGED, Z_TOPMOST, Z_NOTOPMOST };
void SetWindowPos(HWND window, ZOrder order, int x, int y, int width, int height, bool show);
uint32_t GetWindowStyle(HWND window);
void SetWindowStyle(HWND window, uint32_t style);
void ShowWindow(HWND window, bool show);
// Marks the whole client area for repainting (WM_PAINT work runs again).
void InvalidateWindow(HWND window, bool erase);
// Size of the client area (below the menu bar).
void GetClientSize(HWND window, int* width, int* height);
void DestroyWindow(HWND window);

// Child windows of a kind the GUI defines, made by name: the code that asks
// for one (the playback engine wants the player window) sees only the
// name, the GUI registers the maker under it at start. A maker builds its
// window in `parent`'s client area (none when parent is null), at (x, y)
// and shown. Registering a name again replaces its maker.
using WindowMaker = HWND (*)(HWND parent, int x, int y, int width, int height);
void RegisterWindowClass(const char* className, WindowMaker maker);
// nullptr when no maker is registered under `className`.
HWND CreateChildWindow(const char* className, HWND parent, int x, int y, int width, int height);

// ---------------------------------------------------------------- system metrics

enum SystemMetric {
    SM_CXSCREEN = 0,
    SM_CYSCREEN = 1,
    SM_CYCAPTION = 4,
    SM_CYMENU = 15,
    SM_CXFRAME = 32,
    SM_CYFRAME = 33,
};
// Menu height is the height of a Qt menu bar; the frame and caption are 0
// because the window manager draws them outside the area the layout sizes.
int GetSystemMetrics(SystemMetric metric);

// ---------------------------------------------------------------- menus

// A menu table item of a menu resource.
struct MenuItemSpec {
    enum Kind { Popup, Item, Separator, EndPopup } kind;
    int id;           // command identifier of an Item
    const char* text; // with '&' before the mnemonic
    // The key that chooses an Item from anywhere in its window, in Qt's
    // portable form ("Ctrl+Q"), shown beside the item; none when null.
    const char* shortcut = nullptr;
};
void RegisterMenuResource(const char* name, const MenuItemSpec* items, size_t count);
// Builds a menu bar from a registered resource; names compare without case.
HMENU LoadMenu(const char* name);
HMENU GetMenu(HWND window);
// Gives the window a menu bar (nullptr takes it away); the old one is
// destroyed. Commands chosen from it reach the window's command handler.
void SetMenu(HWND window, HMENU menu);
void DestroyMenu(HMENU menu);
HMENU GetSubMenu(HMENU menu, int position);
int GetMenuItemCount(HMENU menu);
int GetMenuItemID(HMENU menu, int position); // -1 for popups and separators
std::string GetMenuItemText(HMENU menu, int position);
bool IsMenuSeparator(HMENU menu, int position);
// Replaces the item at `position` by a string item.
bool ModifyMenuByPosition(HMENU menu, int position, int id, const std::string& text, bool checked);
bool DeleteMenuByPosition(HMENU menu, int position);
// By command identifier, searching popups too.
void CheckMenuItem(HMENU menu, int id, bool checked);
void EnableMenuItem(HMENU menu, int id, bool enabled);
bool IsMenuItemChecked(HMENU menu, int id);
bool IsMenuItemEnabled(HMENU menu, int id);
bool MenuHasItem(HMENU menu, int id);
void DrawMenuBar(HWND window);

// ---------------------------------------------------------------- timer

void SetTimer(HWND window, int id, uint32_t milliseconds);
void KillTimer(HWND window, int id);
bool TimerRunning(HWND window, int id);

// ---------------------------------------------------------------- painting

void FillRect(HWND window, const RECT& rect, COLORREF color);
// Text in the system's variable-pitch font and the palette's text colour
// (COLOR_BTNTEXT), its cells filled with the background colour.
void TextOut(HWND window, int x, int y, std::string_view text, COLORREF background);
// The width and height in pixels of the cells TextOut fills for `text`;
// the height holds every glyph whole, descenders and underscores too.
int TextWidth(std::string_view text);
int TextHeight();
// 32-bit 0x00RRGGBB pixels, `stride` bytes a row, top-down.
void DrawPixels(HWND window, int x, int y, int width, int height, const uint32_t* pixels, int stride);
// The backing image's own pixels at (x, y), 0xFFRRGGBB words, `*stride`
// bytes a row, for drawing into it without a copy in between; nullptr when
// the window has none or the rectangle does not lie wholly inside it.
// PixelsPainted then asks for the rectangle to be shown.
uint32_t* BackingPixels(HWND window, int x, int y, int width, int height, int* stride);
void PixelsPainted(HWND window, int x, int y, int width, int height);
// Reads back the backing image (for tests and checks); 0xFFFFFFFF outside.
COLORREF GetPixel(HWND window, int x, int y);

// ---------------------------------------------------------------- events

// Runs `work` on the user-interface thread, queued behind pending events.
void PostToUiThread(std::function<void()> work);
// The window's command handler runs `id` once the queue gets there.
void PostCommand(HWND window, int id);
// The window's user-wake handler runs once the queue gets there.
void PostUserWake(HWND window);
// Handles pending events, waiting at most `maxWaitMs` for one to arrive
// (a negative figure: as long as it takes). Work posted to this thread and
// WakeUiThread end the wait as any event does.
void ProcessPendingEvents(int maxWaitMs = 0);
// Ends the current or the next wait of ProcessPendingEvents on the
// user-interface thread, from any thread, without an event of its own: a
// thread that has made true what that thread waits for calls it after.
void WakeUiThread();
// True on the user-interface thread of a running application: the one
// thread whose waits handle events (elsewhere ProcessPendingEvents returns
// at once).
bool OnUiThread();
// Posts an ESC key press and release to the application, seen by whatever
// loop is waiting for ESC.
void SynthesizeEscape();

// ---------------------------------------------------------------- a loop inside a command

// While watched, what would stop a loop that runs inside a menu command (the
// player's) is caught instead of acted on: an ESC key press (not one meant
// for a dialog or message box), the closing of a top-level window, the
// application's quit. Watching starts with no request pending.
void WatchStopRequests(bool on);
// Handles every pending event, waiting at most `maxWaitMicroseconds` for the
// first (to the microsecond: a frame's due time); true when a stop request
// arrived since the last call. The wait ends early for any event, for work
// posted to this thread and for WakeStopRequestWait.
bool PumpStopRequests(int64_t maxWaitMicroseconds);
// Ends the wait of PumpStopRequests at once, from any thread, without an
// event of its own: a thread that has handed the loop something to act on
// (a filled block, a played one) calls it. A wake that comes while the loop
// is not waiting ends its next wait, so none is lost; while no loop is
// watched it does nothing.
void WakeStopRequestWait();

// ---------------------------------------------------------------- signals to end

// SIGTERM, SIGINT and SIGHUP (logout, shutdown, kill, Ctrl-C) no longer end
// the program at once: each calls `onSignal` with its number on the
// user-interface thread, from the event loop (the signal handler itself
// only writes the number into a pipe). An empty function gives the signals
// their default action back.
void WatchQuitSignals(std::function<void(int)> onSignal);

// Closes the modal dialogs and message boxes that are open, as their
// window's close button would (a question gets its No); true when there was
// one.
bool CloseModalDialogs();

// ---------------------------------------------------------------- device contexts

// What drawing calls take for a window: on this platform the window itself
// (its backing image), or nullptr when it has none to draw into.
HWND GetDC(HWND window);
void ReleaseDC(HWND window, HWND dc);
