/*
 * Runs the live plot dock: a timer polls the plot module every 100 ms and copies the newest points
 * of each named series into Qt Charts line series. Per-window state sits in g_panes, created on
 * first access. Axes follow the newest data until the user zooms or pans. Reset view clears that
 * view state and forces a redraw. Pausing freezes the chart, and unpausing redraws at once. The
 * rules dialog checks every rule before replacing the set. CSV export goes through the plot
 * module; PNG and SVG export render the chart view itself.
 */
#include "faces/desktop/plotpane.h"

#include <QApplication>
#include <QChart>
#include <QChartView>
#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDockWidget>
#include <QFormLayout>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLegendMarker>
#include <QLineSeries>
#include <QMainWindow>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QSvgGenerator>
#include <QTimer>
#include <QValueAxis>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>

#include "config/configrecord.h"
#include "console/plot.h"
#include "console/plotrule.h"

namespace {

// Points drawn per series: the newest ones; the ring keeps more for export.
constexpr size_t kShown = 2000;
// Seconds the time axis shows while it scrolls.
constexpr double kWindowSec = 30.0;

// Arrow keys pan, + and - zoom: the chart's own rubber band zooms to a box
// and a right click zooms back out.
class PlotView : public QChartView {
public:
    using QChartView::QChartView;

protected:
    // Each arrow scrolls the chart by 20 units of the chart's scroll call in that direction. Any
    // key handled here marks the view as the user's, and unhandled keys go to the base class and
    // leave the flag alone.
    void keyPressEvent(QKeyEvent* e) override {
        switch (e->key()) {
        case Qt::Key_Left: chart()->scroll(-20, 0); break;
        case Qt::Key_Right: chart()->scroll(20, 0); break;
        case Qt::Key_Up: chart()->scroll(0, 20); break;
        case Qt::Key_Down: chart()->scroll(0, -20); break;
        case Qt::Key_Plus: chart()->zoomIn(); break;
        case Qt::Key_Minus: chart()->zoomOut(); break;
        default: QChartView::keyPressEvent(e); return;
        }
        userView_ = true;
    }
    void mouseReleaseEvent(QMouseEvent* e) override {
        QChartView::mouseReleaseEvent(e);
        // Follows the zoom state, so a right click that zooms fully back out lets the axes scroll
        // with the data again.
        userView_ = chart()->isZoomed();
    }

public:
    bool userView_ = false;   // the user zoomed or panned: stop scrolling
};

struct Pane {
    QDockWidget* dock = nullptr;
    PlotView* view = nullptr;
    QValueAxis* x = nullptr;
    QValueAxis* y = nullptr;
    QLabel* readout = nullptr;
    std::map<std::string, QLineSeries*> series;
    // The plot module's sample count at the last redraw; equal counts mean nothing new, and 0
    // forces the next refresh.
    uint64_t seen = 0;
    bool paused = false;
};

// Keyed by window; operator[] creates an empty Pane for any window it is called with.
std::map<QMainWindow*, Pane> g_panes;

void AddSeries(Pane& p, const std::string& name) {
    auto* s = new QLineSeries(p.view->chart());
    s->setName(QString::fromStdString(name));
    p.view->chart()->addSeries(s);
    s->attachAxis(p.x);
    s->attachAxis(p.y);
    QLabel* readout = p.readout;
    QObject::connect(s, &QLineSeries::hovered, readout, [readout, s](const QPointF& pt, bool on) {
        // Shows, for example, "temp: 12.345 s, 7" while the pointer is over a point of series
        // "temp".
        if (on) readout->setText(QString("%1: %2 s, %3").arg(s->name()).arg(pt.x(), 0, 'f', 3).arg(pt.y()));
    });
    // A click on the legend entry hides or shows the series.
    for (QLegendMarker* m : p.view->chart()->legend()->markers(s))
        QObject::connect(m, &QLegendMarker::clicked, s, [s, m] {
            s->setVisible(!s->isVisible());
            // The marker is shown again after the series is hidden, so the legend entry stays
            // there to be clicked back on; its label turns to the mid palette colour while the
            // series is hidden.
            m->setVisible(true);
            m->setLabelBrush(QBrush(s->isVisible() ? QApplication::palette().windowText().color()
                                                   : QApplication::palette().mid().color()));
        });
    p.series[name] = s;
}

// Scrolls the axes to the newest kWindowSec, unless the user holds a view.
void FitAxes(Pane& p, double tMin, double tMax, double yMin, double yMax) {
    // With no points at all the sentinels leave tMax below tMin, and the axes stay as they were.
    if (p.view->userView_ || tMax < tMin) return;
    // Example: data from 0 to 100 s shows 70 to 100; data from 0 to 10 shows 0 to 10; a single
    // time 5 shows 5 to 6, so the range is never empty.
    p.x->setRange(std::max(tMin, tMax - kWindowSec), std::max(tMax, tMin + 1.0));
    // Pads by 5% of the span; a flat series pads by 5% of its value but at least 1, so y = 0 shows
    // -1 to 1 and 0 to 20 shows -1 to 21.
    const double pad = yMax > yMin ? (yMax - yMin) * 0.05 : std::max(1.0, std::fabs(yMax) * 0.05);
    p.y->setRange(yMin - pad, yMax + pad);
}

void Refresh(Pane& p) {
    const uint64_t count = PlotSampleCount();
    // A paused pane keeps its old seen value, so unpausing needs seen reset to catch up.
    if (p.paused || count == p.seen) return;
    p.seen = count;
    // The dock first appears with the first new sample, and again after the user closed it.
    if (!p.dock->isVisible()) p.dock->show();
    double tMin = 1e300, tMax = -1e300, yMin = 1e300, yMax = -1e300;
    for (const auto& name : PlotSeriesNames()) {
        if (!p.series.count(name)) AddSeries(p, name);
        const auto pts = PlotSeriesTail(name, kShown);
        QList<QPointF> shown;
        const size_t from = 0;
        for (size_t i = from; i < pts.size(); ++i) {
            shown.append(QPointF(pts[i].t, pts[i].y));
            // The y range counts only points within kWindowSec of the series' newest time, the
            // part the scrolling x axis shows.
            if (pts[i].t >= pts.back().t - kWindowSec) {
                yMin = std::min(yMin, pts[i].y);
                yMax = std::max(yMax, pts[i].y);
            }
        }
        if (!pts.empty()) {
            tMin = std::min(tMin, pts[from].t);
            tMax = std::max(tMax, pts.back().t);
        }
        // Replaces the whole series at once, so each tick costs one redraw however many samples
        // arrived.
        p.series[name]->replace(shown);
    }
    FitAxes(p, tMin, tMax, yMin, yMax);
}

QWidget* Buttons(QMainWindow* window, Pane& p) {
    auto* bar = new QWidget;
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(4, 2, 4, 2);
    auto* pause = new QCheckBox("Pause", bar);
    pause->setObjectName("plotpause");
    QObject::connect(pause, &QCheckBox::toggled, bar, [window](bool on) { PlotPaneSetPaused(window, on); });
    auto* reset = new QPushButton("Reset view", bar);
    PlotView* view = p.view;
    QObject::connect(reset, &QPushButton::clicked, bar, [window, view] {
        view->chart()->zoomReset();
        view->userView_ = false;
        // Zero makes the refresh redraw even when no sample arrived since the last one.
        g_panes[window].seen = 0;
        Refresh(g_panes[window]);
    });
    auto* rules = new QPushButton("Rules...", bar);
    QObject::connect(rules, &QPushButton::clicked, bar, [window] { PlotPaneEditRules(window); });
    row->addWidget(rules);
    auto* csv = new QPushButton("Export CSV...", bar);
    QObject::connect(csv, &QPushButton::clicked, bar, [window] {
        QString path = QFileDialog::getSaveFileName(window, "Export plot data", "plot.csv", "CSV (*.csv)");
        QString err;
        // An empty path means the save dialog was cancelled, and nothing is written.
        if (!path.isEmpty() && !PlotPaneExportCsv(window, path, &err)) QMessageBox::warning(window, "Plot", err);
    });
    auto* png = new QPushButton("Export Picture...", bar);
    QObject::connect(png, &QPushButton::clicked, bar, [window] {
        QString path = QFileDialog::getSaveFileName(window, "Export plot picture", "plot.png",
                                                    "PNG (*.png);;SVG (*.svg)");
        if (path.isEmpty()) return;
        // The format follows the chosen file's extension: .svg in any case gives SVG, anything
        // else PNG.
        const bool ok = path.endsWith(".svg", Qt::CaseInsensitive) ? PlotPaneExportSvg(window, path)
                                                                   : PlotPaneExportPng(window, path);
        if (!ok) QMessageBox::warning(window, "Plot", "Cannot write " + path);
    });
    row->addWidget(pause);
    row->addWidget(reset);
    row->addWidget(csv);
    row->addWidget(png);
    row->addWidget(p.readout, 1);
    return bar;
}

}  // namespace

void AttachPlotPane(QMainWindow* window) {
    Pane& p = g_panes[window];
    p.dock = new QDockWidget("Plot", window);
    p.dock->setObjectName("plotpane");
    auto* chart = new QChart;
    // The chart theme is picked once from the palette lightness, dark below 128.
    const bool dark = QApplication::palette().window().color().lightness() < 128;
    chart->setTheme(dark ? QChart::ChartThemeDark : QChart::ChartThemeLight);
    chart->legend()->setAlignment(Qt::AlignBottom);
    p.view = new PlotView(chart);
    p.view->setRenderHint(QPainter::Antialiasing);
    p.view->setRubberBand(QChartView::RectangleRubberBand);
    p.view->setMinimumSize(360, 240);
    p.x = new QValueAxis(chart);
    p.x->setTitleText("s");
    p.y = new QValueAxis(chart);
    chart->addAxis(p.x, Qt::AlignBottom);
    chart->addAxis(p.y, Qt::AlignLeft);
    p.readout = new QLabel;
    p.readout->setObjectName("plotreadout");
    auto* body = new QWidget;
    auto* col = new QVBoxLayout(body);
    col->setContentsMargins(0, 0, 0, 0);
    col->addWidget(Buttons(window, p));
    col->addWidget(p.view, 1);
    p.dock->setWidget(body);
    window->addDockWidget(Qt::RightDockWidgetArea, p.dock);
    // Hidden until Refresh sees the first sample.
    p.dock->hide();
    // Polling keeps the plot thread free of the window: a flood of samples
    // costs one redraw per tick, never one per sample.
    auto* timer = new QTimer(p.dock);
    QObject::connect(timer, &QTimer::timeout, p.dock, [window] { Refresh(g_panes[window]); });
    timer->start(100);
}

// Counts the points on screen, at most kShown, not those kept for export.
int PlotPaneShownPoints(QMainWindow* window, const QString& series) {
    auto it = g_panes.find(window);
    if (it == g_panes.end()) return -1;
    auto s = it->second.series.find(series.toStdString());
    return s == it->second.series.end() ? -1 : static_cast<int>(s->second->count());
}

void PlotPaneSetPaused(QMainWindow* window, bool paused) {
    Pane& p = g_panes[window];
    p.paused = paused;
    if (!paused) {
        p.seen = 0;
        Refresh(p);
    }
}

bool PlotPaneExportCsv(QMainWindow* window, const QString& path, QString* err) {
    // Waits through PlotWaitProcessed before the module writes the file.
    PlotWaitProcessed(2000);
    std::string e;
    if (PlotExportCsv(path.toStdString(), e)) return true;
    if (err) *err = QString::fromStdString(e);
    return false;
}

bool PlotPaneExportPng(QMainWindow* window, const QString& path) {
    auto it = g_panes.find(window);
    return it != g_panes.end() && it->second.view->grab().save(path, "PNG");
}

void AddPlotPaneMenu(QMainWindow* window) {
    auto it = g_panes.find(window);
    if (it == g_panes.end()) return;
    QAction* toggle = it->second.dock->toggleViewAction();
    for (QAction* top : window->menuBar()->actions()) {
        QMenu* menu = top->menu();
        // Matches the top menu whose text is "View" once mnemonic ampersands are removed; without
        // one, no menu entry is added.
        if (!menu || top->text().remove('&') != "View") continue;
        // Adds the toggle once, so repeated menu builds keep a single entry.
        if (!menu->actions().contains(toggle)) menu->addAction(toggle);
        return;
    }
}

namespace {

// Number of rule slots, taken from the configuration array itself.
constexpr int kRuleKeys = sizeof g_cfg.PLOT_RULE / sizeof g_cfg.PLOT_RULE[0];

// Every rule is read before any is taken, so a fault leaves the old set.
bool ApplyRules(QDialog* dlg, const std::vector<QLineEdit*>& fields) {
    std::vector<std::string> texts;
    for (size_t i = 0; i < fields.size(); ++i) {
        const std::string text = fields[i]->text().trimmed().toStdString();
        texts.push_back(text);
        if (text.empty()) continue;
        PlotRule rule;
        std::string err;
        // A rule must leave room for the terminating zero in its configuration slot.
        if (text.size() >= sizeof g_cfg.PLOT_RULE[0]) err = "too long";
        if (err.empty() && PlotRuleParse(text, rule, err)) continue;
        // Rule numbers in the message count from 1, as the form labels do.
        QMessageBox::warning(dlg, "Plot Rules", QString("Rule %1: %2").arg(i + 1).arg(QString::fromStdString(err)));
        return false;
    }
    // Reached only when every non-empty field parsed, so the old rules are dropped only once the
    // new ones have all been checked.
    PlotDelAllRules();
    // Held while every slot is written; slots left empty clear their saved rule.
    std::lock_guard<std::recursive_mutex> lk(ConfigMutex());
    for (size_t i = 0; i < texts.size(); ++i) {
        CFG_SET_STRING(g_cfg.PLOT_RULE[i], texts[i].c_str());
        std::string err;
        if (!texts[i].empty()) PlotAddRule(texts[i], err);
    }
    return true;
}

}  // namespace

void PlotPaneEditRules(QMainWindow* window) {
    QDialog dlg(window);
    dlg.setWindowTitle("Plot Rules");
    auto* form = new QFormLayout(&dlg);
    form->addRow(new QLabel("NAME pairs  |  NAME columns [TAG]  |  NAME re EXPR"));
    const std::vector<std::string> now = PlotRuleTexts();
    std::vector<QLineEdit*> fields;
    for (int i = 0; i < kRuleKeys; ++i) {
        auto* f = new QLineEdit(&dlg);
        f->setObjectName(QString("rule%1").arg(i + 1));
        // One below the slot size, so typed text always passes the length check above.
        f->setMaxLength(static_cast<int>(sizeof g_cfg.PLOT_RULE[0]) - 1);
        f->setMinimumWidth(360);
        if (static_cast<size_t>(i) < now.size()) f->setText(QString::fromStdString(now[static_cast<size_t>(i)]));
        form->addRow(QString("Rule %1").arg(i + 1), f);
        fields.push_back(f);
    }
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dlg);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dlg, [&dlg, fields] {
        // The dialog stays open when a rule fails, keeping the user's text for correction.
        if (ApplyRules(&dlg, fields)) dlg.accept();
    });
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dlg, &QDialog::reject);
    form->addRow(buttons);
    dlg.exec();
}

bool PlotPaneExportSvg(QMainWindow* window, const QString& path) {
    auto it = g_panes.find(window);
    if (it == g_panes.end()) return false;
    PlotView* view = it->second.view;
    QSvgGenerator svg;
    svg.setFileName(path);
    // Size and view box come from the view's current size, so the SVG matches what is on screen.
    svg.setSize(view->size());
    svg.setViewBox(view->rect());
    svg.setTitle("Oxel plot");
    QPainter painter;
    if (!painter.begin(&svg)) return false;
    view->render(&painter);
    return painter.end();
}
