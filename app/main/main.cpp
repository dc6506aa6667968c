#include <QApplication>

#include "app/command_line.h"
#include "app/ui/main_window.h"

int main(int argc, char** argv)
{
    // Answered before Qt starts: no display is needed for them.
    if (const int code = AnswerInformationOption(argc, argv, stdout); code >= 0)
        return code;
    QApplication application(argc, argv);
    QApplication::setApplicationName("keldar");
    // Desktops match the window to keldar.desktop (its name and icon in the
    // task bar) by this name.
    QGuiApplication::setDesktopFileName("keldar");
    QApplication::setQuitOnLastWindowClosed(false);
    return ProgramEntry(argc, argv);
}
