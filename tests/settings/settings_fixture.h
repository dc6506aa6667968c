#pragma once
// A fresh application state with a capture window (it holds the sequence
// setup the settings read and write) and the settings files in a temporary
// folder; everything the state owned is released afterwards.

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "app/app_state.h"
#include "platform/capture/capture.h"
#include "platform/ui/seam.h"
#include "settings/compressor.h"
#include "settings/settings_read.h"
#include "settings/settings_write.h"
#include "support/temp_dir.h"

class SettingsState : public ::testing::Test {
public:
    void SetUp() override
    {
        ResetAppState();
        CopyField(app->defaultSettingsPath, dir.file("keldar.ini").c_str());
        CopyField(app->defaultCapturePath, dir.file("capture.avi").c_str());
        app->captureWindow = capCreateCaptureWindow("Video Capture Window", 0, 0, 0, 0, 0, nullptr, 0);
        app->timeLimit = -1;
        app->discCount = 1;
        CopyField(app->discs[0].path, app->defaultCapturePath);
    }

    void TearDown() override
    {
        CloseCompressor();
        VirtualFree(app->waveFormat);
        app->waveFormat = nullptr;
        VirtualFree(app->captureVideoFormat);
        app->captureVideoFormat = nullptr;
        if (app->captureWindow)
            DestroyWindow(app->captureWindow);
        app->captureWindow = nullptr;
        ResetAppState();
    }

    CAPTUREPARMS sequenceSetup() const
    {
        CAPTUREPARMS p;
        capCaptureGetSetup(app->captureWindow, &p, sizeof p);
        return p;
    }
    void setRequestedFrameTime(uint32_t microseconds)
    {
        CAPTUREPARMS p = sequenceSetup();
        p.dwRequestMicroSecPerFrame = microseconds;
        capCaptureSetSetup(app->captureWindow, &p, sizeof p);
    }

    // A held audio format block as the chooser leaves it.
    void holdWaveFormat(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits, const std::string& extra = {})
    {
        VirtualFree(app->waveFormat);
        const uint32_t size = static_cast<uint32_t>(sizeof(WAVEFORMATEX) + extra.size());
        auto* wf = static_cast<WAVEFORMATEX*>(VirtualAlloc(size));
        wf->wFormatTag = tag;
        wf->nChannels = channels;
        wf->nSamplesPerSec = rate;
        wf->wBitsPerSample = bits;
        wf->nBlockAlign = static_cast<uint16_t>(channels * bits / 8);
        wf->nAvgBytesPerSec = rate * wf->nBlockAlign;
        wf->cbSize = static_cast<uint16_t>(extra.size());
        std::memcpy(reinterpret_cast<char*>(wf) + sizeof(WAVEFORMATEX), extra.data(), extra.size());
        app->waveFormat = wf;
        app->waveFormatSize = size;
    }

    // Writes `text` as a settings file and loads it.
    int load(const std::string& text, const std::string& name = "test.ini")
    {
        WriteWholeFile(dir.file(name), text);
        return LoadSettings(dir.file(name).c_str());
    }

    TempDir dir;
    ScopedResponder responder;
};

// The lines as a settings file holds them, each ended by CR LF.
inline std::string crlf(std::initializer_list<std::string> lines)
{
    std::string out;
    for (const auto& l : lines)
        out += l + "\r\n";
    return out;
}

inline const char* const ReadProblem =
    "There is a problem reading the saved settings. Reconfigure KELDAR and store them again!";

// The message of a file some of whose lines could not be used, each given
// as "line N: TEXT".
inline std::string Unusable(const std::vector<std::string>& lines)
{
    std::string text = std::string(ReadProblem) +
                       "\r\rThese lines could not be used, and what they set keeps its default:";
    for (const std::string& l : lines)
        text += "\r" + l;
    return text;
}

#include <QApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QPushButton>

// A control of a dialog by its object name (the control id, "id300").
template <class T>
T* Control(QDialog& dialog, const char* name)
{
    T* w = dialog.findChild<T*>(name);
    EXPECT_NE(w, nullptr) << name;
    return w;
}

inline void Click(QDialog& dialog, const char* name) { Control<QPushButton>(dialog, name)->click(); }

// The controls a person meets pressing Tab from where the dialog opened,
// until the focus comes round again.
inline std::vector<std::string> TabOrder(QDialog& d)
{
    d.show();
    d.activateWindow();
    QApplication::processEvents();
    std::vector<std::string> order;
    QWidget* first = d.focusWidget();
    for (QWidget* w = first; w && order.size() < 60;) {
        order.push_back(w->objectName().toStdString());
        QKeyEvent tab(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
        QApplication::sendEvent(w, &tab);
        w = d.focusWidget();
        if (w == first)
            break;
    }
    d.hide();
    return order;
}
