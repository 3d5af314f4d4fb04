// oxel: the desktop program.
#include <signal.h>

#include <QApplication>
#include <QTimer>

#include "app/oxel.h"
#include "faces/desktop/mainwindow.h"
#include "faces/desktop/qt_ui.h"
#include "faces/desktop/theme.h"
#include "platform/signals.h"


// Returns at once when start-up gives a non-negative status. Otherwise the menus are built from
// the commands start-up registered, the window is shown, and a one-second tick runs until the
// event loop ends.
int main(int argc, char** argv) {
    ShutdownOnSignals();
    QApplication app(argc, argv);
    QApplication::setApplicationName("oxel");
    QApplication::setDesktopFileName("oxel");
    ApplyDesktopLook(app);
    MainWindow window;
    QtUi face(&window);
    int status = OxelStart(argc, argv, face);
    if (status >= 0) return status;
    window.BuildMenus();
    OxelSyncMenus();
    window.show();
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [] { OxelFrameTick(); });
    tick.start(1000);
    status = app.exec();
    OxelShutdown();
    return status;
}
