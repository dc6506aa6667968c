#include <QApplication>

#include "app/ui/main_window.h"

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    QApplication::setApplicationName("keldar");
    QApplication::setQuitOnLastWindowClosed(false);
    return ProgramEntry(argc, argv);
}
