/*
 * Builds the function key and button editor dialogs. Each opened dialog copies the current
 * configuration into one grid row per key or button, and keeps the rows in a shared vector that
 * the colour buttons, Apply and OK callbacks all reach by index. Nothing reaches the configuration
 * until Apply or OK, which write every row back and refresh the headers. At most one dialog of
 * each kind exists at a time. A second request for that kind raises the open dialog instead of
 * building another.
 */
#include "faces/desktop/keyeditor.h"

#include <QCheckBox>
#include <QColorDialog>
#include <QDialog>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <memory>
#include <vector>

#include "config/configrecord.h"
#include "app/buttons.h"

namespace {

// Index 0 holds the function key dialog and index 1 the buttons dialog. Each QPointer goes null by
// itself once its dialog is deleted on close, so the next open builds a fresh one.
QPointer<QDialog> g_open[2];

struct Row {
    // Keys have header fields only for F2 to F9, so their configuration arrays for label and
    // colour are indexed n - 2, while text and script arrays use n - 1.
    int n;                      // key 1..12 or button 1..16
    QLineEdit* label = nullptr; // F2-F9 and buttons
    QLineEdit* text = nullptr;
    QCheckBox* script = nullptr;
    QPushButton* colour = nullptr;
    // Stays at the default value for rows without a header, and Apply writes it only where a
    // header exists.
    int32_t colourValue = kButtonFaceColor;
};

// Colours keep red in the low byte, green in the next and blue in the third. Both kButtonFaceColor
// and 0 mean "default", which is why a picked black is stored as 0x010101.
void ShowColour(QPushButton* b, int32_t c) {
    if (c == kButtonFaceColor || c == 0) {
        b->setText("Default");
        b->setStyleSheet({});
        return;
    }
    QColor q(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF);
    b->setText(q.name());
    // Text is dark on light backgrounds and white on dark ones, split at lightness 128.
    b->setStyleSheet(QString("background:%1;color:%2").arg(q.name(), q.lightness() > 128 ? "#010101" : "#ffffff"));
}

// Writes every row back in grid order, then refreshes the headers once. Rows whose number is
// outside 2 to 9 in the key dialog skip the colour array, which only has slots for F2 to F9.
void Apply(bool buttons, const std::vector<Row>& rows) {
    for (const Row& r : rows) {
        const std::string text = r.text->text().toStdString();
        if (buttons) {
            CFG_SET_STRING(g_cfg.BUTTON[r.n - 1], text.c_str());
            g_cfg.BTN_SCRIPT[r.n - 1] = r.script->isChecked();
            g_cfg.BUTTON_COLOR[r.n - 1] = r.colourValue;
        } else {
            CFG_SET_STRING(g_cfg.FKEY[r.n - 1], text.c_str());
            g_cfg.FKEY_SCRIPT[r.n - 1] = r.script->isChecked();
            if (r.n >= 2 && r.n <= 9) g_cfg.FKEY_COLOR[r.n - 2] = r.colourValue;
        }
        // Only rows that were given a label field carry one, so key rows F1, F10, F11 and F12 keep
        // their labels untouched.
        if (r.label) SetLabel(buttons, r.n, r.label->text().toStdString().c_str());
    }
    ButtonsRefreshHeaders();
}

}  // namespace

void OpenKeyEditor(QWidget* parent, bool buttons) {
    // A reference into g_open, so storing the new dialog below also registers it for the next
    // call.
    QPointer<QDialog>& open = g_open[buttons ? 1 : 0];
    if (open) {
        open->raise();
        open->activateWindow();
        return;
    }
    auto* dlg = new QDialog(parent);
    open = dlg;
    dlg->setAttribute(Qt::WA_DeleteOnClose);
    dlg->setWindowTitle(buttons ? kButtonsDialog : kFkeysDialog);
    auto* outer = new QVBoxLayout(dlg);
    auto* area = new QScrollArea(dlg);
    area->setWidgetResizable(true);
    auto* inner = new QWidget(area);
    auto* grid = new QGridLayout(inner);
    const char* heads[] = {"", "Label", "Text (\\r \\n \\t \\xHH escapes; @@@SCRCMD: @@@LTAG: @@@TEST: ^P)", "Script", "Colour"};
    for (int c = 0; c < 5; ++c) grid->addWidget(new QLabel(QString("<b>%1</b>").arg(heads[c]), inner), 0, c);
    // Shared so the slot lambdas own the rows, and the rows stay alive as long as the dialog that
    // holds those connections.
    auto rows = std::make_shared<std::vector<Row>>();
    const int count = buttons ? kButtonCount : kFkeyCount;
    for (int n = 1; n <= count; ++n) {
        Row r;
        r.n = n;
        grid->addWidget(new QLabel(buttons ? QString("B%1").arg(n) : QString("F%1").arg(n), inner), n, 0);
        // Buttons always have a header; keys have one only from F2 to F9, for example F5 reads
        // FKEY_LABEL[3] and FKEY_COLOR[3].
        const bool hasHeader = buttons || (n >= 2 && n <= 9);
        if (hasHeader) {
            r.label = new QLineEdit(QString::fromUtf8(buttons ? g_cfg.BUTTON_LABEL[n - 1] : g_cfg.FKEY_LABEL[n - 2]), inner);
            r.label->setMaxLength(static_cast<int>(kLabelMax));
            grid->addWidget(r.label, n, 1);
        }
        r.text = new QLineEdit(QString::fromUtf8(buttons ? g_cfg.BUTTON[n - 1] : g_cfg.FKEY[n - 1]), inner);
        r.text->setMaxLength(1024);
        r.text->setMinimumWidth(360);
        grid->addWidget(r.text, n, 2);
        r.script = new QCheckBox(inner);
        r.script->setToolTip("The text names a script file to run");
        r.script->setChecked(buttons ? g_cfg.BTN_SCRIPT[n - 1] : g_cfg.FKEY_SCRIPT[n - 1]);
        grid->addWidget(r.script, n, 3, Qt::AlignCenter);
        if (hasHeader) {
            r.colourValue = buttons ? g_cfg.BUTTON_COLOR[n - 1] : g_cfg.FKEY_COLOR[n - 2];
            r.colour = new QPushButton(inner);
            r.colour->setToolTip("Header colour (right click: default)");
            r.colour->setContextMenuPolicy(Qt::CustomContextMenu);
            ShowColour(r.colour, r.colourValue);
            grid->addWidget(r.colour, n, 4);
        }
        rows->push_back(r);
    }
    // Connected only after every row is pushed, because the lambdas find their row by index i in
    // the finished vector.
    for (size_t i = 0; i < rows->size(); ++i) {
        QPushButton* b = (*rows)[i].colour;
        if (!b) continue;
        QObject::connect(b, &QPushButton::clicked, dlg, [dlg, rows, i] {
            Row& r = (*rows)[i];
            const int32_t c = r.colourValue;
            // The picker starts at white for a default colour, otherwise at the stored colour
            // unpacked with red from the low byte.
            QColor start = (c == kButtonFaceColor || c == 0) ? QColor(Qt::white)
                                                             : QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF);
            QColor q = QColorDialog::getColor(start, dlg, "Header colour");
            if (!q.isValid()) return;
            // Repacks with red low, for example red 255, green 128, blue 0 gives 0x0080FF.
            r.colourValue = q.red() | (q.green() << 8) | (q.blue() << 16);
            if (r.colourValue == 0) r.colourValue = 0x010101;   // black, not "default"
            ShowColour(r.colour, r.colourValue);
        });
        // A right click returns the header to the default colour. The custom context menu policy
        // set above turns right clicks into this signal.
        QObject::connect(b, &QPushButton::customContextMenuRequested, dlg, [rows, i] {
            Row& r = (*rows)[i];
            r.colourValue = kButtonFaceColor;
            ShowColour(r.colour, r.colourValue);
        });
    }
    area->setWidget(inner);
    outer->addWidget(area);
    auto* bb = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Apply | QDialogButtonBox::Cancel, dlg);
    outer->addWidget(bb);
    // OK applies and closes; Apply writes without closing; Cancel discards the rows, and changes
    // made by an earlier Apply stay in the configuration.
    QObject::connect(bb, &QDialogButtonBox::accepted, dlg, [dlg, rows, buttons] {
        Apply(buttons, *rows);
        dlg->accept();
    });
    QObject::connect(bb->button(QDialogButtonBox::Apply), &QPushButton::clicked, dlg,
                     [rows, buttons] { Apply(buttons, *rows); });
    QObject::connect(bb, &QDialogButtonBox::rejected, dlg, &QDialog::reject);
    dlg->resize(760, 520);
    dlg->show();
}
