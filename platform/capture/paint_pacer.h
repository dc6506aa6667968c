#pragma once
// Repaints at the display's pace while a sequence runs. The callbacks draw
// into the windows' backing images after every frame (status line, VU
// meter, preview), and every repaint of a window costs a round trip to the
// X server. So the requests to repaint a window are held back until the
// pace allows the next one, and then the window is painted once with all
// that was drawn meanwhile. What the images hold is always up to date.

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <vector>

namespace capture {

class PaintPacer : public QObject {
public:
    // At most one pass of repaints (every window that asked) every
    // `periodMs`.
    explicit PaintPacer(int periodMs);
    // Lets everything held back be painted.
    ~PaintPacer() override;

    // The display's pace for a sequence of these frames: its refresh
    // period, or the frame period when that is longer.
    static int displayPace(uint32_t microSecPerFrame);
    // The pace of a sequence's repaints: never faster than its frames, the
    // display or the preview rate; without a preview only the status line
    // changes, and a few times a second is all it needs.
    static int periodFor(uint32_t microSecPerFrame, bool preview, uint32_t previewMs);

protected:
    bool eventFilter(QObject* target, QEvent* event) override;

private:
    void release();

    const int periodMs_;
    QElapsedTimer since_;
    QTimer due_;
    std::vector<QPointer<QObject>> waiting_;
};

} // namespace capture
