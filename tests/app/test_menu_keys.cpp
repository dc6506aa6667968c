// The menu by keyboard: one mnemonic letter per item within each menu, and
// the usual shortcuts on the commands people reach for most.
#include <gtest/gtest.h>

#include <QAction>
#include <QKeySequence>
#include <QMenuBar>
#include <cctype>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "res/menu_table.h"

namespace {

// The mnemonic of a menu text: the letter after a single '&' ("&&" is a
// plain ampersand); 0 when there is none, -1 when there are several.
int mnemonicOf(const char* text)
{
    int found = 0;
    for (const char* p = text; *p; ++p) {
        if (*p != '&')
            continue;
        if (p[1] == '&') {
            ++p;
            continue;
        }
        if (!p[1] || found)
            return -1;
        found = std::tolower(static_cast<unsigned char>(p[1]));
    }
    return found;
}

struct MenuLevel {
    std::string name;
    std::vector<std::string> texts;
};

// Every menu of the table (the bar first) with the texts of its items.
std::vector<MenuLevel> menuLevels()
{
    std::vector<MenuLevel> levels{{"the menu bar", {}}};
    std::vector<size_t> open{0};
    for (const MenuItemSpec& item : MainMenuResource) {
        switch (item.kind) {
        case MenuItemSpec::Popup:
            levels[open.back()].texts.push_back(item.text);
            levels.push_back({item.text, {}});
            open.push_back(levels.size() - 1);
            break;
        case MenuItemSpec::EndPopup: open.pop_back(); break;
        case MenuItemSpec::Item: levels[open.back()].texts.push_back(item.text); break;
        case MenuItemSpec::Separator: break;
        }
    }
    return levels;
}

} // namespace

TEST(MenuKeys, EveryMenuGivesEachItemALetterOfItsOwn)
{
    for (const MenuLevel& level : menuLevels()) {
        // The Devices placeholders are replaced by the drivers' own names at
        // the first tick; they carry no mnemonic of their own.
        if (level.name == "&Devices")
            continue;
        std::map<int, std::string> taken;
        for (const std::string& text : level.texts) {
            const int letter = mnemonicOf(text.c_str());
            EXPECT_GT(letter, 0) << level.name << ": \"" << text << "\" needs exactly one mnemonic";
            if (letter <= 0)
                continue;
            auto [at, fresh] = taken.emplace(letter, text);
            EXPECT_TRUE(fresh) << level.name << ": \"" << text << "\" and \"" << at->second << "\" share "
                               << static_cast<char>(letter);
        }
    }
}

TEST(MenuKeys, TheUsualShortcutsAreShownBesideTheirItems)
{
    const std::map<int, std::string> expected = {
        {IDM_EXIT, "Ctrl+Q"},
        {IDM_SAVE_SETTINGS, "Ctrl+S"},
        {IDM_SAVE_SETTINGS_AS, "Ctrl+Shift+S"},
        {IDM_LOAD_SETTINGS, "Ctrl+O"},
        {IDM_START_CAPTURE, "Ctrl+R"},
        {IDM_PLAY_VIDEO, "Ctrl+P"},
        {IDM_ABOUT, "F1"},
    };
    RegisterMenuResource("MENU", MainMenuResource, std::size(MainMenuResource));
    auto* bar = reinterpret_cast<QMenuBar*>(LoadMenu("menu"));
    ASSERT_NE(bar, nullptr);
    std::map<int, std::string> shown;
    std::set<std::string> keys;
    std::vector<QWidget*> menus{bar};
    while (!menus.empty()) {
        QWidget* m = menus.back();
        menus.pop_back();
        for (QAction* a : m->actions()) {
            if (a->menu()) {
                menus.push_back(a->menu());
            } else if (!a->shortcut().isEmpty()) {
                const std::string key = a->shortcut().toString(QKeySequence::PortableText).toStdString();
                shown[a->data().toInt()] = key;
                EXPECT_TRUE(keys.insert(key).second) << key << " is on two items";
            }
        }
    }
    EXPECT_EQ(shown, expected);
    delete bar;
}
