// What a recording costs the display: with the preview off, the status line
// is drawn after every frame, but the window is painted only a few times a
// second (each paint is a round trip to the X server).
#include <QElapsedTimer>

#include "app/device.h"
#include "tests/capture/recording_fixture.h"

namespace {

class PaintCounter : public QObject {
public:
    PaintCounter() { qApp->installEventFilter(this); }
    ~PaintCounter() override { qApp->removeEventFilter(this); }
    int paints = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;

        return false;
    }
};

} // namespace

TEST_F(Recording, WithoutPreviewTheWindowIsPaintedAFewTimesASecondNotOnceAFrame)
{
    window->show();
    LayoutMainWindow();
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
    capPreview(app->captureWindow, false);
    video(40000, 120); // 3000 frames, as fast as the device goes
    PaintCounter counter;
    QElapsedTimer t;
    t.start();
    capture();
    const qint64 ms = t.elapsed();
    uint32_t frames = 0;
    for (int n = 0; n <= app->capture.currentSegment; ++n)
        frames += app->capture.segmentTable[n].videoChunks;
    EXPECT_EQ(frames, 3000u);
    // One paint at the start, then one every 200 ms at most, the one of the
    // end, and the confirmation's.
    EXPECT_LE(counter.paints, ms / 200 + 4) << ms << " ms";
}
