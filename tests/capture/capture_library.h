#pragma once
// The capture library's tests' set-up: a capture window in a shown parent,
// connected to the test pattern generator as device 0 with its settings
// reset, and everything it hands to its callbacks recorded.

#include <gtest/gtest.h>

#include "capture_recorder.h"
#include "platform/capture/capture_registry.h"
#include "platform/capture/testpattern/testpattern_driver.h"
#include "platform/ui/native_window.h"

inline constexpr uint32_t YUY2 = MakeFourCC('Y', 'U', 'Y', '2');
inline constexpr uint32_t UYVY = MakeFourCC('U', 'Y', 'V', 'Y');

class CaptureLibrary : public ::testing::Test {
protected:
    void SetUp() override
    {
        capture::ResetTestPatternConfig();
        parent_ = new TopLevelWindow;
        parent_->resize(400, 300);
        parent_->show();
        window = capCreateCaptureWindow("Video Capture Window", WS_CHILD | WS_VISIBLE, 0, 0, 320, 240,
                                        ToHandle(parent_), 0);
        ASSERT_TRUE(capDriverConnect(window, 0));
        recorder.install(window);
    }
    void TearDown() override
    {
        capDriverDisconnect(window);
        delete parent_;
        capture::ResetTestPatternConfig();
    }
    static void fast()
    {
        capture::TestPatternConfig().speed = static_cast<int>(capture::PatternSpeed::AsFastAsPossible);
    }

    capture::ScopedDriverTable table_{{{0, capture::TestPatternEntry()}}};
    TopLevelWindow* parent_ = nullptr;
    HWND window = nullptr;
    CaptureRecorder recorder;
};
