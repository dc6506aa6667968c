#pragma once
// The main window: start-up work, the menu commands, the one-second timer,
// painting of the VU bars and status line, and the ordered shutdown.

#include "platform/ui/native_window.h"

class MainWindow : public TopLevelWindow {
    Q_OBJECT
public:
    // Runs the start-up steps (the window's creation) before returning.
    MainWindow();
    ~MainWindow() override;

    void onCommand(int id) override;
    void onTimer(int id) override;
    void onPaint() override;
    void onSize() override;
    void onMove() override;
    void onUserWake() override;
    bool onClose() override;

    // The shutdown; runs once, from closing or from a failed start-up.
    void Shutdown();
    bool shutDown() const { return shutDown_; }

    // Closing while a command runs (a capture, a dialog) ends that command
    // first: a capture stops as on ESC and finishes its files; then the
    // window closes. A signal to end (`bySignal`) also closes the dialogs
    // and message boxes in the way, and stops a playback.
    void RequestClose(bool bySignal);
    // SIGTERM, SIGINT and SIGHUP then end the program as closing it does.
    void WatchSignals();

private:
    void Create();
    void FailStartup();
    void OnTimerTick();
    void ShowAboutBox();
    void ConnectFromMenu(int slot);
    void RunCommand(int id);
    void RetryClose();

    int commandDepth_ = 0; // commands running, nested ones counted
    bool closeBySignal_ = false;
    bool closeRetryPending_ = false;

    bool shutDown_ = false;
    bool semaphoresMade_ = false;
};

// Program entry: checks, paths, the main window and the event loop.
int ProgramEntry(int argc, char** argv);
// Everything of the program entry before the event loop: paths, the switch,
// the menu resource and the main window (created, not yet shown).
MainWindow* CreateMainWindow(int argc, char** argv);
// True when a tick at `now` (seconds after midnight) falls in the six-second
// window that starts a scheduled capture.
bool ScheduledStartDue(uint32_t now, int32_t startTime);
// Exactly "-s" and nothing else lifts the free-space limits.
bool IsFreeSpaceSwitch(int argc, char** argv);
// keldar.ini in the settings folder.
std::string DefaultSettingsPath();
// capture.avi in the videos folder (or home).
std::string DefaultCapturePath();

// Bytes the start-up asks for the index buffer; tests raise it to make the
// allocation fail.
extern size_t indexBufferRequestBytes;
