#include <QApplication>

#include "app/ui/main_window.h"

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    QApplication::setApplicationName("keldar");
    // Desktops match the window to keldar.desktop (its name and icon in the
    // task bar) by this name.
    QGuiApplication::setDesktopFileName("keldar");
    QApplication::setQuitOnLastWindowClosed(false);
    return ProgramEntry(argc, argv);
}
