/*
 * Limits how often widgets repaint by filtering their UpdateRequest events. A request passes when
 * the period since the last one let through has run out; otherwise eventFilter() swallows it,
 * remembers the widget and starts a timer. release() then posts new requests, which go through the
 * filter again. The static functions work out the period, and the filter acts just where it is
 * installed.
 */
#include "platform/capture/paint_pacer.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <algorithm>

namespace capture {

namespace {

// A status line refreshed this often reads as running, and costs nothing.
constexpr int StatusOnlyMs = 200;

int displayPeriodMs()
{
    // A 60 Hz screen gives 1000 / 60 = 16 ms. No screen, or a rate below 1 Hz, gives 16 ms too.
    const QScreen* screen = QGuiApplication::primaryScreen();
    const double hz = screen ? screen->refreshRate() : 0;
    return hz >= 1 ? static_cast<int>(1000 / hz) : 16;
}

} // namespace

PaintPacer::PaintPacer(int periodMs) : periodMs_(std::max(1, periodMs))
{
    due_.setSingleShot(true);
    due_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&due_, &QTimer::timeout, this, [this] { release(); });
}

PaintPacer::~PaintPacer()
{
    // The swallowed requests are posted again, or a waiting widget could keep showing an old
    // picture. Widgets deleted meanwhile have become null in their QPointer.
    due_.stop();
    for (const QPointer<QObject>& target : waiting_)
        if (target)
            QCoreApplication::postEvent(target, new QEvent(QEvent::UpdateRequest), Qt::LowEventPriority);
}

int PaintPacer::displayPace(uint32_t microSecPerFrame)
{
    const int frameMs = static_cast<int>(std::min<uint32_t>(microSecPerFrame / 1000, 10000));
    return std::max(frameMs, displayPeriodMs());
}

int PaintPacer::periodFor(uint32_t microSecPerFrame, bool preview, uint32_t previewMs)
{
    const int ms = displayPace(microSecPerFrame);
    // With frames of 40000 microseconds on a 60 Hz display and a preview rate of 66 ms, the result
    // is max(40, 16, 66) = 66 ms.
    if (preview)
        return std::max(ms, static_cast<int>(std::min<uint32_t>(previewMs, 10000)));
    return std::max(ms, StatusOnlyMs);
}

bool PaintPacer::eventFilter(QObject* target, QEvent* event)
{
    // Only a widget's request: a native window's own (QWindow::requestUpdate)
    // is a flush that the platform keeps track of.
    if (event->type() != QEvent::UpdateRequest || !target->isWidgetType())
        return false;
    if (!since_.isValid() || since_.elapsed() >= periodMs_) {
        since_.start();
        return false;
    }
    if (std::find(waiting_.begin(), waiting_.end(), target) == waiting_.end())
        waiting_.emplace_back(target);
    // An active timer is not restarted, or a steady flow of requests would put the release off
    // again and again. With a period of 40 ms and 15 ms gone, it waits 25 ms.
    if (!due_.isActive())
        due_.start(static_cast<int>(std::max<qint64>(1, periodMs_ - since_.elapsed())));
    return true;
}

void PaintPacer::release()
{
    std::vector<QPointer<QObject>> targets;
    targets.swap(waiting_);
    for (const QPointer<QObject>& target : targets)
        if (target)
            QCoreApplication::postEvent(target, new QEvent(QEvent::UpdateRequest), Qt::LowEventPriority);
}

} // namespace capture
