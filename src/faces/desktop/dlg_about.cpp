// Help -> About Oxel: the version, the build it came from and the byte
// counters of this run.
#include <QIcon>
#include <QMessageBox>
#include <QtGlobal>

#include "app/oxel.h"
#include "backend/backend.h"
#include "console/rxpath.h"
#include "faces/desktop/qt_ui.h"

#if __has_include("oxel_buildinfo.h")
#include "oxel_buildinfo.h"
#endif
#ifndef OXEL_COMMIT
// Each fallback lets the About text build when oxel_buildinfo.h is missing or leaves a macro
// undefined; only the commit gets a visible placeholder, and the empty build type is shown as
// "default build".
#define OXEL_COMMIT "unknown"
#endif
#ifndef OXEL_BUILD_TYPE
#define OXEL_BUILD_TYPE ""
#endif
#ifndef OXEL_COMPILER
#define OXEL_COMPILER ""
#endif

namespace {

void OpenAbout(QWidget* parent) {
    // The first arg call fills %1 to %6 in one pass; the two byte counters then fill %7 and %8
    // with separate numeric arg calls.
    const QString text =
        QString("<b>Oxel</b> %1<br>A bench console for firmware engineers.<br><br>"
                "Build: commit %2, %3<br>Compiler: %4<br>Qt: %5 (running on %6)<br><br>"
                "Bytes sent: %7<br>Bytes received: %8")
            .arg(OxelVersion(), OXEL_COMMIT, QString(OXEL_BUILD_TYPE).isEmpty() ? "default build" : OXEL_BUILD_TYPE,
                 OXEL_COMPILER, QT_VERSION_STR, qVersion())
            .arg(BackendSentBytes())
            .arg(RxByteCount());
    // The box lives on the stack and exec blocks until it is closed, so the byte counts are those
    // read when the dialog opened and do not update.
    QMessageBox box(parent);
    box.setWindowTitle("About Oxel");
    box.setText(text);
    box.setTextFormat(Qt::RichText);
    box.setIconPixmap(QIcon(":/icons/oxel.svg").pixmap(64, 64));
    box.exec();
}

}  // namespace

OXEL_DIALOG("About Oxel", OpenAbout);
