// Windows, metrics, menus, the timer, painting and events on Qt Widgets.
#include "platform/ui/ui.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QScreen>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <deque>
#include <map>
#include <mutex>
#include <vector>

#include "platform/ui/native_window.h"

// ---------------------------------------------------------------- windows

bool GetWindowRect(HWND window, RECT* rect)
{
    QWidget* w = ToWidget(window);
    if (!w || !rect)
        return false;
    QPoint topLeft = w->isWindow() ? w->pos() : w->mapToGlobal(QPoint(0, 0));
    rect->left = topLeft.x();
    rect->top = topLeft.y();
    rect->right = topLeft.x() + w->width();
    rect->bottom = topLeft.y() + w->height();
    return true;
}

void MoveWindow(HWND window, int x, int y, int width, int height)
{
    QWidget* w = ToWidget(window);
    if (!w)
        return;
    if (w->isWindow()) {
        w->move(x, y);
        w->resize(std::max(width, 1), std::max(height, 1));
        if (auto* top = qobject_cast<TopLevelWindow*>(w))
            top->placeChildren();
    } else {
        w->setGeometry(x, y, std::max(width, 0), std::max(height, 0));
    }
    w->update();
}

void SetWindowPos(HWND window, ZOrder order, int x, int y, int width, int height, bool show)
{
    QWidget* w = ToWidget(window);
    if (!w)
        return;
    if (order != Z_UNCHANGED && w->isWindow()) {
        const bool top = order == Z_TOPMOST;
        if (w->windowFlags().testFlag(Qt::WindowStaysOnTopHint) != top) {
            const bool visible = w->isVisible();
            w->setWindowFlag(Qt::WindowStaysOnTopHint, top);
            if (visible)
                w->show();
        }
    }
    MoveWindow(window, x, y, width, height);
    if (show)
        w->show();
}

uint32_t GetWindowStyle(HWND window)
{
    QWidget* w = ToWidget(window);
    if (!w)
        return 0;
    uint32_t style = w->isVisible() ? static_cast<uint32_t>(WS_VISIBLE) : 0u;
    if (!w->isWindow())
        return style | WS_CHILD;
    if (!w->windowFlags().testFlag(Qt::FramelessWindowHint))
        style |= WS_OVERLAPPEDWINDOW;
    return style;
}

void SetWindowStyle(HWND window, uint32_t style)
{
    QWidget* w = ToWidget(window);
    if (!w || !w->isWindow())
        return;
    const bool frameless = (style & WS_OVERLAPPEDWINDOW) == 0;
    if (w->windowFlags().testFlag(Qt::FramelessWindowHint) != frameless) {
        const bool visible = w->isVisible();
        w->setWindowFlag(Qt::FramelessWindowHint, frameless);
        if (visible)
            w->show();
    }
}

void ShowWindow(HWND window, bool show)
{
    if (QWidget* w = ToWidget(window))
        w->setVisible(show);
}

void InvalidateWindow(HWND window, bool erase)
{
    if (Surface* s = SurfaceOf(window))
        s->invalidate(erase);
    else if (QWidget* w = ToWidget(window))
        w->update();
}

void GetClientSize(HWND window, int* width, int* height)
{
    QWidget* c = window ? ClientOf(window) : nullptr;
    if (width)
        *width = c ? c->width() : 0;
    if (height)
        *height = c ? c->height() : 0;
}

void DestroyWindow(HWND window)
{
    if (QWidget* w = ToWidget(window)) {
        w->hide();
        w->deleteLater();
    }
}

// ---------------------------------------------------------------- metrics

int GetSystemMetrics(SystemMetric metric)
{
    switch (metric) {
    case SM_CYMENU: {
        static int height = [] {
            QMenuBar bar;
            bar.addMenu("&File");
            return bar.sizeHint().height();
        }();
        return height;
    }
    case SM_CXSCREEN:
    case SM_CYSCREEN: {
        QScreen* s = QGuiApplication::primaryScreen();
        if (!s)
            return metric == SM_CXSCREEN ? 1024 : 768;
        return metric == SM_CXSCREEN ? s->geometry().width() : s->geometry().height();
    }
    case SM_CYCAPTION:
    case SM_CXFRAME:
    case SM_CYFRAME:
        return 0;
    }
    return 0;
}

// ---------------------------------------------------------------- menus

namespace {

std::map<std::string, std::vector<MenuItemSpec>>& menuResources()
{
    static std::map<std::string, std::vector<MenuItemSpec>> map;
    return map;
}

std::string lower(const char* s)
{
    std::string out(s ? s : "");
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

QWidget* menuWidget(HMENU m) { return reinterpret_cast<QWidget*>(m); }
HMENU menuHandle(QWidget* w) { return reinterpret_cast<HMENU>(w); }

QAction* actionAt(HMENU menu, int position)
{
    QWidget* w = menuWidget(menu);
    if (!w || position < 0)
        return nullptr;
    auto actions = w->actions();
    return position < actions.size() ? actions[position] : nullptr;
}

QAction* findAction(QWidget* w, int id)
{
    if (!w)
        return nullptr;
    for (QAction* a : w->actions()) {
        if (a->menu()) {
            if (QAction* found = findAction(a->menu(), id))
                return found;
        } else if (!a->isSeparator()) {
            bool ok = false;
            if (a->data().toInt(&ok) == id && ok)
                return a;
        }
    }
    return nullptr;
}

QAction* makeItem(QWidget* owner, int id, const QString& text)
{
    auto* a = new QAction(text, owner);
    a->setData(id);
    return a;
}

} // namespace

void RegisterMenuResource(const char* name, const MenuItemSpec* items, size_t count)
{
    menuResources()[lower(name)] = std::vector<MenuItemSpec>(items, items + count);
}

HMENU LoadMenu(const char* name)
{
    auto it = menuResources().find(lower(name));
    if (it == menuResources().end())
        return nullptr;
    auto* bar = new QMenuBar;
    std::vector<QWidget*> stack{bar};
    for (const MenuItemSpec& item : it->second) {
        QWidget* cur = stack.back();
        switch (item.kind) {
        case MenuItemSpec::Popup: {
            auto* m = new QMenu(QString::fromUtf8(item.text), cur);
            cur->addAction(m->menuAction());
            stack.push_back(m);
            break;
        }
        case MenuItemSpec::EndPopup:
            if (stack.size() > 1)
                stack.pop_back();
            break;
        case MenuItemSpec::Separator: {
            auto* s = new QAction(cur);
            s->setSeparator(true);
            cur->addAction(s);
            break;
        }
        case MenuItemSpec::Item:
            cur->addAction(makeItem(cur, item.id, QString::fromUtf8(item.text)));
            break;
        }
    }
    return menuHandle(bar);
}

HMENU GetMenu(HWND window)
{
    auto* top = qobject_cast<TopLevelWindow*>(ToWidget(window));
    return top ? menuHandle(top->menuBar()) : nullptr;
}

void SetMenu(HWND window, HMENU menu)
{
    if (auto* top = qobject_cast<TopLevelWindow*>(ToWidget(window)))
        top->setMenuBar(qobject_cast<QMenuBar*>(menuWidget(menu)));
}

void DestroyMenu(HMENU menu)
{
    if (QWidget* w = menuWidget(menu)) {
        if (auto* top = qobject_cast<TopLevelWindow*>(w->parentWidget()); top && top->menuBar() == w)
            top->setMenuBar(nullptr);
        else
            w->deleteLater();
    }
}

HMENU GetSubMenu(HMENU menu, int position)
{
    QAction* a = actionAt(menu, position);
    return a && a->menu() ? menuHandle(a->menu()) : nullptr;
}

int GetMenuItemCount(HMENU menu)
{
    QWidget* w = menuWidget(menu);
    return w ? static_cast<int>(w->actions().size()) : -1;
}

int GetMenuItemID(HMENU menu, int position)
{
    QAction* a = actionAt(menu, position);
    if (!a || a->menu() || a->isSeparator())
        return -1;
    bool ok = false;
    int id = a->data().toInt(&ok);
    return ok ? id : -1;
}

std::string GetMenuItemText(HMENU menu, int position)
{
    QAction* a = actionAt(menu, position);
    return a ? a->text().toStdString() : std::string();
}

bool IsMenuSeparator(HMENU menu, int position)
{
    QAction* a = actionAt(menu, position);
    return a && a->isSeparator();
}

bool ModifyMenuByPosition(HMENU menu, int position, int id, const std::string& text, bool checked)
{
    QAction* a = actionAt(menu, position);
    if (!a)
        return false;
    QWidget* owner = menuWidget(menu);
    if (a->menu() || a->isSeparator()) {
        QAction* item = makeItem(owner, id, QString::fromStdString(text));
        owner->insertAction(a, item);
        owner->removeAction(a);
        a->deleteLater();
        a = item;
    }
    a->setText(QString::fromStdString(text));
    a->setData(id);
    a->setCheckable(checked || a->isCheckable());
    a->setChecked(checked);
    return true;
}

bool DeleteMenuByPosition(HMENU menu, int position)
{
    QAction* a = actionAt(menu, position);
    if (!a)
        return false;
    menuWidget(menu)->removeAction(a);
    a->deleteLater();
    return true;
}

void CheckMenuItem(HMENU menu, int id, bool checked)
{
    if (QAction* a = findAction(menuWidget(menu), id)) {
        a->setCheckable(true);
        a->setChecked(checked);
    }
}

void EnableMenuItem(HMENU menu, int id, bool enabled)
{
    if (QAction* a = findAction(menuWidget(menu), id))
        a->setEnabled(enabled);
}

bool IsMenuItemChecked(HMENU menu, int id)
{
    QAction* a = findAction(menuWidget(menu), id);
    return a && a->isChecked();
}

bool IsMenuItemEnabled(HMENU menu, int id)
{
    QAction* a = findAction(menuWidget(menu), id);
    return a && a->isEnabled();
}

bool MenuHasItem(HMENU menu, int id) { return findAction(menuWidget(menu), id) != nullptr; }

void DrawMenuBar(HWND window)
{
    if (auto* top = qobject_cast<TopLevelWindow*>(ToWidget(window)); top && top->menuBar())
        top->menuBar()->update();
}

// ---------------------------------------------------------------- timer

void SetTimer(HWND window, int id, uint32_t milliseconds)
{
    if (auto* top = qobject_cast<TopLevelWindow*>(ToWidget(window)))
        top->startTimer(id, milliseconds);
}

void KillTimer(HWND window, int id)
{
    if (auto* top = qobject_cast<TopLevelWindow*>(ToWidget(window)))
        top->stopTimer(id);
}

bool TimerRunning(HWND window, int id)
{
    auto* top = qobject_cast<TopLevelWindow*>(ToWidget(window));
    return top && top->timerRunning(id);
}

// ---------------------------------------------------------------- painting

namespace {
QColor toColor(COLORREF c) { return QColor(GetRValue(c), GetGValue(c), GetBValue(c)); }

uint32_t toPixel(COLORREF c) { return 0xFF000000u | GetRValue(c) << 16 | GetGValue(c) << 8 | GetBValue(c); }

// The status line and the VU meter are drawn after every frame and every
// audio buffer of a capture, on the capture thread: through a painter each
// call would cost tens of allocations and microseconds. Plain fills go
// straight into the pixels, and text in printable ASCII is put together
// from glyphs drawn once per font.
class GlyphCache {
public:
    static constexpr int First = 32, Last = 126;

    // The glyphs for this font, drawn on first use.
    void use(const QFont& font)
    {
        if (!glyphs_.empty() && font == font_)
            return;
        font_ = font;
        const QFontMetrics fm(font);
        const QFontMetricsF fmf(font);
        height_ = fm.height();
        pad_ = std::max(2, height_ / 4); // room for strokes beyond a glyph's advance
        glyphs_.assign(Last - First + 1, Glyph{});
        for (int c = First; c <= Last; ++c) {
            Glyph& g = glyphs_[c - First];
            const QChar ch(static_cast<char16_t>(c));
            g.advance = fmf.horizontalAdvance(ch);
            g.width = static_cast<int>(std::ceil(g.advance)) + 2 * pad_;
            QImage image(g.width, height_, QImage::Format_ARGB32_Premultiplied);
            image.fill(Qt::transparent);
            QPainter p(&image);
            p.setFont(font);
            p.setPen(Qt::black);
            p.drawText(QRect(pad_, 0, g.width - pad_, height_), Qt::AlignLeft | Qt::AlignTop, QString(ch));
            p.end();
            g.coverage.resize(static_cast<size_t>(g.width) * height_);
            g.inked.assign(static_cast<size_t>(height_), {0, 0});
            for (int y = 0; y < height_; ++y) {
                const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
                int from = g.width, to = 0;
                for (int x = 0; x < g.width; ++x) {
                    const auto a = static_cast<uint8_t>(qAlpha(row[x]));
                    g.coverage[static_cast<size_t>(y) * g.width + x] = a;
                    if (a) {
                        from = std::min(from, x);
                        to = x + 1;
                    }
                }
                if (from < to)
                    g.inked[y] = {from, to};
            }
        }
    }
    static bool drawable(std::string_view text)
    {
        for (unsigned char c : text)
            if (c < First || c > Last)
                return false;
        return true;
    }
    // Glyphs stand at whole pixels of their advances summed as drawText
    // sums them, so the text is as wide as it would be drawn whole.
    int width(std::string_view text) const
    {
        double w = 0;
        for (unsigned char c : text)
            w += glyphs_[c - First].advance;
        return static_cast<int>(std::ceil(w));
    }
    int height() const { return height_; }

    // Black text on the background over the cell at (x, y), clipped to the
    // image, which is RGB32.
    void draw(QImage& image, int x, int y, std::string_view text, uint32_t background) const
    {
        const QRect cell = QRect(x, y, width(text), height_).intersected(image.rect());
        if (cell.isEmpty())
            return;
        uchar* bits = image.bits();
        const qsizetype stride = image.bytesPerLine();
        auto line = [&](int row) { return reinterpret_cast<uint32_t*>(bits + row * stride); };
        for (int row = cell.top(); row <= cell.bottom(); ++row)
            std::fill_n(line(row) + cell.left(), cell.width(), background);
        double at = x;
        for (unsigned char c : text) {
            const Glyph& g = glyphs_[c - First];
            const int left = static_cast<int>(std::lround(at)) - pad_;
            for (int gy = 0; gy < height_; ++gy) {
                const int row = y + gy;
                if (row < cell.top() || row > cell.bottom())
                    continue;
                // Only the inked run of the row, within the cell.
                const int from = std::max(g.inked[gy].first, cell.left() - left);
                const int to = std::min(g.inked[gy].second, cell.right() + 1 - left);
                if (from >= to)
                    continue;
                uint32_t* dst = line(row);
                const uint8_t* cover = g.coverage.data() + static_cast<size_t>(gy) * g.width;
                for (int gx = from; gx < to; ++gx) {
                    const uint32_t a = cover[gx];
                    if (a == 0)
                        continue;
                    uint32_t* px = dst + (left + gx);
                    const uint32_t d = *px, keep = 255 - a;
                    const uint32_t r = (((d >> 16) & 0xFF) * keep + 127) / 255;
                    const uint32_t gr = (((d >> 8) & 0xFF) * keep + 127) / 255;
                    const uint32_t b = ((d & 0xFF) * keep + 127) / 255;
                    *px = 0xFF000000u | r << 16 | gr << 8 | b;
                }
            }
            at += g.advance;
        }
    }

private:
    struct Glyph {
        double advance = 0;
        int width = 0;
        std::vector<uint8_t> coverage;
        std::vector<std::pair<int, int>> inked; // per row: the columns with ink, [first, end)
    };
    QFont font_;
    int height_ = 0, pad_ = 0;
    std::vector<Glyph> glyphs_;
};

QFont textFont()
{
    QFont font = QApplication::font();
    font.setPixelSize(std::max(8, GetSystemMetrics(SM_CYMENU) * 11 / 20));
    return font;
}
} // namespace

void FillRect(HWND window, const RECT& rect, COLORREF color)
{
    Surface* s = SurfaceOf(window);
    if (!s || rect.right <= rect.left || rect.bottom <= rect.top)
        return;
    const QRect r(QPoint(rect.left, rect.top), QPoint(rect.right - 1, rect.bottom - 1));
    QImage& image = s->image();
    if (image.format() == QImage::Format_RGB32) {
        const QRect clipped = r.intersected(image.rect());
        const uint32_t pixel = toPixel(color);
        for (int y = clipped.top(); y <= clipped.bottom(); ++y)
            std::fill_n(reinterpret_cast<uint32_t*>(image.scanLine(y)) + clipped.left(), clipped.width(), pixel);
    } else {
        QPainter p(&image);
        p.fillRect(r, toColor(color));
        p.end();
    }
    s->update(rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top);
}

void TextOut(HWND window, int x, int y, std::string_view text, COLORREF background)
{
    Surface* s = SurfaceOf(window);
    if (!s)
        return;
    QImage& image = s->image();
    // The font follows the menu height and the application's font; it is
    // made again (which allocates) only when one of them has changed.
    static int madeForSize = -1;
    static QFont madeFromBase, font;
    const int size = std::max(8, GetSystemMetrics(SM_CYMENU) * 11 / 20);
    const QFont base = QApplication::font();
    if (size != madeForSize || !(base == madeFromBase)) {
        madeForSize = size;
        madeFromBase = base;
        font = textFont();
    }
    if (image.format() == QImage::Format_RGB32 && GlyphCache::drawable(text)) {
        static GlyphCache glyphs;
        glyphs.use(font);
        glyphs.draw(image, x, y, text, toPixel(background));
        s->update(x, y, glyphs.width(text), glyphs.height());
        return;
    }
    QPainter p(&image);
    p.setFont(font);
    p.setPen(Qt::black);
    p.setBackgroundMode(Qt::OpaqueMode);
    p.setBackground(toColor(background));
    QFontMetrics fm(font);
    QString t = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    QRect cell(x, y, fm.horizontalAdvance(t), fm.height());
    p.fillRect(cell, toColor(background));
    p.drawText(cell, Qt::AlignLeft | Qt::AlignTop, t);
    p.end();
    s->update(cell);
}

void DrawPixels(HWND window, int x, int y, int width, int height, const uint32_t* pixels, int stride)
{
    Surface* s = SurfaceOf(window);
    if (!s || width <= 0 || height <= 0 || !pixels)
        return;
    QImage src(reinterpret_cast<const uchar*>(pixels), width, height, stride, QImage::Format_RGB32);
    QPainter p(&s->image());
    p.drawImage(x, y, src);
    p.end();
    s->update(x, y, width, height);
}

uint32_t* BackingPixels(HWND window, int x, int y, int width, int height, int* stride)
{
    Surface* s = SurfaceOf(window);
    if (!s || x < 0 || y < 0 || width <= 0 || height <= 0)
        return nullptr;
    QImage& img = s->image();
    if (x + width > img.width() || y + height > img.height() || img.format() != QImage::Format_RGB32)
        return nullptr;
    *stride = static_cast<int>(img.bytesPerLine());
    return reinterpret_cast<uint32_t*>(img.scanLine(y)) + x;
}

void PixelsPainted(HWND window, int x, int y, int width, int height)
{
    if (Surface* s = SurfaceOf(window))
        s->update(x, y, width, height);
}

COLORREF GetPixel(HWND window, int x, int y)
{
    Surface* s = SurfaceOf(window);
    if (!s)
        return 0xFFFFFFFFu;
    QImage& img = s->image();
    if (x < 0 || y < 0 || x >= img.width() || y >= img.height())
        return 0xFFFFFFFFu;
    QRgb c = img.pixel(x, y);
    return RGB(static_cast<uint8_t>(qRed(c)), static_cast<uint8_t>(qGreen(c)), static_cast<uint8_t>(qBlue(c)));
}

// ---------------------------------------------------------------- events

namespace {

// Work handed to the user-interface thread waits in a queue of our own,
// under a standard mutex, and a queued call by name runs it there. A thread
// checker sees this hand-over: the functor never travels inside an event
// that our code allocated in another thread (Qt hands events over under
// locks the checker cannot see, and every application event filter reads
// them; Qt allocates the call event itself). The order of posting stays.
class UiWorkQueue : public QObject {
    Q_OBJECT
public:
    void post(std::function<void()> work)
    {
        {
            std::lock_guard<std::mutex> hold(lock_);
            pending_.push_back(std::move(work));
        }
        QMetaObject::invokeMethod(this, "drain", Qt::QueuedConnection);
    }

    // One at a time: work that runs a loop of its own (a modal dialog, a
    // capture) lets the work posted after it run inside, in order.
    Q_INVOKABLE void drain()
    {
        for (;;) {
            std::function<void()> work;
            {
                std::lock_guard<std::mutex> hold(lock_);
                if (pending_.empty())
                    return;
                work = std::move(pending_.front());
                pending_.pop_front();
            }
            work();
        }
    }

private:
    std::mutex lock_;
    std::deque<std::function<void()>> pending_;
};

// Made in the application's own thread as the application starts, before
// any other thread can post; it lives as long as the process.
UiWorkQueue* uiWorkQueue = nullptr;
void MakeUiWorkQueue()
{
    if (!uiWorkQueue)
        uiWorkQueue = new UiWorkQueue;
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(MakeUiWorkQueue)

void PostToUiThread(std::function<void()> work)
{
    if (!QCoreApplication::instance() || !uiWorkQueue)
        return;
    uiWorkQueue->post(std::move(work));
}

void PostCommand(HWND window, int id)
{
    QWidget* w = ToWidget(window);
    if (!w)
        return;
    QPointer<QWidget> guard(w);
    PostToUiThread([guard, id] {
        if (auto* top = qobject_cast<TopLevelWindow*>(guard.data()))
            top->onCommand(id);
    });
}

void PostUserWake(HWND window)
{
    QWidget* w = ToWidget(window);
    if (!w)
        return;
    QPointer<QWidget> guard(w);
    PostToUiThread([guard] {
        if (auto* top = qobject_cast<TopLevelWindow*>(guard.data()))
            top->onUserWake();
    });
}

void ProcessPendingEvents(int maxWaitMs)
{
    // processEvents() with a time limit never waits, so the wait for the
    // first event goes through the dispatcher, woken at the latest by a
    // timer at the limit.
    if (maxWaitMs > 0) {
        if (QAbstractEventDispatcher* dispatcher = QThread::currentThread()->eventDispatcher()) {
            QTimer limit;
            limit.setSingleShot(true);
            limit.start(maxWaitMs);
            dispatcher->processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        }
    }
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void SynthesizeEscape()
{
    QObject* target = QApplication::focusWidget();
    if (!target)
        target = QApplication::activeWindow();
    if (!target) {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (qobject_cast<TopLevelWindow*>(w)) {
                target = w;
                break;
            }
    }
    if (!target)
        target = QCoreApplication::instance();
    if (!target)
        return;
    QCoreApplication::postEvent(target, new QKeyEvent(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier));
    QCoreApplication::postEvent(target, new QKeyEvent(QEvent::KeyRelease, Qt::Key_Escape, Qt::NoModifier));
}

#include "ui.moc"
