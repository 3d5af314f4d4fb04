// Test hook of the desktop program, off unless OXEL_TEST_REPORT names a file.
// Once the window is up, the steps of OXEL_TEST_STEPS (separated by ';') run
// in order, then the window closes:
//   report          append the window's state to the report file
//   resize:WxH      resize the main window (and let the layout settle)
//   cmd:ID          run a main-window command as a menu click does
//   close           close the dialog that is open
//   shot            grab the window into the PNG file OXEL_SCREENSHOT
//   shot:PATH       grab the window into PATH
//   palette:dark    switch the application palette while running (or :light)
//   rx:TEXT         deliver TEXT (escapes expanded) as if the target sent it
//   flood:MS        for MS milliseconds a thread delivers target output at
//                   full speed while Edit -> ClearTrace is clicked every 50 ms;
//                   reports the slowest click and the console repaints
//   floodtype:MS    the same, with a key typed on the window's thread per tick
//   key:KEYS        press KEYS (e.g. "Shift+PgUp") in the console view;
//                   key:Shift presses and releases Shift alone
//   find:TEXT       type TEXT into the find bar (opened with Ctrl+Shift+F)
//   findopt:NAME    toggle the find bar's "regex" or "case" box
//   findstep:older  the find bar's previous (older) match; findstep:newer the next
//   exitanswer:A    the answer (Yes, No, Cancel) to a question the closing
//                   window asks; without it the hook answers No
//   script:LINE     hand LINE to the script thread, as a button does
//   wait:TITLE      wait (up to 30 s) for a window whose title begins so
//   field:NAME=TEXT set the dialog's field NAME (its object name; "" for the
//                   first text field or list) to TEXT, or choose TEXT in a list
//   click:TEXT      click the dialog's button labelled TEXT
//   idle            wait (up to 30 s) until no script runs or waits
//   var:NAME        append "NAME=value" of the shell variable as a report
//   syslogflood:N   N datagrams to the syslog server (127.0.0.1) while
//                   Edit -> ClearConsole is clicked every 50 ms
//   waittrace:TEXT  wait (up to 30 s) until the trace pane shows TEXT
//   waitstatus:TEXT wait (up to 30 s) until the status bar's last field shows TEXT
//   drag:C1,R1,C2,R2 drag with the left button from cell (column C1, visible
//                   row R1) to cell (C2, R2) of the console, from 0
//   middleclick     click the middle button in the console
//   plotwait:S=N    wait (up to 30 s) until the plot pane shows N points of S
//   plotpause:1|0   pause or resume the plot pane
//   plotrules       open the "Plot Rules" dialog (the next steps run in it)
//   plotpoints:S    append "plot.S=points shown" as a report
//   plotcsv:PATH    the plot pane's CSV export into PATH
//   plotpng:PATH    the plot pane's picture export into PATH
//   plotsvg:PATH    the same as SVG
// Without OXEL_TEST_STEPS the hook writes one report and closes.
// OXEL_TEST_START_STEPS (field: and click: steps) fills in and closes the
// configuration dialog that start-up shows when no configuration is named.
// The steps start once start-up has ended: the window is up and initialised.
// Start-up's "Ok to allow servers to start up?" is answered Yes meanwhile,
// since a test that enables a server wants it running.
#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QFile>
#include <QImage>
#include <QStyle>
#include <QLabel>
#include <QMainWindow>
#include <QMessageBox>
#include <QMenuBar>
#include <QPixmap>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>
#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QCheckBox>
#include <QClipboard>
#include <QMouseEvent>
#include <QComboBox>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <atomic>
#include <map>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>
#include <memory>

#include "util/cmdids.h"
#include "util/commands.h"
#include "util/utils.h"
#include "util/worker.h"
#include "console/keyboard.h"
#include "console/plot.h"
#include "console/rxpath.h"
#include "console/screenbuf.h"
#include "config/shellvar.h"
#include "script/scripting.h"
#include "servers/syslogsrvr.h"
#include "log/srvrtrace.h"
#include "faces/desktop/bands.h"
#include "faces/desktop/desktop.h"
#include "faces/desktop/findbar.h"
#include "faces/desktop/consoleview.h"
#include "faces/desktop/mainwindow.h"
#include "faces/desktop/plotpane.h"
#include "faces/desktop/statusfields.h"
#include "faces/desktop/theme.h"

namespace {

constexpr int kSettleMs = 300;
constexpr int kWaitLimitMs = 30000;
QString g_exitAnswer = "No";

QString Env(const char* name) { return QString::fromLocal8Bit(std::getenv(name) ? std::getenv(name) : ""); }

QString BandLine(Band* band) {
    QStringList widths;
    for (HeaderButton* h : band->Headers()) widths << QString::number(h->width());
    return QString("%1 %2x%3 headers=%4")
        .arg(band->isVisible() ? 1 : 0).arg(band->width()).arg(band->height()).arg(widths.join(','));
}

void AppendReport(const QString& block) {
    QFile f(Env("OXEL_TEST_REPORT"));
    if (f.open(QIODevice::Append)) f.write(block.toUtf8());
}

// The dialog the steps work in: the modal one, else a window of the program
// other than the main window.
QWidget* TopDialog(MainWindow* w) {
    if (QWidget* m = QApplication::activeModalWidget()) return m;
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top != w && top->isVisible() && top->isWindow() && !top->windowTitle().isEmpty()) return top;
    return nullptr;
}

// The colour most of the console's pixels have: its background.
QColor ConsoleBackground(MainWindow* w) {
    auto* area = qobject_cast<QAbstractScrollArea*>(w->Desktop()->Console());
    if (!area) return QColor();
    const QImage img = area->viewport()->grab().toImage();
    std::map<QRgb, int> count;
    for (int y = 0; y < img.height(); y += 3)
        for (int x = 0; x < img.width(); x += 3) count[img.pixel(x, y)]++;
    QRgb best = 0;
    int most = -1;
    for (auto [rgb, n] : count)
        if (n > most) best = rgb, most = n;
    return QColor(best);
}

// The leftmost and rightmost pixel columns of the console's viewport that
// differ from its background, and the viewport's width: "left,right,width".
QString InkColumns(MainWindow* w, const QColor& bg) {
    auto* area = qobject_cast<QAbstractScrollArea*>(w->Desktop()->Console());
    if (!area) return QString();
    const QImage img = area->viewport()->grab().toImage();
    int left = -1, right = -1;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if (img.pixel(x, y) != bg.rgb()) {
                if (left < 0 || x < left) left = x;
                right = std::max(right, x);
            }
    return QString("%1,%2,%3").arg(left).arg(right).arg(img.width());
}

void Report(MainWindow* w) {
    DesktopFrame* d = w->Desktop();
    QString out;
    QTextStream s(&out);
    const QSize cell = d->CellSize();
    s << "title=" << w->windowTitle() << "\n";
    s << "window=" << w->width() << "x" << w->height() << "\n";
    s << "cell=" << cell.width() << "x" << cell.height() << "\n";
    s << "scrollbar=0\n";
    s << "console=" << d->TextArea().width() << "x" << d->TextArea().height() << "\n";
    s << "toolbar=" << (d->ToolBar()->isVisible() ? 1 : 0) << " " << d->ToolBar()->height() << "\n";
    s << "fkeyband=" << BandLine(d->FkeyBand()) << "\n";
    s << "buttonband=" << BandLine(d->ButtonBand()) << "\n";
    QStringList labels;
    for (HeaderButton* h : d->ButtonBand()->Headers()) labels << h->text().replace('\n', ' ');
    s << "buttonlabels=" << labels.join(',') << "\n";
    const QStringList fields = d->Status()->Texts();
    for (int i = 0; i < fields.size(); ++i) s << "status" << i << "=" << fields[i] << "\n";
    QStringList cut;
    for (int i : d->Status()->CutFields()) cut << QString::number(i);
    s << "statuscut=" << cut.join(',') << "\n";
    // Tool-bar actions not shown on the bar itself (behind the extension
    // button or outside it).
    QStringList hidden;
    for (QAction* a : d->ToolBar()->actions()) {
        if (a->isSeparator()) continue;
        QWidget* b = d->ToolBar()->widgetForAction(a);
        if (!b || !b->isVisible() || !d->ToolBar()->rect().contains(b->geometry())) hidden << a->text();
    }
    s << "toolbarhidden=" << hidden.join(',') << "\n";
    s << "toolbarstyle=" << (d->ToolBar()->toolButtonStyle() == Qt::ToolButtonIconOnly ? "icons" : "beside") << "\n";
    const QColor bg = ConsoleBackground(w);
    s << "consolebg=" << bg.name() << "\n";
    s << "consolebgdark=" << (bg.lightness() < 128 ? 1 : 0) << "\n";
    s << "windowicon=" << (QApplication::windowIcon().isNull() ? 0 : 1) << "\n";
    s << "style=" << QApplication::style()->name() << "\n";
    s << "message=" << w->statusBar()->currentMessage() << "\n";
    QWidget* dialog = TopDialog(w);
    s << "dialog=" << (dialog ? dialog->windowTitle() : QString()) << "\n";
    auto* box = qobject_cast<QMessageBox*>(dialog);
    s << "dialogtext=" << (box ? box->text().replace('\n', ' ') : QString()) << "\n";
    QStringList menus;
    for (QAction* a : w->menuBar()->actions()) menus << a->text();
    s << "menus=" << menus.join(',') << "\n";
    QString trace = QString::fromStdString(TraceText());
    QStringList lines = trace.remove('\r').split('\n', Qt::SkipEmptyParts);
    trace = lines.join('|');
    s << "trace=" << trace << "\n";
    s << "caption=" << QString::fromStdString(TraceCaptionText()) << "\n";
    if (auto* pane = w->findChild<QPlainTextEdit*>("systrace"))
        s << "tracepane=" << pane->toPlainText().split('\n', Qt::SkipEmptyParts).join('|') << "\n";
    s << "buffer=" << QString::fromStdString(ConsoleBufferText("|")) << "\n";
    s << "ink=" << InkColumns(w, bg) << "\n";
    FindBar* find = w->Find();
    s << "find=" << (find->isVisible() ? 1 : 0) << " " << find->StatusText() << "\n";
    QClipboard* board = QGuiApplication::clipboard();
    s << "clipboard=" << board->text().replace('\n', '|') << "\n";
    s << "primary=" << (board->supportsSelection() ? board->text(QClipboard::Selection).replace('\n', '|')
                                                     : QString("(none)")) << "\n";
    s << "scrollpos=" << ConsoleScrollPos() << "\n";
    s << "scrollmax=" << ConsoleScrollMax() << "\n";
    s << "plotdropped=" << PlotDroppedBytes() << "\n";
    s << "--\n";
    s.flush();
    AppendReport(out);
}

// Counts the console's repaints.
class PaintCounter : public QObject {
public:
    int paints = 0;
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint) ++paints;
        return false;
    }
};

// What a flood feeds: it runs on its own thread until stop is set or it has
// nothing more to send, counting what it sent in bytes.
using Feeder = std::function<void(const std::atomic<bool>& stop, std::atomic<uint64_t>& bytes)>;

// Target output at full speed.
void FeedTargetOutput(const std::atomic<bool>& stop, std::atomic<uint64_t>& bytes) {
    std::string line;
    std::vector<uint8_t> out;
    for (uint64_t n = 0; !stop; ++n) {
        line = "flood line " + std::to_string(n) + " 0123456789abcdefghijklmnopqrstuvwxyz\r\n";
        out.resize(line.size() * 5 + 16);
        RxDeliver(reinterpret_cast<const uint8_t*>(line.data()), out.data(), line.size(), out.size());
        bytes += line.size();
    }
}

// count datagrams "<13>oxel flood N" to the syslog server in one burst, then
// "<13>oxel flood end" every 100 ms until the trace has it (a burst may
// overrun the socket; the end marker must not be lost with it).
Feeder FeedSyslog(int count) {
    return [count](const std::atomic<bool>& stop, std::atomic<uint64_t>& bytes) {
        int fd = socket(AF_INET, SOCK_DGRAM, 0);
        if (fd < 0) return;
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(SyslogsrvrPort());
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        auto send = [&](const std::string& text) {
            if (sendto(fd, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) > 0)
                bytes += text.size();
        };
        for (int n = 0; n < count && !stop; ++n) send("<13>oxel flood " + std::to_string(n));
        QElapsedTimer limit;
        limit.start();
        while (!stop && limit.elapsed() < 30000 && TraceText().find("oxel flood end") == std::string::npos) {
            send("<13>oxel flood end");
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        close(fd);
    };
}

// While the feeder runs (for ms milliseconds, or until it ends when ms is 0)
// menu item clickId is clicked every 50 ms; with typing a key is also typed
// on the window's thread per tick, as a user at the keyboard would.
constexpr int kFeederStopMs = 5000;
void Flood(MainWindow* w, int ms, bool typing, int clickId, Feeder feed, std::function<void()> done) {
    struct State {
        std::atomic<bool> fed{false};
        std::atomic<uint64_t> bytes{0};
        WorkerThread feeder;
        QElapsedTimer clock;
        qint64 posted = 0, worst = 0;
        int clicks = 0, sent = 0, grace = 0;
        PaintCounter counter;
    };
    auto st = std::make_shared<State>();
    auto* area = qobject_cast<QAbstractScrollArea*>(w->Desktop()->Console());
    if (area) area->viewport()->installEventFilter(&st->counter);
    st->feeder.Start([st, feed](const std::atomic<bool>& stop) {
        feed(stop, st->bytes);
        st->fed = true;
    });
    QAction* click = w->Desktop()->MenuAction(clickId);
    auto conn = std::make_shared<QMetaObject::Connection>();
    if (click)
        *conn = QObject::connect(click, &QAction::triggered, w, [st] {
            st->worst = std::max(st->worst, st->clock.elapsed() - st->posted);
            st->clicks++;
        });
    st->clock.start();
    auto* ticker = new QTimer(w);
    auto finish = [w, st, ticker, conn, area, done] {
        ticker->stop();
        ticker->deleteLater();
        st->feeder.Stop(kFeederStopMs);
        QObject::disconnect(*conn);
        if (area) area->viewport()->removeEventFilter(&st->counter);
        AppendReport(QString("flood_bytes=%1\nflood_clicks=%2\nflood_worst_click_ms=%3\nflood_paints=%4\n"
                             "flood_ms=%5\nflood_clicks_sent=%6\n--\n")
                         .arg(st->bytes.load()).arg(st->clicks).arg(st->worst).arg(st->counter.paints)
                         .arg(st->clock.elapsed()).arg(st->sent));
        done();
    };
    QObject::connect(ticker, &QTimer::timeout, w, [st, click, typing, ms, finish] {
        // Fed: done once the clicks sent are answered (a lost one is
        // reported after 30 s rather than waited for).
        if (ms <= 0 && st->fed) {
            if (st->clicks >= st->sent || ++st->grace > 600) finish();
            return;
        }
        st->posted = st->clock.elapsed();
        if (typing) KeyboardChar('k');
        if (click) {
            st->sent++;
            QMetaObject::invokeMethod(click, "trigger", Qt::QueuedConnection);
        }
    });
    ticker->start(50);
    if (ms > 0) QTimer::singleShot(ms, w, finish);
}

// Polls every 50 ms until ready() holds or limitMs passed, then goes on.
void WaitThen(MainWindow* w, std::function<bool()> ready, int limitMs, std::function<void()> next) {
    auto* timer = new QTimer(w);
    auto clock = std::make_shared<QElapsedTimer>();
    clock->start();
    QObject::connect(timer, &QTimer::timeout, w, [timer, ready, limitMs, next, clock] {
        if (!ready() && clock->elapsed() <= limitMs) return;
        timer->stop();
        timer->deleteLater();
        next();
    });
    timer->start(50);
}

QString Plain(QString text) { return text.remove('&'); }

// field:NAME=TEXT in the dialog: a text field gets TEXT; a list chooses
// the entry TEXT (an editable one takes it as typed when it has none).
void SetField(QWidget* dialog, const QString& name, const QString& text) {
    if (!dialog) return;
    for (QWidget* child : dialog->findChildren<QWidget*>()) {
        if (!name.isEmpty() && child->objectName() != name) continue;
        if (auto* combo = qobject_cast<QComboBox*>(child)) {
            int i = combo->findText(text);
            if (i >= 0) combo->setCurrentIndex(i);
            else if (combo->isEditable()) combo->setEditText(text);
            return;
        }
        if (auto* edit = qobject_cast<QLineEdit*>(child); edit && !edit->parent()->inherits("QComboBox")) {
            edit->setText(text);
            return;
        }
    }
}

void ClickButton(QWidget* dialog, const QString& label) {
    if (!dialog) return;
    for (QAbstractButton* b : dialog->findChildren<QAbstractButton*>())
        if (Plain(b->text()).compare(label, Qt::CaseInsensitive) == 0) {
            b->click();
            return;
        }
}

void PressKeys(MainWindow* w, const QString& keys) {
    if (keys == "Shift") {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Shift, Qt::ShiftModifier);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_Shift, Qt::NoModifier);
        QApplication::sendEvent(w->Desktop()->Console(), &press);
        QApplication::sendEvent(w->Desktop()->Console(), &release);
        return;
    }
    const QKeySequence seq = QKeySequence::fromString(keys);
    if (seq.isEmpty()) return;
    const QKeyCombination k = seq[0];
    QWidget* console = w->Desktop()->Console();
    QKeyEvent press(QEvent::KeyPress, k.key(), k.keyboardModifiers());
    QKeyEvent release(QEvent::KeyRelease, k.key(), k.keyboardModifiers());
    QApplication::sendEvent(console, &press);
    QApplication::sendEvent(console, &release);
}

void AnswerExitQuestion(MainWindow* w) {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box || !box->text().startsWith("Save changes to ")) return;
    // Outside any report block: the tests that count blocks see none more.
    AppendReport("exitquestion=" + box->text() + "\n");
    const QMessageBox::StandardButton answer = g_exitAnswer == "Yes" ? QMessageBox::Yes
                                               : g_exitAnswer == "Cancel" ? QMessageBox::Cancel
                                                                          : QMessageBox::No;
    if (QAbstractButton* b = box->button(answer)) b->click();
    // Cancelled: the window stays; close it again without saving.
    if (answer == QMessageBox::Cancel) {
        g_exitAnswer = "No";
        QTimer::singleShot(kSettleMs, w, [w] {
            QTimer::singleShot(kSettleMs, w, [w] { AnswerExitQuestion(w); });
            w->close();
        });
    }
}

void Drag(MainWindow* w, const QStringList& cells) {
    auto* area = qobject_cast<QAbstractScrollArea*>(w->Desktop()->Console());
    if (!area || cells.size() != 4) return;
    const QSize cell = w->Desktop()->CellSize();
    auto at = [&](int i) {
        return QPointF((cells[i].toInt() + 0.5) * cell.width(), (cells[i + 1].toInt() + 0.5) * cell.height());
    };
    // A window manager would activate the window on the click; Xvfb has none.
    QApplication::setActiveWindow(w);
    area->setFocus();
    QWidget* vp = area->viewport();
    auto send = [vp](QEvent::Type type, QPointF p, Qt::MouseButtons held) {
        QMouseEvent e(type, p, vp->mapToGlobal(p), Qt::LeftButton, held, Qt::NoModifier);
        QApplication::sendEvent(vp, &e);
    };
    send(QEvent::MouseButtonPress, at(0), Qt::LeftButton);
    send(QEvent::MouseMove, at(2), Qt::LeftButton);
    send(QEvent::MouseButtonRelease, at(2), Qt::NoButton);
}

void RunSteps(MainWindow* w, std::shared_ptr<QStringList> steps) {
    if (steps->isEmpty()) {
        // The closing window may ask whether to save: noted, then answered.
        QTimer::singleShot(kSettleMs, w, [w] { AnswerExitQuestion(w); });
        w->close();
        return;
    }
    const QString step = steps->takeFirst();
    int wait = 0;
    if (step == "report") {
        Report(w);
    } else if (step.startsWith("resize:")) {
        const QStringList wh = step.mid(7).split('x');
        if (wh.size() == 2) w->resize(wh[0].toInt(), wh[1].toInt());
        wait = kSettleMs;
    } else if (step.startsWith("cmd:")) {
        // A command may open a modal dialog: the next steps run inside it.
        QTimer::singleShot(kSettleMs, w, [w, steps] { RunSteps(w, steps); });
        w->Desktop()->Run(step.mid(4).toInt());
        return;
    } else if (step == "close") {
        if (QWidget* m = QApplication::activeModalWidget()) m->close();
        else if (QWidget* a = QApplication::activeWindow(); a && a != w) a->close();
        wait = kSettleMs;
    } else if (step.startsWith("rx:")) {
        const std::string text = ExpandEscapes(step.mid(3).toStdString());
        std::vector<uint8_t> out(text.size() * 5 + 16);
        RxDeliver(reinterpret_cast<const uint8_t*>(text.data()), out.data(), text.size(), out.size());
        wait = kSettleMs;
    } else if (step.startsWith("flood:") || step.startsWith("floodtype:")) {
        const bool typing = step.startsWith("floodtype:");
        Flood(w, step.mid(step.indexOf(':') + 1).toInt(), typing, CMD_CLEAR_TRACE, FeedTargetOutput,
              [w, steps] { RunSteps(w, steps); });
        return;
    } else if (step.startsWith("syslogflood:")) {
        Flood(w, 0, false, CMD_CLEAR_CONSOLE, FeedSyslog(step.mid(12).toInt()), [w, steps] { RunSteps(w, steps); });
        return;
    } else if (step.startsWith("key:")) {
        PressKeys(w, step.mid(4));
        wait = kSettleMs;
    } else if (step.startsWith("find:")) {
        w->Find()->TextField()->setText(step.mid(5));
        wait = kSettleMs;
    } else if (step.startsWith("findopt:")) {
        QCheckBox* box = step.mid(8) == "regex" ? w->Find()->RegexBox() : w->Find()->CaseBox();
        box->toggle();
        wait = kSettleMs;
    } else if (step.startsWith("findstep:")) {
        w->Find()->Step(step.mid(9) == "older");
        wait = kSettleMs;
    } else if (step.startsWith("exitanswer:")) {
        g_exitAnswer = step.mid(11);
    } else if (step.startsWith("script:")) {
        ScriptPostLine(step.mid(7).toStdString());
    } else if (step.startsWith("wait:")) {
        const QString title = step.mid(5);
        WaitThen(w, [w, title] {
            QWidget* d = TopDialog(w);
            return d && d->windowTitle().startsWith(title);
        }, kWaitLimitMs, [w, steps] { QTimer::singleShot(kSettleMs, w, [w, steps] { RunSteps(w, steps); }); });
        return;
    } else if (step == "idle") {
        WaitThen(w, [] { return !ScriptRunning(); }, kWaitLimitMs, [w, steps] { RunSteps(w, steps); });
        return;
    } else if (step.startsWith("field:")) {
        const int eq = step.indexOf('=');
        SetField(TopDialog(w), step.mid(6, eq - 6), step.mid(eq + 1));
    } else if (step.startsWith("click:")) {
        // A click may end a modal loop or open one: go on from the event loop.
        QTimer::singleShot(kSettleMs, w, [w, steps] { RunSteps(w, steps); });
        ClickButton(TopDialog(w), step.mid(6));
        return;
    } else if (step.startsWith("var:")) {
        const std::string name = step.mid(4).toStdString();
        const std::optional<std::string> value = shell_getenv(name.c_str());
        AppendReport(QString::fromStdString(name + "=" + value.value_or("(unset)") + "\n--\n"));
    } else if (step.startsWith("waittrace:")) {
        const QString text = step.mid(10);
        WaitThen(w, [w, text] {
            auto* pane = w->findChild<QPlainTextEdit*>("systrace");
            return pane && pane->toPlainText().contains(text);
        }, kWaitLimitMs, [w, steps] { RunSteps(w, steps); });
        return;
    } else if (step.startsWith("drag:")) {
        Drag(w, step.mid(5).split(','));
        wait = kSettleMs;
    } else if (step == "middleclick") {
        QWidget* vp = qobject_cast<QAbstractScrollArea*>(w->Desktop()->Console())->viewport();
        const QPointF p(5, 5);
        QMouseEvent press(QEvent::MouseButtonPress, p, vp->mapToGlobal(p), Qt::MiddleButton, Qt::MiddleButton,
                          Qt::NoModifier);
        QMouseEvent release(QEvent::MouseButtonRelease, p, vp->mapToGlobal(p), Qt::MiddleButton, Qt::NoButton,
                            Qt::NoModifier);
        QApplication::sendEvent(vp, &press);
        QApplication::sendEvent(vp, &release);
        wait = kSettleMs;
    } else if (step.startsWith("waitstatus:")) {
        const QString text = step.mid(11);
        WaitThen(w, [w, text] {
            const QStringList fields = w->Desktop()->Status()->Texts();
            return fields.size() > 4 && fields[4] == text;
        }, kWaitLimitMs, [w, steps] { RunSteps(w, steps); });
        return;
    } else if (step.startsWith("plotwait:")) {
        const QStringList sn = step.mid(9).split('=');
        WaitThen(w, [w, sn] { return sn.size() == 2 && PlotPaneShownPoints(w, sn[0]) == sn[1].toInt(); },
                 kWaitLimitMs, [w, steps] { RunSteps(w, steps); });
        return;
    } else if (step == "plotrules") {
        QTimer::singleShot(kSettleMs, w, [w, steps] { RunSteps(w, steps); });
        PlotPaneEditRules(w);
        return;
    } else if (step.startsWith("plotpause:")) {
        PlotPaneSetPaused(w, step.mid(10) == "1");
    } else if (step.startsWith("plotpoints:")) {
        AppendReport(QString("plot.%1=%2\n--\n").arg(step.mid(11)).arg(PlotPaneShownPoints(w, step.mid(11))));
    } else if (step.startsWith("plotcsv:")) {
        QString err;
        AppendReport(QString("plotcsv=%1\n--\n").arg(PlotPaneExportCsv(w, step.mid(8), &err) ? "ok" : err));
    } else if (step.startsWith("plotpng:")) {
        AppendReport(QString("plotpng=%1\n--\n").arg(PlotPaneExportPng(w, step.mid(8)) ? "ok" : "failed"));
    } else if (step.startsWith("plotsvg:")) {
        AppendReport(QString("plotsvg=%1\n--\n").arg(PlotPaneExportSvg(w, step.mid(8)) ? "ok" : "failed"));
    } else if (step == "shot") {
        w->grab().save(Env("OXEL_SCREENSHOT"), "PNG");
    } else if (step.startsWith("shot:")) {
        w->grab().save(step.mid(5), "PNG");
    } else if (step.startsWith("palette:")) {
        QApplication::setPalette(step.mid(8) == "dark" ? DarkPalette() : LightPalette());
        wait = kSettleMs;
    }
    QTimer::singleShot(wait, w, [w, steps] { RunSteps(w, steps); });
}

// Start-up asks before it starts the servers a configuration enables; the
// window is not up yet, so the steps cannot answer it.
void AnswerServerQuestion() {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box && box->text() == "Ok to allow servers to start up?")
        if (QAbstractButton* yes = box->button(QMessageBox::Yes)) yes->click();
}

// OXEL_TEST_START_STEPS: field: and click: steps for the configuration
// dialog that start-up shows when no configuration is named (once).
void AnswerStartDialog() {
    static bool done = false;
    QWidget* dialog = QApplication::activeModalWidget();
    if (done || !dialog || !dialog->windowTitle().startsWith("Oxel Configuration")) return;
    done = true;
    for (const QString& step : Env("OXEL_TEST_START_STEPS").split(';', Qt::SkipEmptyParts)) {
        if (step.startsWith("field:")) {
            const int eq = step.indexOf('=');
            SetField(dialog, step.mid(6, eq - 6), step.mid(eq + 1));
        } else if (step.startsWith("click:")) {
            ClickButton(dialog, step.mid(6));
        }
    }
}

void Poll() {
    AnswerServerQuestion();
    if (!Env("OXEL_TEST_START_STEPS").isEmpty()) AnswerStartDialog();
    // Shown is not started: a start-up message or CONFIG restore shows the
    // window before start-up has ended.
    for (QWidget* top : QApplication::topLevelWidgets()) {
        auto* w = qobject_cast<MainWindow*>(top);
        if (w && w->isVisible() && FrameInitialised()) {
            QString list = Env("OXEL_TEST_STEPS");
            auto steps = std::make_shared<QStringList>(list.isEmpty() ? QStringList{"report"}
                                                                      : list.split(';', Qt::SkipEmptyParts));
            QTimer::singleShot(kSettleMs, w, [w, steps] { RunSteps(w, steps); });
            return;
        }
    }
    QTimer::singleShot(50, qApp, Poll);
}

void Start() {
    if (!Env("OXEL_TEST_REPORT").isEmpty()) QTimer::singleShot(0, qApp, Poll);
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(Start)
