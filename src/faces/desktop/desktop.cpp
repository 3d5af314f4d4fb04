#include "faces/desktop/desktop.h"

#include <algorithm>

#include <QAbstractScrollArea>
#include <QAction>
#include <QMouseEvent>
#include <QApplication>
#include <QClipboard>
#include <QEvent>
#include <QFontDatabase>
#include <QIcon>
#include <QLayout>
#include <QLabel>
#include <QMainWindow>
#include <QMenuBar>
#include <QScreen>
#include <QScrollBar>
#include <QStatusBar>
#include <QStyle>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>

#include "config/backendkind.h"
#include "util/cmdids.h"
#include "util/commands.h"
#include "app/mainlayout.h"
#include "app/oxel.h"
#include "app/statusbar.h"
#include "app/toolbar.h"
#include "script/inactivity.h"
#include "console/capture.h"
#include "console/screenbuf.h"
#include "console/vt100.h"
#include "config/configrecord.h"
#include "log/srvrtrace.h"
#include "faces/desktop/bands.h"
#include "faces/desktop/statusfields.h"

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

struct ToolLook {
    int id;
    const char* text;       // shown beside the icon when there is room
    const char* theme;      // icon theme name, "" for our own icon only
    const char* own;        // bundled fallback under :/icons
};
const ToolLook kLooks[] = {
    {CMD_TB_DISCONNECT, "Disc", "network-offline", "disconnect"},
    {CMD_TB_RECONNECT, "Conn", "network-transmit-receive", "connect"},
    {CMD_TB_DTR, "DTR", "", "dtr"},
    {CMD_TB_RTS, "RTS", "", "rts"},
    {CMD_TB_BREAK, "BRK", "", "break"},
    {CMD_TB_BAUD, "Baud", "", "baud"},
    {CMD_TB_FUNCKEYS, "Fn", "input-keyboard", "fkeys"},
    {CMD_TB_TIMESTAMP, "TS", "", "timestamp"},
    {CMD_TB_LOG, "Log", "", "log"},
    {CMD_TB_DCD, "DCD", "", "line"},
    {CMD_TB_DSR, "DSR", "", "line"},
    {CMD_TB_CTS, "CTS", "", "line"},
    {CMD_TB_RI, "RI", "", "line"},
};

QIcon ToolIcon(const ToolLook& look) {
    if (QString(look.own) == "line") {
        // A line indicator: grey while the line is down, green while it is up.
        QIcon led;
        led.addFile(":/icons/line-off.svg", QSize(), QIcon::Normal, QIcon::Off);
        led.addFile(":/icons/line.svg", QSize(), QIcon::Normal, QIcon::On);
        return led;
    }
    const QIcon own(QString(":/icons/%1.svg").arg(look.own));
    return *look.theme ? QIcon::fromTheme(look.theme, own) : own;
}

// Initial states of checkable items whose owners set them before the menus
// existed.
bool ConfigChecked(int id) {
    switch (id) {
        case CMD_VIEW_TOOLBAR: return g_cfg.TOOLBAR_VISIBLE;
        case CMD_VIEW_FUNCKEYS: return g_cfg.FUNCKEYS_VISIBLE;
        case CMD_VIEW_BUTTONS: return g_cfg.BUTTONS_VISIBLE;
        case CMD_VIEW_STATUSBAR: return g_cfg.STATUSBAR_VISIBLE;
        case CMD_VIEW_SYSTRACE: return g_cfg.TRACE_VISIBLE;
        case CMD_RTBTNPASTE: return g_cfg.RIGHT_BTTN_PASTE;
        case CMD_READONLY: return g_cfg.CONSOLE_READONLY;
        case CMD_OMITHDR: return g_cfg.LOGGING_OMITHDR;
        case CMD_NOWARN: return g_cfg.LOGGING_NOWARNING;
        case CMD_TB_TIMESTAMP: return g_cfg.TSTAMP_ENABLED;
        case CMD_TB_LOG: return g_cfg.LOGGING_ENABLED;
        case CMD_COMPORT_BACKEND: return g_cfg.BACKEND == BACKEND_COM;
        case CMD_TELNET_BACKEND: return g_cfg.BACKEND == BACKEND_TELNET;
        case CMD_MONCMD_BACKEND: return g_cfg.BACKEND == BACKEND_MONCMD;
        case CMD_PLINK_BACKEND: return g_cfg.BACKEND == BACKEND_PLINK;
        default: return false;
    }
}

}  // namespace

DesktopFrame::DesktopFrame(QMainWindow* window, QVBoxLayout* central, QWidget* console, QWidget* tracePane)
    : QObject(window), window_(window), console_(console), trace_(tracePane) {
    console_->setObjectName("console");
    fkeyBand_ = new Band(false, central->parentWidget());
    buttonBand_ = new Band(true, central->parentWidget());
    central->insertWidget(0, buttonBand_);
    central->insertWidget(0, fkeyBand_);
    status_ = new StatusFields(window_->statusBar());
    window_->statusBar()->addWidget(status_, 1);
    // No grip: the fields need the width, and window managers resize at any edge.
    window_->statusBar()->setSizeGripEnabled(false);
    BuildToolBar();
    // A transfer counts its packets without telling anyone: field 4 is read
    // a few times a second and shown when it changed.
    auto* xferTick = new QTimer(this);
    connect(xferTick, &QTimer::timeout, this, [this] {
        const QStringList shown = status_->Texts();
        if (shown.size() > 4 && shown[4] != Q(StatusFieldText(4))) RefreshStatus();
    });
    xferTick->start(250);
    console_->installEventFilter(this);
    window_->installEventFilter(this);
    if (auto* area = qobject_cast<QAbstractScrollArea*>(console_)) {
        viewport_ = area->viewport();
        viewport_->installEventFilter(this);
        viewport_->setMouseTracking(false);
    }
}

void DesktopFrame::Run(int id) {
    ActivitySeen();
    if (!CommandDispatch(id)) window_->statusBar()->showMessage(kNotAvailable, 5000);
}

void DesktopFrame::BuildToolBar() {
    toolBar_ = new QToolBar("Tool bar", window_);
    toolBar_->setObjectName("toolBar");
    toolBar_->setMovable(false);
    toolBar_->setFloatable(false);
    toolBar_->setFixedHeight(kToolBarHeight);
    toolBar_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    toolBar_->setIconSize(QSize(16, 16));
    toolBar_->setContentsMargins(2, 0, 2, 0);
    if (toolBar_->layout()) toolBar_->layout()->setSpacing(1);
    window_->addToolBar(Qt::TopToolBarArea, toolBar_);
    for (int id : ToolBarLayout()) {
        if (id == 0) {
            toolBar_->addSeparator();
            continue;
        }
        const ToolLook* look = nullptr;
        for (const ToolLook& l : kLooks)
            if (l.id == id) look = &l;
        QAction* a = toolBar_->addAction(look ? look->text : "?");
        if (look) a->setIcon(ToolIcon(*look));
        a->setCheckable(ToolBarIsIndicator(id) || id == CMD_TB_DTR || id == CMD_TB_RTS || id == CMD_TB_BREAK ||
                        id == CMD_TB_FUNCKEYS || id == CMD_TB_TIMESTAMP || id == CMD_TB_LOG);
        if (ToolBarIsIndicator(id)) {
            // A line indicator shows the line; clicking it changes nothing.
            connect(a, &QAction::triggered, this, [this, a, id] { a->setChecked(checked_[id]); });
        } else {
            connect(a, &QAction::triggered, this, [this, a, id] {
                a->setChecked(checked_[id]);
                Run(id);
            });
        }
        toolActions_[id] = a;
    }
    RefreshToolTips();
    FitToolBar();
}

int DesktopFrame::ToolBarWidth(Qt::ToolButtonStyle style) {
    toolBar_->setToolButtonStyle(style);
    int w = toolBar_->contentsMargins().left() + toolBar_->contentsMargins().right();
    const int spacing = toolBar_->layout() ? toolBar_->layout()->spacing() : 0;
    for (QAction* a : toolBar_->actions()) {
        QWidget* b = toolBar_->widgetForAction(a);
        if (!b) continue;
        b->ensurePolished();
        w += b->sizeHint().width() + spacing;
    }
    // The handle and the extension button's reserve.
    return w + toolBar_->style()->pixelMetric(QStyle::PM_ToolBarHandleExtent) + 4;
}

void DesktopFrame::FitToolBar() {
    // Text beside the icons when the window has room for it, else icons only
    // (the tool-tips still name them): every action stays on the bar.
    if (besideWidth_ <= 0) {
        besideWidth_ = ToolBarWidth(Qt::ToolButtonTextBesideIcon);
    }
    const Qt::ToolButtonStyle style =
        window_->width() >= besideWidth_ ? Qt::ToolButtonTextBesideIcon : Qt::ToolButtonIconOnly;
    if (toolBar_->toolButtonStyle() != style) toolBar_->setToolButtonStyle(style);
}

void DesktopFrame::RefreshToolTips() {
    for (auto& [id, a] : toolActions_) a->setToolTip(Q(ToolBarToolTip(id)));
}

void DesktopFrame::BuildMenus() {
    MainCommandsInit();
    QMenuBar* bar = window_->menuBar();
    bar->clear();
    menuActions_.clear();
    std::map<QString, QMenu*> menus;
    auto menuFor = [&](const QString& path) {
        QMenu* parent = nullptr;
        QString sofar;
        for (const QString& part : path.split('/')) {
            sofar += "/" + part;
            auto it = menus.find(sofar);
            if (it == menus.end()) {
                QMenu* m = parent ? parent->addMenu(part) : bar->addMenu(part);
                if (!parent) {
                    // While a menu is open the emulator passes bytes through raw.
                    connect(m, &QMenu::aboutToShow, this, [] { Vt100SetMenuOpen(true); });
                    connect(m, &QMenu::aboutToHide, this, [] { Vt100SetMenuOpen(false); });
                }
                it = menus.emplace(sofar, m).first;
            }
            parent = it->second;
        }
        return parent;
    };
    const std::vector<CommandEntry> table = CommandTable();
    auto entryFor = [&](int id) -> const CommandEntry* {
        for (const auto& e : table)
            if (e.id == id) return &e;
        return nullptr;
    };
    auto addItem = [&](QMenu* menu, int id, const QString& text, bool checkable) {
        QAction* a = menu->addAction(text);
        a->setCheckable(checkable);
        a->setChecked(checked_.count(id) ? checked_[id] : ConfigChecked(id));
        if (enabled_.count(id)) a->setEnabled(enabled_[id]);
        connect(a, &QAction::triggered, this, [this, id] { Run(id); });
        menuActions_[id] = a;
    };
    // The layout first, in its order; then items of modules the layout does
    // not know, under the menu they asked for.
    for (const MenuItemDef& m : MainMenuLayout()) {
        QMenu* menu = menuFor(m.menu);
        if (m.id == 0) {
            menu->addSeparator();
            continue;
        }
        const CommandEntry* e = entryFor(m.id);
        addItem(menu, m.id, m.text, m.checkable || (e && e->checkable));
    }
    for (const CommandEntry& e : table) {
        if (e.text.empty() || e.menu.empty() || MainMenuIndex(e.id) >= 0) continue;
        addItem(menuFor(Q(e.menu)), e.id, Q(e.text), e.checkable);
    }
    // Accelerators of the commands that have them.
    auto shortcut = [&](int id, const QKeySequence& k) {
        auto it = menuActions_.find(id);
        if (it != menuActions_.end()) it->second->setShortcut(k);
    };
    // Plain Ctrl letters belong to the target (Ctrl-S/Ctrl-Q are XOFF/XON).
    shortcut(CMD_FILE_OPEN, QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_O));
    shortcut(CMD_FILE_SAVE, QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S));
    shortcut(CMD_FILE_EXIT, QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Q));
    shortcut(CMD_PASTE, QKeySequence(Qt::SHIFT | Qt::Key_Insert));
    shortcut(CMD_COPY_BUFFER, QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_C));
    shortcut(CMD_CLEAR_CONSOLE, QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_L));
    shortcut(CMD_SCRIPT_RUN, QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_R));
    shortcut(CMD_SCRIPT_HALT, QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_H));
    for (auto& [id, a] : menuActions_) a->setShortcutContext(Qt::WindowShortcut);
    // Shift+F2: show/hide the SysTrace pane; Shift+F12: debug trace on/off
    // (accelerators without menu items).
    for (auto [key, id] : {std::pair{Qt::Key_F2, CMD_TRACE_TOGGLE}, std::pair{Qt::Key_F12, CMD_TRACE_DEBUG}}) {
        auto* accel = new QAction(window_);
        accel->setShortcut(QKeySequence(Qt::SHIFT | key));
        connect(accel, &QAction::triggered, this, [this, id = id] { Run(id); });
        window_->addAction(accel);
    }
    for (auto& [id, a] : toolActions_) {
        if (checked_.count(id)) a->setChecked(checked_[id]);
        else if (a->isCheckable()) a->setChecked(ConfigChecked(id));
        if (enabled_.count(id)) a->setEnabled(enabled_[id]);
    }
    // The owners set their checks and enables again, now that the items exist.
    OxelSyncMenus();
}

void DesktopFrame::EnableCommand(int id, bool on) {
    enabled_[id] = on;
    if (auto it = menuActions_.find(id); it != menuActions_.end()) it->second->setEnabled(on);
    if (auto it = toolActions_.find(id); it != toolActions_.end()) it->second->setEnabled(on);
}

void DesktopFrame::CheckCommand(int id, bool on) {
    checked_[id] = on;
    if (auto it = menuActions_.find(id); it != menuActions_.end()) {
        it->second->setCheckable(true);
        it->second->setChecked(on);
    }
    if (id == CMD_VIEW_FUNCKEYS) CheckCommand(CMD_TB_FUNCKEYS, on);
    if (auto it = toolActions_.find(id); it != toolActions_.end()) {
        it->second->setCheckable(true);
        it->second->setChecked(on);
    }
    if (id == CMD_TB_TIMESTAMP || id == CMD_TB_LOG) RefreshToolTips();
}

void DesktopFrame::RefreshStatus() {
    QStringList texts;
    for (const std::string& t : StatusTexts()) texts << Q(t);
    status_->SetTexts(texts);
    RefreshToolTips();
}

QSize DesktopFrame::CellSize() const { return QSize(std::max(1, ConsoleCharWidth()), std::max(1, ConsoleCharHeight())); }

QSize DesktopFrame::TextArea() const {
    // From the console's own size: its viewport follows only after a layout pass.
    auto* area = qobject_cast<QAbstractScrollArea*>(console_);
    if (!area) return console_->size();
    const int frame = 2 * area->frameWidth();
    return console_->size() - QSize(area->verticalScrollBar()->sizeHint().width() + frame, frame);
}

void DesktopFrame::Relayout() {
    toolBar_->setVisible(g_cfg.TOOLBAR_VISIBLE != 0);
    fkeyBand_->setVisible(g_cfg.FUNCKEYS_VISIBLE != 0);
    buttonBand_->setVisible(g_cfg.BUTTONS_VISIBLE != 0);
    window_->statusBar()->setVisible(g_cfg.STATUSBAR_VISIBLE != 0);
    fkeyBand_->Refresh();
    buttonBand_->Refresh();
    if (g_cfg.CONSOLE_ROWS != appliedRows_ || g_cfg.CONSOLE_COLS != appliedCols_) ApplyConfigSize();
    else FitWholeCells();
    RefreshStatus();
}

void DesktopFrame::ApplyConfigSize() {
    // Until the window is shown and laid out the parts around the console
    // have no real sizes: size from an estimate, then again on each console
    // resize until the measurement holds.
    sizePending_ = true;
    sizeTries_ = 0;
    SizeFromConfig(LayoutSettled());
}

bool DesktopFrame::LayoutSettled() const {
    return window_->isVisible() && console_->width() == window_->width();
}

void DesktopFrame::SizeFromConfig(bool final) {
    const QSize cell = CellSize();
    // The status fields take one row or two by the width the window is
    // about to get; decide first, so that the height is measured with it.
    status_->FitRowsFor(static_cast<int>(g_cfg.CONSOLE_COLS) * cell.width() +
                        std::max(0, window_->width() - TextArea().width()));
    // Measure what surrounds the console now: menu bar, tool bar, bands,
    // SysTrace pane and status bar as laid out.
    window_->ensurePolished();
    if (window_->layout()) window_->layout()->activate();
    if (QWidget* c = window_->centralWidget(); c && c->layout()) c->layout()->activate();
    WindowSizeInput in;
    in.charWidth = cell.width();
    in.charHeight = cell.height();
    QScreen* screen = window_->screen() ? window_->screen() : QGuiApplication::primaryScreen();
    const int frame = window_->frameGeometry().height() - window_->geometry().height();
    in.screenClientHeight = (screen ? screen->availableGeometry().height() : 1080) - std::max(0, frame);
    // Everything around the console's text area, scroll bar and frame included.
    const QSize text = TextArea();
    in.scrollBarWidth = std::max(0, window_->width() - text.width());
    in.topOffset = std::max(0, window_->height() - text.height());
    in.cols = std::max(1, static_cast<int>(g_cfg.CONSOLE_COLS));
    in.rows = std::max(1, static_cast<int>(g_cfg.CONSOLE_ROWS));
    const WindowSize ws = ConfigMainWindowSize(in);
    if (final) sizePending_ = false;
    if (final && ws.rowsTaken > 0) {
        g_cfg.CONSOLE_ROWS = ws.rows;
        TracePrintf(TRC_ALWAYS, "Console height reduced by %d to accommodate screen size", ws.rowsTaken);
    }
    appliedRows_ = final ? g_cfg.CONSOLE_ROWS : ws.rows;
    appliedCols_ = g_cfg.CONSOLE_COLS;
    window_->setSizeIncrement(cell);
    window_->setBaseSize(ws.width - in.cols * cell.width(), ws.height - ws.rows * cell.height());
    fitGuard_ = 0;
    window_->resize(ws.width, ws.height);
}

void DesktopFrame::FitWholeCells() {
    if (fitPending_) return;
    fitPending_ = true;
    // After the layout has given the console its size.
    QTimer::singleShot(0, this, [this] {
        fitPending_ = false;
        const QSize cell = CellSize();
        LayoutInput in;
        in.charWidth = cell.width();
        in.charHeight = cell.height();
        in.scrollBarWidth = 0;
        in.bufferCols = ConsoleBufferCols();
        const QSize text = TextArea();
        in.clientWidth = text.width();
        in.clientHeight = text.height();
        const LayoutResult r = LayoutMainWindow(in);
        if (r.shrink && (r.dw || r.dh) && fitGuard_++ < 4) {
            window_->resize(window_->width() - r.dw, window_->height() - r.dh);
            return;
        }
        fitGuard_ = 0;
        RefreshStatus();
    });
}

void DesktopFrame::CopyToPrimarySelection() {
    // What a drag or a double click just copied is also X's primary
    // selection, for a middle-click paste elsewhere.
    QClipboard* board = QGuiApplication::clipboard();
    if (board->supportsSelection()) board->setText(board->text(QClipboard::Clipboard), QClipboard::Selection);
}

bool DesktopFrame::eventFilter(QObject* watched, QEvent* e) {
    if (watched == viewport_ && viewport_) {
        // Left-button selection and double-click word copy on the console.
        auto* m = dynamic_cast<QMouseEvent*>(e);
        if (m && (m->button() == Qt::LeftButton || (m->buttons() & Qt::LeftButton))) {
            const QPoint p = m->position().toPoint();
            switch (e->type()) {
            case QEvent::MouseButtonPress:
                dragged_ = false;
                CaptureMouseDown(p.x(), p.y());
                break;
            case QEvent::MouseMove:
                if (console_->hasFocus()) {
                    dragged_ = true;
                    CaptureMouseMove(p.x(), p.y());
                }
                break;
            case QEvent::MouseButtonRelease:
                CaptureMouseUp();
                if (dragged_) CopyToPrimarySelection();
                break;
            case QEvent::MouseButtonDblClick:
                CaptureDoubleClick(p.x(), p.y());
                CopyToPrimarySelection();
                return true;
            default: break;
            }
        }
    }
    if (e->type() == QEvent::Resize) {
        if (watched == console_ && sizePending_ && sizeTries_++ < 8) {
            SizeFromConfig(LayoutSettled());
        } else if (watched == console_) {
            FitWholeCells();
        }
        if (watched == window_) {
            status_->FitRowsFor(window_->width());
            status_->update();
            FitToolBar();
        }
    }
    return QObject::eventFilter(watched, e);
}
