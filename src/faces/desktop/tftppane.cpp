/*
 * Gives a tab widget a read-only, fixed-font text pane that follows the TFTP server by polling
 * every half second. The pane is a "TFTP" tab only while TftpSrvrRunning() reports true, and is
 * removed otherwise. While the server runs, its text (CRLF turned into LF) replaces the pane's
 * contents and the view scrolls to the end.
 */
#include "faces/desktop/tftppane.h"

#include <QFontDatabase>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTabWidget>
#include <QTimer>

#include "servers/tab_tftp.h"
#include "servers/tftpsrvr.h"

void AttachTftpPane(QTabWidget* tabs) {
    auto* pane = new QPlainTextEdit(tabs);
    pane->setReadOnly(true);
    pane->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    pane->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Ignored);
    pane->hide();
    // The server runs on its own thread; the pane follows it at a relaxed pace.
    auto* timer = new QTimer(tabs);
    QObject::connect(timer, &QTimer::timeout, tabs, [tabs, pane] {
        int at = tabs->indexOf(pane);
        bool running = TftpSrvrRunning();
        if (running && at < 0) tabs->addTab(pane, "TFTP");
        if (!running && at >= 0) tabs->removeTab(at);
        if (!running) return;
        QString text = QString::fromUtf8(TftpPaneText()).replace("\r\n", "\n");
        // Skipping identical text keeps each tick from resetting the contents and the user's
        // scroll position.
        if (text == pane->toPlainText()) return;
        pane->setPlainText(text);
        pane->verticalScrollBar()->setValue(pane->verticalScrollBar()->maximum());
    });
    timer->start(500);
}
