#include "platform/ui/native_window.h"

#include <QCloseEvent>
#include <QMenuBar>
#include <QPainter>
#include <QTimer>

#include "platform/ui/screen_image.h"

// paintEvent() covers the whole widget with the image, so Qt need not clear the background first.
Surface::Surface(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_OpaquePaintEvent); }

Surface::~Surface() = default;

void Surface::showFramesDirect()
{
    if (!screen_ && ScreenImage::Offered())
        screen_ = std::make_unique<ScreenImage>(this);
}

// A frame goes to the screen here, without a paint event: Qt has nothing
// to draw in this window, and its repaint and flush of the top-level
// window's backing store would cost as much again as the put.
void Surface::showPixels(const QRect& rect)
{
    if (screen_ && !dirty_ && isVisible() && screen_->holds(image_)) {
        if (screen_->place()) {
            screen_->put(QRegion(rect));
            return;
        }
        screen_.reset(); // a parent of another kind of pixels: painted through Qt
    }
    update(rect);
}

void Surface::ensureImage()
{
    const QSize want = size().expandedTo(QSize(1, 1));
    const bool direct = screen_ != nullptr;
    // The image never shrinks: one larger than the window already fits.
    if (image_.width() >= want.width() && image_.height() >= want.height() && (!direct || screen_->holds(image_)))
        return;
    const QSize grown = want.expandedTo(image_.size());
    QImage bigger = direct ? screen_->allocate(grown) : QImage();
    if (direct && bigger.isNull())
        screen_.reset(); // no shared memory to be had: painted through Qt
    if (bigger.isNull())
        bigger = QImage(grown, QImage::Format_RGB32);
    bigger.fill(background());
    if (!image_.isNull()) {
        QPainter p(&bigger);
        p.drawImage(0, 0, image_);
    }
    image_ = bigger;
}

QImage& Surface::image()
{
    ensureImage();
    return image_;
}

void Surface::invalidate(bool erase)
{
    dirty_ = true;
    // A request to erase holds until the next paint, even if a later call passes false.
    erase_ = erase_ || erase;
    update();
}

QColor Surface::background() const { return ToQColor(background_.value_or(GetSysColor(COLOR_BTNFACE))); }

// A new desktop theme: everything drawn in the old palette is drawn again.
void Surface::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ApplicationPaletteChange)
        invalidate(true);
    QWidget::changeEvent(event);
}

void Surface::hideEvent(QHideEvent*)
{
    if (screen_)
        screen_->hide();
}

void Surface::resizeEvent(QResizeEvent*)
{
    ensureImage();
    invalidate(true);
}

void Surface::paintEvent(QPaintEvent* event)
{
    if (screen_ && !screen_->place())
        screen_.reset(); // a parent of another kind of pixels: painted through Qt
    ensureImage();
    if (dirty_) {
        dirty_ = false;
        if (erase_)
            image_.fill(background());
        erase_ = false;
        if (onRepaint)
            onRepaint();
    }
    if (screen_) {
        screen_->put(event->region());
        return;
    }
    QPainter p(this);
    p.drawImage(0, 0, image_);
}

TopLevelWindow::TopLevelWindow(QWidget* parent) : QWidget(parent), client_(new Surface(this))
{
    client_->onRepaint = [this] { onPaint(); };
}

TopLevelWindow::~TopLevelWindow() = default;

int TopLevelWindow::menuBarHeight() const
{
    // isHidden() and not isVisible(): a bar in a window not yet shown already gets its height.
    return menuBar_ && !menuBar_->isHidden() ? GetSystemMetrics(SM_CYMENU) : 0;
}

void TopLevelWindow::setMenuBar(QMenuBar* bar)
{
    if (menuBar_ == bar)
        return;
    // The old bar is only hidden: it goes with the window. A command chosen
    // from it may still be running (a playback that takes the menu away for
    // full screen and handles events meanwhile), and deleting the bar then
    // would pull it from under its own signal.
    if (menuBar_)
        menuBar_->hide();
    menuBar_ = bar;
    if (bar) {
        bar->setParent(this);
        connect(bar, &QMenuBar::triggered, this, [this](QAction* a) {
            bool ok = false;
            int id = a->data().toInt(&ok);
            if (ok)
                onCommand(id);
        });
        // setParent() hides a widget, and placeChildren() gives a hidden bar no height, so show()
        // has to stand between them.
        bar->show();
    }
    placeChildren();
}

void TopLevelWindow::placeChildren()
{
    const int mh = menuBarHeight();
    if (menuBar_)
        menuBar_->setGeometry(0, 0, width(), mh);
    client_->setGeometry(0, mh, width(), height() - mh);
}

void TopLevelWindow::resizeEvent(QResizeEvent*)
{
    placeChildren();
    onSize();
}

void TopLevelWindow::moveEvent(QMoveEvent*) { onMove(); }

void TopLevelWindow::closeEvent(QCloseEvent* event)
{
    if (onClose())
        event->accept();
    else
        event->ignore();
}

void TopLevelWindow::startTimer(int id, uint32_t ms)
{
    QTimer*& t = timers_[id];
    // One timer per id is made and then reused; starting it while it runs begins a new interval.
    if (!t) {
        t = new QTimer(this);
        connect(t, &QTimer::timeout, this, [this, id] { onTimer(id); });
    }
    t->start(static_cast<int>(ms));
}

void TopLevelWindow::stopTimer(int id)
{
    auto it = timers_.find(id);
    if (it != timers_.end() && it->second)
        it->second->stop();
}

bool TopLevelWindow::timerRunning(int id) const
{
    auto it = timers_.find(id);
    return it != timers_.end() && it->second && it->second->isActive();
}

QWidget* ClientOf(HWND h)
{
    QWidget* w = ToWidget(h);
    if (auto* top = qobject_cast<TopLevelWindow*>(w))
        return top->client();
    return w;
}

Surface* SurfaceOf(HWND h) { return qobject_cast<Surface*>(ClientOf(h)); }
