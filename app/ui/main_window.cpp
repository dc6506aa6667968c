#include "app/ui/main_window.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QMenuBar>

#include "display/layout.h"
#include "player/player_layout.h"
#include "state/app_state.h"
#include "app/command_line.h"
#include "capture/capture_control.h"
#include "app/device.h"
#include "app/instance_lock.h"
#include "app/status_line.h"
#include "state/trace.h"
#include "app/vu_meter.h"
#include "player/player_buffers.h"
#include "capture/segment_repair.h"
#include "player/series_verify.h"
#include "capture/writer_thread.h"
#include "player/playback_engine.h"
#include "player/reader_thread.h"
#include "player/ui/player_settings_dialog.h"
#include "player/ui/player_window.h"
#include "platform/capture/capture.h"
#include "platform/ui/seam.h"
#include "res/menu_table.h"
#include "settings/compressor.h"
#include "settings/settings_read.h"
#include "settings/settings_write.h"
#include "settings/ui/capture_settings_dialog.h"
#include "ui_AboutBox.h"
#include "version.h"

size_t indexBufferRequestBytes = IndexBufferBytes;

namespace {
constexpr int TimerId = 1;
constexpr uint32_t TimerPeriod = 1000;
const char* const EmptyPlayListText = "The play list is empty: there is nothing to play yet. Play Video plays the "
                                      "files listed in Player settings. Do you want to choose them now?";

// A capture and a playback run inside their command, the timer stopped for
// their whole length.
template <class Run>
void withTimerStopped(HWND window, Run run)
{
    KillTimer(window, TimerId);
    run();
    SetTimer(window, TimerId, TimerPeriod);
}

// Overlay and preview exclude each other: the one switched on switches the
// other off.
void toggleDisplayMode(uint32_t mode, uint32_t other)
{
    if (app->stateFlags.Test(mode)) {
        app->stateFlags.Clear(mode);
    } else {
        app->stateFlags.Clear(other);
        app->stateFlags.Set(mode);
    }
    ApplyDisplayMode();
}

// Nothing allocated yet: what the shutdown frees is only what start-up made.
void clearRuntimeBlocks()
{
    app->play.frameBuffer = nullptr;
    app->play.stagingBuffer = nullptr;
    app->play.stagingSpare = nullptr;
    app->play.stagingPos = 0;
    app->play.stagingFill = 0;
    app->settings.captureVideoFormat = nullptr;

    ResetVuMeter();
    app->settings.vuPeakDelay = 0;
}

// The first device found, if any; a failure is told and the program goes on.
void connectFirstDevice()
{
    app->device.current = -1;
    EnumerateDevices(false);
    app->stateFlags.Assign(SF_OVERLAY);
    if (app->device.count > 0 && ConnectDevice(0, false) != 0)
        ShowMessage(nullptr,
                    "KELDAR cannot connect to the first capture device.\rUse the \"Devices\" menu to choose another "
                    "one!",
                    "Fatal error", MB_ICONERROR);
}

// The default settings file, or the defaults when it cannot be read.
void loadStartupSettings()
{
    app->settings.compressor = COMPVARS{};
    app->play.playFileCount = 0;
    app->play.playIndex = 0;

    if (LoadSettings(app->settings.defaultSettingsPath) != 0) {
        app->stateFlags.Set(SF_AUDIO | SF_SECTOR_ALIGN);
        app->play.playFileCount = 0;
        app->play.playIndex = 0;
        app->settings.selectedDisc = 0;
        app->settings.signalDropCount = 0;
        app->settings.discCount = 1;
        CopyField(app->settings.discs[0].path, app->settings.defaultCapturePath);
        app->playerFlags = 0;
        CopyField(app->play.playList[0].path, app->settings.defaultCapturePath);
        app->settings.timeLimit = -1;
        // What the Capture settings dialog shows when nothing matches, so a
        // save before its first OK writes what the dialog offers.
        app->settings.audioInterleave = 500 * 1000;
    }
}

// A thread woken to see SF_QUIT, its exit awaited and the thread joined.
void joinAfterQuit(HTHREAD& thread, Semaphore* wake, const char* joined)
{
    if (!thread)
        return;
    wake->Release();
    app->threadExit->Wait();
    JoinThread(thread);
    thread = nullptr;
    Trace(joined);
}

void releaseBuffers()
{
    VirtualFree(app->capture.indexBuffer);
    app->capture.indexBuffer = nullptr;
    VirtualFree(app->settings.waveFormat);
    app->settings.waveFormat = nullptr;
    app->settings.waveFormatSize = 0;
    FreePlayerBuffers();
    ReleaseCaptureMemory();
    VirtualFree(app->settings.captureVideoFormat);
    app->settings.captureVideoFormat = nullptr;
    Trace("buffers released");
}
} // namespace

MainWindow::MainWindow()
{
    // The resources live in a static library; without a reference to them
    // the linker drops them, and the icon with them.
    Q_INIT_RESOURCE(keldar);
    setWindowTitle("KELDAR");
    setWindowIcon(QIcon(":/keldar.png"));
    setObjectName("keldar");
    setMenuBar(qobject_cast<QMenuBar*>(reinterpret_cast<QWidget*>(LoadMenu("menu"))));
    move(0, 0);
    resize(VideoAreaMinWidth, VideoAreaMinHeight);
    Create();
}

MainWindow::~MainWindow()
{
    if (!shutDown_)
        Shutdown();
}

void MainWindow::FailStartup()
{
    app->startupFailed = true;
    Shutdown();
}

void MainWindow::Create()
{
    HWND self = ToHandle(this);
    clearRuntimeBlocks();

    app->stateLockReady = true;
    app->captureLibrary = capLoadLibrary();

    app->writerWake = new Semaphore;
    app->threadExit = new Semaphore;
    app->readerWake = new Semaphore;
    app->fillDone = new Semaphore;
    semaphoresMade_ = true;
    Trace("semaphores created");

    app->capture.indexBuffer = static_cast<uint8_t*>(VirtualAlloc(indexBufferRequestBytes));
    if (!app->capture.indexBuffer) {
        ShowMessage(nullptr, "Sorry, not enough memory available to run KELDAR!", "Fatal error", MB_ICONERROR);
        FailStartup();
        return;
    }

    app->captureWindow = capCreateCaptureWindow("Video Capture Window", WS_CHILD | WS_VISIBLE, 0, 0, 0, 0, self, 0);

    app->writerThread = CreateThread(WriterThread);
    app->readerThread = CreateThread(ReaderThread);
    if (!app->writerThread || !app->readerThread) {
        FailStartup();
        return;
    }
    SetThreadPriority(app->readerThread, THREAD_PRIORITY_ABOVE_NORMAL);
    Trace("threads started");
    IgnoreFileSizeSignal();

    // A folder too deep for a path field is said; its name is never cut.
    const std::string capturePath = DefaultCapturePath();
    if (!RefuseLongPath(nullptr, capturePath.c_str()))
        CopyField(app->settings.defaultCapturePath, capturePath.c_str());
    connectFirstDevice();
    loadStartupSettings();
    RepairCrashedSegments(nullptr);

    SetTimer(self, TimerId, TimerPeriod);
    SetStatusText("Welcome to KELDAR :-)");
    Trace("created");
}

void MainWindow::OnTimerTick()
{
    if (!app->stateFlags.Test(SF_MENU_READY)) {
        EnumerateDevices(true);
        UpdateMenuStates();
        app->stateFlags.Set(SF_MENU_READY);
        return;
    }
    // A start switched off in Capture settings and then cancelled keeps the
    // flag with no time: nothing to count down to.
    if (app->stateFlags.Test(SF_START_AT) && app->settings.startTime != -1) {
        if (ScheduledStartDue(LocalSecondsOfDay(), app->settings.startTime))
            PostCommand(ToHandle(this), IDM_START_CAPTURE);
        else
            ShowScheduledStart();
    } else {
        EndScheduledStart();
    }
}

void MainWindow::onTimer(int id)
{
    if (id == TimerId)
        OnTimerTick();
}

void MainWindow::ConnectFromMenu(int slot)
{
    if (ConnectDevice(slot, false) != 0)
        ShowMessage(nullptr, "KELDAR cannot initialize this capture device!", "Fatal error", MB_ICONERROR);
    UpdateMenuStates();
}

void MainWindow::ShowAboutBox()
{
    QDialog dialog(this);
    Ui::AboutBox form;
    form.setupUi(&dialog);
    form.id131->setText(QString("KELDAR Version %1").arg(KELDAR_VERSION));
    form.purpose->setText(ProgramPurpose);
    // Wide enough for the licence line to wrap once, not at every word.
    form.purpose->setMinimumWidth(form.purpose->fontMetrics().averageCharWidth() * 48);
    connect(form.aboutQt, &QPushButton::clicked, &dialog, [&dialog] { QMessageBox::aboutQt(&dialog); });
    ExecDialog(dialog);
}

void MainWindow::onCommand(int id)
{
    // A command still queued when the window shut down finds nothing to
    // work on.
    if (shutDown_ || app->stateFlags.Test(SF_PLAYING))
        return;
    // Exit is the close itself, not a command a close has to wait for.
    if (id == IDM_EXIT) {
        close();
        return;
    }
    ++commandDepth_;
    RunCommand(id);
    --commandDepth_;
    if (commandDepth_ == 0 && app->closeRequested)
        RetryClose();
}

void MainWindow::RunCommand(int id)
{
    HWND self = ToHandle(this);
    HWND cw = app->captureWindow;
    switch (id) {
    case IDM_CAPTURE_SETTINGS:
        RunCaptureSettingsDialog(self);
        if (!app->stateFlags.Test(SF_START_AT) || app->settings.startTime == -1)
            EndScheduledStart();
        break;
    case IDM_PLAYER_SETTINGS: RunPlayerSettingsDialog(self); break;
    case IDM_PLAY_VIDEO:
        // Nothing would happen at all: say so, and offer where the list is made.
        if (app->play.playFileCount <= 0) {
            if (ShowMessage(self, EmptyPlayListText, "Empty play list", MB_YESNO | MB_ICONQUESTION) == IDYES)
                RunPlayerSettingsDialog(self);
            break;
        }
        withTimerStopped(self, [] { PlaybackEngine(); });
        break;
    case IDM_VERIFY_RECORDING: withTimerStopped(self, [self] { VerifyRecording(self); }); break;
    case IDM_LOAD_SETTINGS: LoadSettingsCommand(); break;
    case IDM_SAVE_SETTINGS: SaveSettingsCommand(); break;
    case IDM_SAVE_SETTINGS_AS: SaveSettingsAsCommand(); break;
    case IDM_VIDEO_SOURCE: capDlgVideoSource(cw); break;
    case IDM_COMPRESSION: ChooseCompressor(); break;
    case IDM_VIDEO_FORMAT:
        ChooseVideoFormat();
        LayoutMainWindow();
        break;
    case IDM_VIDEO_DISPLAY: capDlgVideoDisplay(cw); break;
    case IDM_AUDIO_SETTINGS: ChooseAudioFormat(); break;
    case IDM_OVERLAY: toggleDisplayMode(SF_OVERLAY, SF_PREVIEW); break;
    case IDM_PREVIEW: toggleDisplayMode(SF_PREVIEW, SF_OVERLAY); break;
    case IDM_START_CAPTURE: withTimerStopped(self, [] { StartCapture(); }); break;
    case IDM_ABOUT: ShowAboutBox(); break;
    default:
        if (id >= IDM_DEVICE_FIRST && id <= IDM_DEVICE_LAST)
            ConnectFromMenu(id - IDM_DEVICE_FIRST);
        break;
    }
}

void MainWindow::onPaint()
{
    if (app->stateFlags.Test(SF_VU_METER) && !app->stateFlags.Test(SF_PLAYING)) {
        const int w = static_cast<int>(VideoAreaWidth(app->device.status.uiImageWidth));
        const int h = static_cast<int>(VideoAreaHeight(app->device.status.uiImageHeight));
        DrawVuBar(0, h, app->layout.vuLevelLeft, app->layout.vuPeakLeft);
        DrawVuBar(w, h, app->layout.vuLevelRight, app->layout.vuPeakRight);
    }
    // Redrawn over a freshly cleared image, so the strip must be filled too.
    app->layout.statusTextLength = -1;
    SetStatusText(app->layout.statusText);
}

void MainWindow::onSize()
{
    if (app->stateFlags.Test(SF_PLAYING))
        LayoutPlayerWindow(false);
    else
        LayoutMainWindow();
}

void MainWindow::onMove()
{
    if (app->stateFlags.Test(SF_PLAYING))
        NotifyDrawWindow(app->play.drawCodec);
}

void MainWindow::onUserWake()
{
    if (app->readerWake)
        app->readerWake->Release();
}

bool MainWindow::onClose()
{
    if (app->stateFlags.Test(SF_PLAYING))
        return false;
    if (shutDown_)
        return true;
    if (commandDepth_ > 0) {
        RequestClose(false);
        return false;
    }
    DisconnectDevice(app->device.current);
    Shutdown();
    return true;
}

void MainWindow::Shutdown()
{
    if (shutDown_ || app->stateFlags.Test(SF_PLAYING))
        return;
    shutDown_ = true;
    // The files are finished: a later signal may end the program at once.
    WatchQuitSignals(nullptr);

    EnterCriticalSection(app->stateLock);
    app->stateFlags.Set(SF_QUIT);
    LeaveCriticalSection(app->stateLock);
    Trace("quit set");

    // Each wait on threadExit belongs to one thread: the writer first (it
    // drains its queue), then the reader.
    joinAfterQuit(app->writerThread, app->writerWake, "writer joined");
    joinAfterQuit(app->readerThread, app->readerWake, "reader joined");

    if (semaphoresMade_) {
        for (Semaphore** s : {&app->writerWake, &app->threadExit, &app->readerWake, &app->fillDone}) {
            delete *s;
            *s = nullptr;
        }
        semaphoresMade_ = false;
        Trace("semaphores closed");
    }

    KillTimer(ToHandle(this), TimerId);
    Trace("timer stopped");

    releaseBuffers();

    app->stateLockReady = false;

    if (app->captureWindow) {
        DestroyWindow(app->captureWindow);
        app->captureWindow = nullptr;
    }
    capFreeLibrary();
    app->captureLibrary = false;
    Trace("capture window destroyed");

    if (QCoreApplication* a = QCoreApplication::instance())
        QMetaObject::invokeMethod(
            a, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
    Trace("quit posted");
}

bool IsFreeSpaceSwitch(int argc, char** argv) { return argc == 2 && std::string(argv[1]) == "-s"; }

std::string DefaultSettingsPath() { return SettingsFolder() + "/keldar.ini"; }

std::string DefaultCapturePath() { return VideosFolder() + "/capture.avi"; }

bool ScheduledStartDue(uint32_t now, int32_t startTime)
{
    // Compared unsigned: a start time missed by more than five seconds
    // waits for the next day, and the window never crosses midnight.
    const uint32_t start = static_cast<uint32_t>(startTime);
    return !(now < start || now > start + 5);
}

MainWindow* CreateMainWindow(int argc, char** argv)
{
    // The operating-system check passes on Linux.
    const std::string settingsPath = DefaultSettingsPath();
    if (!RefuseLongPath(nullptr, settingsPath.c_str()))
        CopyField(app->settings.defaultSettingsPath, settingsPath.c_str());
    app->settings.settingsPath[0] = 0;
    if (IsFreeSpaceSwitch(argc, argv))
        app->settings.freeSpaceUnchecked = true;

    RegisterMenuResource("MENU", MainMenuResource, std::size(MainMenuResource));
    RegisterPlayerWindowClass();
    app->layout.windowLeft = 0;
    app->layout.windowTop = 0;

    auto* window = new MainWindow;
    app->mainWindow = ToHandle(window);
    return window;
}

int ProgramEntry(int argc, char** argv)
{
    // Before anything that could write: start-up itself repairs segments.
    if (!TakeInstanceLock(DefaultSettingsPath()))
        return 1;
    MainWindow* window = CreateMainWindow(argc, argv);
    int code = 0;
    if (!app->startupFailed) {
        window->WatchSignals();
        window->show();
        LayoutMainWindow();
        code = QApplication::exec();
    } else {
        QApplication::processEvents();
    }
    app->mainWindow = nullptr;
    delete window;
    ReleaseInstanceLock();
    return code;
}
