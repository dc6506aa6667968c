// Menu resources and menus on Qt menu bars, menus and actions.
#include "platform/ui/ui.h"

#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>
#include <cctype>
#include <map>
#include <vector>

#include "platform/ui/native_window.h"

// ---------------------------------------------------------------- menus

namespace {

// Keeps menu descriptions by name and turns them into live Qt menus that the rest of the program
// handles through HMENU values. A description has to be registered before LoadMenu can build a bar
// from it, and SetMenu then puts that bar on a window. Calls that take a position look at the
// direct entries of one menu, while calls that take an id search the whole tree below the handle.
// Both end at the same QAction objects, which hold the text, the id and the checked and enabled
// state.
std::map<std::string, std::vector<MenuItemSpec>>& menuResources()
{
    static std::map<std::string, std::vector<MenuItemSpec>> map;
    return map;
}

std::string lower(const char* s)
{
    // A null name is treated as the empty string. The cast to unsigned char below matters because
    // tolower is undefined for negative values, which bytes above 127 give where char is signed.
    std::string out(s ? s : "");
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// A handle is the widget's address itself, with no table behind it, so it must not be used after
// the widget is deleted.
QWidget* menuWidget(HMENU m) { return reinterpret_cast<QWidget*>(m); }
HMENU menuHandle(QWidget* w) { return reinterpret_cast<HMENU>(w); }

// Positions start at 0 and count separators and submenus too. A null menu or a position out of
// range gives nullptr, which the callers turn into their own failure value.
QAction* actionAt(HMENU menu, int position)
{
    QWidget* w = menuWidget(menu);
    if (!w || position < 0)
        return nullptr;
    auto actions = w->actions();
    return position < actions.size() ? actions[position] : nullptr;
}

// Searches depth first and returns the first match, so of two items sharing an id only the earlier
// is reached. An action that opens a submenu is never matched itself, only searched.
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
            // Data that holds no number converts to 0, so without ok it would pass for an item
            // with id 0.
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
    // The innermost open popup is at the back and receives the next entries; the bar stays at the
    // bottom, and a surplus EndPopup is ignored rather than popping it.
    std::vector<QWidget*> stack{bar};
    for (const MenuItemSpec& item : it->second) {
        QWidget* cur = stack.back();
        switch (item.kind) {
        case MenuItemSpec::Popup: {
            // Each popup is a child of the menu it sits in, so deleting the bar deletes the whole
            // tree.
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
        case MenuItemSpec::Item: {
            QAction* action = makeItem(cur, item.id, QString::fromUtf8(item.text));
            if (item.shortcut)
                action->setShortcut(QKeySequence(QString::fromUtf8(item.shortcut), QKeySequence::PortableText));
            cur->addAction(action);
            break;
        }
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
        // A bar in use by a window is taken off through the window. Any other menu goes by
        // deleteLater, which waits for the event loop, so code still running in one of its actions
        // can finish.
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
    // A submenu or separator is replaced by a plain item. Inserting before the old entry and then
    // removing it keeps the position: at 2, the old one moves to 3 and the new one stays at 2.
    if (a->menu() || a->isSeparator()) {
        QAction* item = makeItem(owner, id, QString::fromStdString(text));
        owner->insertAction(a, item);
        owner->removeAction(a);
        a->deleteLater();
        a = item;
    }
    a->setText(QString::fromStdString(text));
    a->setData(id);
    // Must come before setChecked, which has no effect on an action that is not checkable. Once
    // checkable, an item stays so when unchecked.
    a->setCheckable(checked || a->isCheckable());
    a->setChecked(checked);
    return true;
}

bool DeleteMenuByPosition(HMENU menu, int position)
{
    QAction* a = actionAt(menu, position);
    if (!a)
        return false;
    // The entry leaves the menu at once, so later positions move down by one; only the object's
    // deletion is deferred.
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
    // An unknown id gives false, just like an unchecked item; MenuHasItem tells the two apart.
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
