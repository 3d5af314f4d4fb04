/*
 * Builds the main window from the console view, a tabbed SysTrace pane below it, the find bar, the
 * plot dock and the desktop frame. The frame owns the menus, status bar and window sizing. The
 * core drives it through small forwarding methods for status, menu state, trace text and relayout.
 * Relayout reads the configuration and the console font, so it stops after sizing the trace pane
 * until the console exists. Keys and palette changes are routed to the console, and closing asks
 * the core first.
 */
#include "faces/desktop/mainwindow.h"

#include <algorithm>

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QFontDatabase>
#include <QLabel>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QStatusBar>
#include <QTabWidget>
#include <QTextDocument>
#include <QVBoxLayout>

#include "util/commands.h"
#include "app/oxel.h"
#include "config/configrecord.h"
#include "console/screenbuf.h"
#include "console/vt100.h"
#include "faces/desktop/consoleview.h"
#include "faces/desktop/desktop.h"
#include "faces/desktop/findbar.h"
#include "faces/desktop/plotpane.h"
#include "faces/desktop/theme.h"
#include "faces/desktop/tftppane.h"

MainWindow::MainWindow() {
    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    console_ = new ConsoleView(central);
    // The console is never smaller than the size of 4 by 20 cells that CellsSize gives.
    console_->setMinimumSize(console_->CellsSize(4, 20));
    layout->addWidget(console_, 1);
    traceTabs_ = new QTabWidget(central);
    trace_ = new QPlainTextEdit(traceTabs_);
    trace_->setObjectName("systrace");
    trace_->setReadOnly(true);
    trace_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    traceTabs_->addTab(trace_, "SysTrace");
    AttachTftpPane(traceTabs_);
    // Hidden until ApplyTracePane finds TRACE_VISIBLE set.
    traceTabs_->hide();
    layout->addWidget(traceTabs_);
    setCentralWidget(central);
    desktop_ = new DesktopFrame(this, layout, console_, traceTabs_);
    find_ = new FindBar(console_);
    // The find bar opens on the console's request signal, so the shortcut lives in the console
    // view.
    connect(console_, &ConsoleView::FindRequested, find_, &FindBar::Open);
    AttachPlotPane(this);
    console_->setFocus();
}

void MainWindow::BuildMenus() {
    // Creates the console with these sizes only when start-up has not already done so, since the
    // desktop frame builds its menus against it.
    if (!ConsoleReady()) ConsoleInit(1200, 250);
    desktop_->BuildMenus();
    AddPlotPaneMenu(this);
    Relayout();
}

void MainWindow::RefreshStatus() { desktop_->RefreshStatus(); }

void MainWindow::EnableCommand(int id, bool on) { desktop_->EnableCommand(id, on); }

void MainWindow::CheckCommand(int id, bool on) { desktop_->CheckCommand(id, on); }

void MainWindow::SetTraceText(const QString& text) {
    // Lines arrive as CR LF + text; the view wants plain line feeds.
    QString plain = text;
    plain.remove(QChar('\r'));
    // Example: "\r\nA\r\nB" loses its CRs to become "\nA\nB" and then its leading newline to
    // become "A\nB".
    if (plain.startsWith(QChar('\n'))) plain.remove(0, 1);
    trace_->setPlainText(plain);
    // Scrolls to the end so the newest trace line is in view.
    trace_->verticalScrollBar()->setValue(trace_->verticalScrollBar()->maximum());
}

void MainWindow::SetTraceCaption(const QString& caption) {
    QString shown = caption;
    shown.replace("&", "&&");   // "Telnet&Lcmd" is text, not a mnemonic
    traceTabs_->setTabText(0, shown);
}

void MainWindow::ApplyTracePane() {
    const int rows = std::max(1, static_cast<int>(g_cfg.TRACE_ROWS));
    const int margin = static_cast<int>(trace_->document()->documentMargin());
    // Height is rows times line spacing plus frame and document margin on both edges; for example
    // 5 rows, spacing 16, frame 1, margin 4 gives 80 + 10 = 90 pixels. A TRACE_ROWS of zero or
    // less still gives one row.
    trace_->setFixedHeight(rows * trace_->fontMetrics().lineSpacing() + 2 * (trace_->frameWidth() + margin));
    traceTabs_->setVisible(g_cfg.TRACE_VISIBLE != 0);
    trace_->verticalScrollBar()->setValue(trace_->verticalScrollBar()->maximum());
}

void MainWindow::Relayout() {
    ApplyTracePane();
    // Start-up asks for a layout (the trace pane) before the configuration
    // defaults and the console exist.
    if (!ConsoleReady()) return;
    // The configuration is applied before the font is read, so the new minimum size uses the
    // configured font.
    ConsoleApplyConfig();
    console_->ApplyFont();
    console_->setMinimumSize(console_->CellsSize(4, 20));
    console_->updateGeometry();
    // The window's size, size steps and whole-cell layout.
    desktop_->Relayout();
}

void MainWindow::ConsoleChanged() { console_->Changed(); }

void MainWindow::closeEvent(QCloseEvent* e) {
    // Ignoring the event keeps the window open when the core declines to exit.
    if (!OxelExitQuestion()) {
        e->ignore();
        return;
    }
    e->accept();
    // Leaves the event loop with status 0, which lets main run OxelShutdown.
    QApplication::exit(0);
}

void MainWindow::changeEvent(QEvent* e) {
    if (e->type() == QEvent::WindowStateChange) ConsoleSetMinimised(isMinimized());
    // The desktop switched between light and dark: colour value 0 follows.
    if (console_ && (e->type() == QEvent::PaletteChange || e->type() == QEvent::ApplicationPaletteChange)) {
        SyncConsoleColours();
        console_->Changed();
        console_->viewport()->update();
    }
    QMainWindow::changeEvent(e);
}

void MainWindow::keyPressEvent(QKeyEvent* e) {
    // Focus moves first so later keys go straight to the console.
    console_->setFocus();
    QApplication::sendEvent(console_, e);
}
