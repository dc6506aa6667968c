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
#include <deque>
#include <map>
#include <mutex>

#include "platform/ui/native_window.h"

// ---------------------------------------------------------------- windows

bool GetWindowRect(HWND window, RECT* rect)
{
    QWidget* w = ToWidget(window);
    if (!w || !rect)
        return false;
    // For a top-level window these are the values MoveWindow takes back. A child's are screen
    // coordinates, while MoveWindow places a child relative to its parent. Right and bottom are
    // exclusive: left 100 and width 200 give right 300.
    QPoint topLeft = w->isWindow() ? w->pos() : w->mapToGlobal(QPoint(0, 0));
    rect->left = topLeft.x();
    rect->top = topLeft.y();
    rect->right = topLeft.x() + w->width();
    rect->bottom = topLeft.y() + w->height();
    return true;
}

// A top-level window stays at least 1 by 1, while a child may shrink to nothing. Qt holds back the
// resize event of a hidden window until it is shown, so the children are placed by a direct call
// that does not depend on that event.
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
    // A child ignores the order. For a top-level window every order but Z_TOPMOST and Z_UNCHANGED
    // takes the stay-on-top hint away.
    if (order != Z_UNCHANGED && w->isWindow()) {
        const bool top = order == Z_TOPMOST;
        // Changing a window flag makes Qt hide the window. The flag is therefore touched only when
        // it differs, and a window that was visible is shown again.
        if (w->windowFlags().testFlag(Qt::WindowStaysOnTopHint) != top) {
            const bool visible = w->isVisible();
            w->setWindowFlag(Qt::WindowStaysOnTopHint, top);
            if (visible)
                w->show();
        }
    }
    MoveWindow(window, x, y, width, height);
    // False leaves the visibility as it is; it does not hide the window.
    if (show)
        w->show();
}

// The style is worked out from the widget's present state, so it also reflects changes made
// directly through Qt. A child returns before the frame is looked at.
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
    // Only the frame bits count, and any one of them keeps the frame. WS_VISIBLE and WS_CHILD in
    // the style have no effect here.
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
    // A widget without a surface has only Qt's own repaint, and erase is not used for it.
    if (Surface* s = SurfaceOf(window))
        s->invalidate(erase);
    else if (QWidget* w = ToWidget(window))
        w->update();
}

void GetClientSize(HWND window, int* width, int* height)
{
    // Either output may be null, and a window without a client widget reports 0 by 0.
    QWidget* c = window ? ClientOf(window) : nullptr;
    if (width)
        *width = c ? c->width() : 0;
    if (height)
        *height = c ? c->height() : 0;
}

void DestroyWindow(HWND window)
{
    if (QWidget* w = ToWidget(window)) {
        // The window disappears at once, but the object lives until control is back in the event
        // loop, so one of the window's own handlers may call this.
        w->hide();
        w->deleteLater();
    }
}

// ---------------------------------------------------------------- metrics

int GetSystemMetrics(SystemMetric metric)
{
    switch (metric) {
    case SM_CYMENU: {
        // Measured once on a throwaway menu bar and then kept, so a later change of font does not
        // alter it. The first call needs a running QApplication, because it creates a widget.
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
    // Window sizes set through resize() leave out the frame, so callers that add these metrics to
    // a client size must get nothing extra.
    case SM_CYCAPTION:
    case SM_CXFRAME:
    case SM_CYFRAME:
        return 0;
    }
    return 0;
}

// ---------------------------------------------------------------- menus

namespace {

// Built on first use, so menus can be registered during static initialisation, whatever order the
// source files are initialised in.
std::map<std::string, std::vector<MenuItemSpec>>& menuResources()
{
    static std::map<std::string, std::vector<MenuItemSpec>> map;
    return map;
}

// Makes menu names case-insensitive. The cast to unsigned char is needed because tolower is
// undefined for negative values, which a plain char may hold.
std::string lower(const char* s)
{
    std::string out(s ? s : "");
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// A menu handle is the QWidget pointer itself, of a QMenuBar or a QMenu. Both list their entries
// through actions(), so the functions below serve either kind.
QWidget* menuWidget(HMENU m) { return reinterpret_cast<QWidget*>(m); }
HMENU menuHandle(QWidget* w) { return reinterpret_cast<HMENU>(w); }

// Positions count from 0 and include separators and submenus. A null menu or a position outside
// the list gives nullptr.
QAction* actionAt(HMENU menu, int position)
{
    QWidget* w = menuWidget(menu);
    if (!w || position < 0)
        return nullptr;
    auto actions = w->actions();
    return position < actions.size() ? actions[position] : nullptr;
}

// Searches depth first, so of two items with the same id the earlier one is found. An entry with a
// submenu is entered, not compared, so it is not found by an id of its own.
QAction* findAction(QWidget* w, int id)
{
    if (!w)
        return nullptr;
    for (QAction* a : w->actions()) {
        if (a->menu()) {
            if (QAction* found = findAction(a->menu(), id))
                return found;
        } else if (!a->isSeparator()) {
            // toInt gives 0 for data that is no number; without ok, a search for id 0 would match
            // an item that carries no id.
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

// A second registration under the same name, in whatever case, replaces the first.
void RegisterMenuResource(const char* name, const MenuItemSpec* items, size_t count)
{
    menuResources()[lower(name)] = std::vector<MenuItemSpec>(items, items + count);
}

// Each call builds a new bar without a parent, so it belongs to the caller until a window takes it
// through SetMenu.
HMENU LoadMenu(const char* name)
{
    auto it = menuResources().find(lower(name));
    if (it == menuResources().end())
        return nullptr;
    auto* bar = new QMenuBar;
    // The last entry is the menu being filled. Popup File, Item, EndPopup, Popup Edit takes the
    // stack from bar to bar+File, back to bar, then to bar+Edit.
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
            // The bar itself is never popped, so a surplus EndPopup is ignored and back() stays
            // valid.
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
        // A bar that its window still uses is taken off through the window; anything else is
        // deleted once the event loop runs.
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
    // -1 means no menu, as distinct from 0 for an empty one.
    return w ? static_cast<int>(w->actions().size()) : -1;
}

int GetMenuItemID(HMENU menu, int position)
{
    QAction* a = actionAt(menu, position);
    // A submenu, a separator, a bad position and an entry without a number all answer -1.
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
    // A submenu or separator cannot become a plain item by a new text. The new item goes in front
    // of it and the old one is removed: at position 3 the old entry moves to 4 and then leaves, so
    // later positions are unchanged.
    if (a->menu() || a->isSeparator()) {
        QAction* item = makeItem(owner, id, QString::fromStdString(text));
        owner->insertAction(a, item);
        owner->removeAction(a);
        a->deleteLater();
        a = item;
    }
    a->setText(QString::fromStdString(text));
    a->setData(id);
    // Qt ignores setChecked on an item that is not checkable, so this comes first. An item once
    // checkable stays so when unchecked.
    a->setCheckable(checked || a->isCheckable());
    a->setChecked(checked);
    return true;
}

bool DeleteMenuByPosition(HMENU menu, int position)
{
    QAction* a = actionAt(menu, position);
    if (!a)
        return false;
    // Later entries move down by one, so a caller deleting several by position should work from
    // the end.
    menuWidget(menu)->removeAction(a);
    a->deleteLater();
    return true;
}

void CheckMenuItem(HMENU menu, int id, bool checked)
{
    // Unlike the functions by position, those by id search the submenus too, so the handle of the
    // whole bar is enough. An unknown id changes nothing.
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

// Tells a missing id from one that is merely unchecked or disabled, since the two queries above
// answer false for both.
bool MenuHasItem(HMENU menu, int id) { return findAction(menuWidget(menu), id) != nullptr; }

void DrawMenuBar(HWND window)
{
    if (auto* top = qobject_cast<TopLevelWindow*>(ToWidget(window)); top && top->menuBar())
        top->menuBar()->update();
}

// ---------------------------------------------------------------- timer

void SetTimer(HWND window, int id, uint32_t milliseconds)
{
    // Timers belong to top-level windows; for another handle the call does nothing.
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
} // namespace

void FillRect(HWND window, const RECT& rect, COLORREF color)
{
    Surface* s = SurfaceOf(window);
    if (!s || rect.right <= rect.left || rect.bottom <= rect.top)
        return;
    QPainter p(&s->image());
    // This QRect constructor takes the last pixel inside, hence the -1: left 10 and right 20 fill
    // columns 10 to 19.
    p.fillRect(QRect(QPoint(rect.left, rect.top), QPoint(rect.right - 1, rect.bottom - 1)), toColor(color));
    p.end();
    s->update(rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top);
}

void TextOut(HWND window, int x, int y, const std::string& text, COLORREF background)
{
    Surface* s = SurfaceOf(window);
    if (!s)
        return;
    QPainter p(&s->image());
    QFont font = QApplication::font();
    // The text is 11/20 of the menu height, in whole pixels and at least 8: a height of 30 gives
    // 16, a height of 14 gives 8.
    font.setPixelSize(std::max(8, GetSystemMetrics(SM_CYMENU) * 11 / 20));
    p.setFont(font);
    p.setPen(Qt::black);
    p.setBackgroundMode(Qt::OpaqueMode);
    p.setBackground(toColor(background));
    QFontMetrics fm(font);
    QString t = QString::fromStdString(text);
    // Only the cell of the new text is cleared, so a shorter text leaves the end of a longer one
    // standing.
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
    // Wraps the caller's pixels without copying them; they are needed only until this call
    // returns. The stride is in bytes, and the top byte of each pixel is ignored.
    QImage src(reinterpret_cast<const uchar*>(pixels), width, height, stride, QImage::Format_RGB32);
    QPainter p(&s->image());
    p.drawImage(x, y, src);
    p.end();
    s->update(x, y, width, height);
}

// Direct access for callers that write pixels themselves and then report the area through
// PixelsPainted. The stride comes back in bytes, although the pointer counts pixels.
uint32_t* BackingPixels(HWND window, int x, int y, int width, int height, int* stride)
{
    Surface* s = SurfaceOf(window);
    if (!s || x < 0 || y < 0 || width <= 0 || height <= 0)
        return nullptr;
    QImage& img = s->image();
    // Nothing is clipped: the area fits whole or is refused. In an image 640 wide, x 600 with
    // width 50 ends at 650 and gives nullptr.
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
    // The failure value cannot be mistaken for a colour, because RGB leaves the top byte zero.
    if (!s)
        return 0xFFFFFFFFu;
    QImage& img = s->image();
    if (x < 0 || y < 0 || x >= img.width() || y >= img.height())
        return 0xFFFFFFFFu;
    QRgb c = img.pixel(x, y);
    return RGB(static_cast<uint8_t>(qRed(c)), static_cast<uint8_t>(qGreen(c)), static_cast<uint8_t>(qBlue(c)));
}

// ---------------------------------------------------------------- events

// Work posted to the user-interface thread waits in a queue of ours; what
// crosses over is a call, by name, that makes the thread take the next one.
// Qt hands queued calls over with its own locks, built on atomics that
// ThreadSanitizer cannot see, so work carried inside them (or an event we
// allocated) would look unsynchronised; this queue's lock is seen, and a
// call by name is allocated inside Qt, whose own accesses are not checked.
namespace {

class PostedWorkRunner final : public QObject {
    Q_OBJECT
public:
    void post(std::function<void()> work)
    {
        {
            // The work is queued before runNext is requested, so that call finds it, and the lock
            // is released before Qt is entered.
            std::lock_guard lock(mutex_);
            queue_.push_back(std::move(work));
        }
        // One call per piece of work, in the order posted.
        QMetaObject::invokeMethod(this, "runNext", Qt::QueuedConnection);
    }

    Q_INVOKABLE void runNext()
    {
        std::function<void()> work;
        {
            std::lock_guard lock(mutex_);
            if (queue_.empty())
                return;
            // Taken out of the queue before it runs, so if the work starts an event loop of its
            // own, a nested runNext takes the next piece and not this one again.
            work = std::move(queue_.front());
            queue_.pop_front();
        }
        // Run without the lock, since work may itself post more, and locking this mutex twice in
        // one thread would deadlock.
        work();
    }

private:
    std::mutex mutex_;
    std::deque<std::function<void()>> queue_;
};

// Made on the user-interface thread as its application starts, before any
// other thread can post, and kept for the life of the program.
PostedWorkRunner* runner = nullptr;

// Queued calls run in the thread where the runner was made, so this decides where all posted work
// runs. A later application object keeps the existing runner.
void makeRunner()
{
    if (!runner)
        runner = new PostedWorkRunner;
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(makeRunner)

void PostToUiThread(std::function<void()> work)
{
    // Without an application the work is dropped, and the caller is not told.
    if (!QCoreApplication::instance() || !runner)
        return;
    runner->post(std::move(work));
}

void PostCommand(HWND window, int id)
{
    QWidget* w = ToWidget(window);
    if (!w)
        return;
    // The pointer turns null when the widget is deleted, so a command whose window has gone before
    // its turn is dropped. The window must still be alive during this call.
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
    // Wakes are not merged: three posts bring three calls of onUserWake.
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
            // If nothing else happens, this timer's own timeout ends the wait. An earlier event
            // ends it sooner, so the call may return well before maxWaitMs.
            QTimer limit;
            limit.setSingleShot(true);
            limit.start(maxWaitMs);
            dispatcher->processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        }
    }
    // Takes what arrived during the first pass, and is the only pass when maxWaitMs is 0 or less.
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void SynthesizeEscape()
{
    // The key goes where a person's would: to the focused widget, else the active window. Without
    // either, as when the program is in the background, a top-level window or at last the
    // application object receives it.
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
    // Posted, not sent: the key is handled in a later event pass, where a StopRequestFilter can
    // see it, and Qt deletes the events after delivery.
    QCoreApplication::postEvent(target, new QKeyEvent(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier));
    QCoreApplication::postEvent(target, new QKeyEvent(QEvent::KeyRelease, Qt::Key_Escape, Qt::NoModifier));
}

#include "ui.moc"
