// "System Trace Config...": categories, stamps, pane height and copy file.
#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>
#include <utility>
#include <vector>

#include "config/configrecord.h"
#include "log/srvrtrace.h"
#include "faces/desktop/qt_ui.h"

namespace {

// Ties a trace category's label to its bit in the trace flag word.
struct Box {
    const char* label;
    uint32_t bit;
};

// Eleven categories laid out three per row, giving four rows with two boxes in the last.
constexpr Box kBoxes[] = {
    {"TFTP:", TRC_TFTP},     {"FTP:", TRC_FTP},         {"TELNET:", TRC_TELNET},
    {"SCRIPTS:", TRC_SCRIPT}, {"DHCP:", TRC_DHCP},       {"DEBUG:", TRC_DEBUG},
    {"XMODEM:", TRC_XMODEM}, {"HISTORY:", TRC_CLIHIST}, {"MONCMD:", TRC_MONCMD},
    {"VT100:", TRC_VT100},   {"HTTP:", TRC_HTTP},
};

void OpenSysTrace(QWidget* parent) {
    QDialog dlg(parent);
    dlg.setWindowTitle("System Trace Config...");
    auto* top = new QVBoxLayout(&dlg);

    auto* grid = new QGridLayout;
    std::vector<std::pair<QCheckBox*, uint32_t>> boxes;
    int i = 0;
    for (const Box& b : kBoxes) {
        auto* c = new QCheckBox(b.label, &dlg);
        // Right-to-left direction puts each checkbox after its label, matching the trailing colon.
        c->setLayoutDirection(Qt::RightToLeft);
        // A box is checked when its bit is set in TRACEFLAGS.
        c->setChecked(g_cfg.TRACEFLAGS & b.bit);
        // i / 3 gives the row and i % 3 gives the column. For example, i = 7 (HISTORY) lands at
        // row 2, column 1.
        grid->addWidget(c, i / 3, i % 3);
        boxes.emplace_back(c, b.bit);
        ++i;
    }
    top->addLayout(grid);

    auto* setClr = new QHBoxLayout;
    auto* setAll = new QPushButton("SetAll", &dlg);
    auto* clrAll = new QPushButton("ClrAll", &dlg);
    setClr->addWidget(setAll);
    setClr->addWidget(clrAll);
    setClr->addStretch();
    top->addLayout(setClr);
    // SetAll and ClrAll only change the boxes. Nothing is applied until Ok, and the lambdas use
    // boxes by reference while exec() runs.
    QObject::connect(setAll, &QPushButton::clicked, [&] { for (auto& b : boxes) b.first->setChecked(true); });
    QObject::connect(clrAll, &QPushButton::clicked, [&] { for (auto& b : boxes) b.first->setChecked(false); });

    auto* stamps = new QCheckBox("TimeStamp Enable:", &dlg);
    stamps->setLayoutDirection(Qt::RightToLeft);
    stamps->setChecked(g_cfg.TRACE_TSTAMP_ENABLE);
    top->addWidget(stamps);

    auto* rowsLine = new QHBoxLayout;
    auto* rows = new QSpinBox(&dlg);
    // The pane height is limited to 1 through kTraceLines rows.
    rows->setRange(1, kTraceLines);
    rows->setValue(g_cfg.TRACE_ROWS);
    rowsLine->addWidget(new QLabel("Trace Window Height in Rows:", &dlg));
    rowsLine->addWidget(rows);
    rowsLine->addStretch();
    top->addLayout(rowsLine);

    auto* fileLine = new QHBoxLayout;
    auto* copy = new QCheckBox("CopyToFile:", &dlg);
    auto* file = new QLineEdit(QString::fromStdString(TraceFileName()), &dlg);
    // CopyToFile starts checked whenever a trace file name is already set.
    copy->setChecked(!TraceFileName().empty());
    fileLine->addWidget(copy);
    fileLine->addWidget(file, 1);
    top->addLayout(fileLine);

    auto* actions = new QHBoxLayout;
    auto* clear = new QPushButton("Clear Trace Window", &dlg);
    auto* toggle = new QPushButton("Toggle", &dlg);
    auto* blank = new QPushButton("Insert Blank Trace Line", &dlg);
    actions->addWidget(clear);
    actions->addWidget(toggle);
    actions->addWidget(blank);
    top->addLayout(actions);
    // Clear, Toggle and Insert Blank act on the trace pane immediately. Cancel does not undo them.
    QObject::connect(clear, &QPushButton::clicked, [] { TraceClear(); });
    QObject::connect(toggle, &QPushButton::clicked, [] { TraceToggleVisible(); });
    QObject::connect(blank, &QPushButton::clicked, [] { TraceInsertBlank(); });

    auto* bb = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dlg);
    top->addWidget(bb);
    QObject::connect(bb, &QDialogButtonBox::accepted, &dlg, &QDialog::accept);
    QObject::connect(bb, &QDialogButtonBox::rejected, &dlg, &QDialog::reject);
    if (dlg.exec() != QDialog::Accepted) return;

    // The flag word is rebuilt from zero, so only bits belonging to the listed boxes can be set in
    // it.
    uint32_t flags = 0;
    for (auto& b : boxes)
        if (b.first->isChecked()) flags |= b.second;
    // The file text is passed even when CopyToFile is unchecked. TraceApplyConfig receives both.
    TraceApplyConfig(flags, stamps->isChecked(), rows->value(), copy->isChecked(),
                     file->text().toStdString().c_str());
}

}  // namespace

OXEL_DIALOG("System Trace Config...", OpenSysTrace);
