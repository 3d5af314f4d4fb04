// "Raw File Transfer...", "Send text..." and "Transfer ASCII Coded Hex as
// Binary...": bytes to the target without a protocol.
#include <QCheckBox>
#include <QDialog>
#include <QEvent>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include "config/configrecord.h"
#include "faces/desktop/qt_ui.h"
#include "platform/ui.h"
#include "util/cmdids.h"
#include "xfer/filexfer.h"

namespace {

// Greys menu items while the dialog lives.
void GreyWhileOpen(QDialog* dlg, std::initializer_list<int> ids) {
    // Copies the ids, because the initializer_list's array does not outlive this call, while the
    // lambda runs at destruction.
    std::vector<int> list(ids);
    for (int id : list) ui().MenuEnable(id, false);
    // No context object is given, so the re-enable lambda runs whenever the dialog is destroyed;
    // with WA_DeleteOnClose that happens when it closes.
    QObject::connect(dlg, &QObject::destroyed, [list] {
        for (int id : list) ui().MenuEnable(id, true);
    });
}

// Modeless: returns right after show(), and the dialog deletes itself on close.
void OpenRawDialog(QWidget* parent) {
    auto* dlg = new QDialog(parent);
    dlg->setAttribute(Qt::WA_DeleteOnClose);
    dlg->setWindowTitle("Raw File Transfer...");
    auto* file = new QLineEdit(QString::fromUtf8(g_cfg.XMODEM_FILE), dlg);
    auto* browse = new QPushButton("Browse", dlg);
    auto* count = new QLabel("ByteCnt:  0", dlg);
    auto* total = new QLabel("ByteTot:      0", dlg);
    auto* dbc = new QCheckBox("DBC:", dlg);
    // DBC starts from the current delay setting and is written back only when Send is pressed.
    dbc->setChecked(FileXferDelay());
    auto* send = new QPushButton("Send", dlg);
    auto* cancel = new QPushButton("Cancel", dlg);
    auto* close = new QPushButton("Close", dlg);
    auto* grid = new QGridLayout(dlg);
    grid->addWidget(new QLabel("File:", dlg), 0, 0);
    grid->addWidget(file, 0, 1);
    grid->addWidget(browse, 0, 2);
    grid->addWidget(count, 1, 1);
    grid->addWidget(total, 2, 1);
    grid->addWidget(dbc, 3, 1);
    auto* buttons = new QHBoxLayout();
    buttons->addWidget(send);
    buttons->addWidget(cancel);
    buttons->addWidget(close);
    grid->addLayout(buttons, 4, 0, 1, 3);
    QObject::connect(browse, &QPushButton::clicked, dlg, [dlg, file] {
        QString name = QFileDialog::getOpenFileName(dlg, "File:", file->text());
        if (!name.isEmpty()) file->setText(name);
    });
    QObject::connect(send, &QPushButton::clicked, dlg, [file, dbc] {
        FileXferSetDelay(dbc->isChecked());
        // The temporary string lives until the end of the full expression, so the pointer stays
        // valid during the call.
        FileXferStart(file->text().toStdString().c_str());
    });
    QObject::connect(cancel, &QPushButton::clicked, dlg, [] { FileXferCancel(); });
    QObject::connect(close, &QPushButton::clicked, dlg, [dlg] {
        // Cancels any transfer first, then closes.
        FileXferCancel();
        dlg->close();
    });
    // Polls the transfer every 200 ms. As a child of the dialog, the timer stops and is deleted
    // with it.
    auto* timer = new QTimer(dlg);
    QObject::connect(timer, &QTimer::timeout, dlg, [=] {
        FileXferProgress p = FileXferStatus();
        count->setText(QString::asprintf("ByteCnt:  %ld", p.bytes));
        total->setText(QString::asprintf("ByteTot:  %5ld", p.total));
        // Send is usable only while idle, and Cancel only while a transfer runs.
        send->setEnabled(!p.running);
        cancel->setEnabled(p.running);
    });
    timer->start(200);
    GreyWhileOpen(dlg, {CMD_XMODEM, CMD_XFER_FILE});
    dlg->show();
}

// "Track": the dialog keeps its place relative to the main window when that moves.
class TrackMoves : public QObject {
public:
    // Parented to the dialog, so it is deleted with it, which also removes it as the main window's
    // event filter. last_ starts at the main window's position.
    TrackMoves(QDialog* dlg, QWidget* main, QCheckBox* on) : QObject(dlg), dlg_(dlg), on_(on), last_(main->pos()) {}
    bool eventFilter(QObject* watched, QEvent* e) override {
        if (e->type() == QEvent::Move) {
            QPoint now = static_cast<QWidget*>(watched)->pos();
            // Moves the dialog by the main window's displacement. For example, a main window
            // moving from (100,100) to (130,90) shifts the dialog by (30,-10).
            if (on_->isChecked()) dlg_->move(dlg_->pos() + (now - last_));
            // Updated even while Track is off, so turning Track on later does not replay earlier
            // movement.
            last_ = now;
        }
        // Returning false lets the main window handle the move as usual.
        return false;
    }

private:
    QDialog* dlg_;
    QCheckBox* on_;
    QPoint last_;
};

void OpenTextDialog(QWidget* parent) {
    auto* dlg = new QDialog(parent);
    dlg->setAttribute(Qt::WA_DeleteOnClose);
    dlg->setWindowTitle("Send text...");
    auto* text = new QLineEdit(dlg);
    text->setMaxLength(256);
    auto* cr = new QCheckBox("CR", dlg);
    auto* lf = new QCheckBox("LF", dlg);
    auto* clr = new QCheckBox("Clr", dlg);
    auto* track = new QCheckBox("Track", dlg);
    auto* send = new QPushButton("Send", dlg);
    send->setDefault(true);
    auto* status = new QLabel(dlg);
    auto* grid = new QGridLayout(dlg);
    grid->addWidget(new QLabel("Text:", dlg), 0, 0);
    grid->addWidget(text, 0, 1, 1, 4);
    grid->addWidget(cr, 1, 1);
    grid->addWidget(lf, 1, 2);
    grid->addWidget(clr, 1, 3);
    grid->addWidget(track, 1, 4);
    grid->addWidget(send, 2, 4);
    grid->addWidget(status, 2, 0, 1, 4);
    // A shared counter, so both connected copies of go add to the same running total.
    auto running = std::make_shared<long>(0);
    auto go = [=] {
        int n = SendText(text->text().toStdString(), cr->isChecked(), lf->isChecked());
        if (n < 0) {
            status->setText("SendText failed");
            return;
        }
        *running += n;
        // Shows this send and the total; sends of 3 then 5 bytes read "Sent: 5 bytes (8)".
        status->setText(QString::asprintf("Sent: %d bytes (%ld)", n, *running));
        // The text is cleared only after a successful send.
        if (clr->isChecked()) text->clear();
    };
    QObject::connect(send, &QPushButton::clicked, dlg, go);
    QObject::connect(text, &QLineEdit::returnPressed, dlg, go);
    // With no parent window there is nothing to watch, so the Track box has no effect.
    if (parent) parent->installEventFilter(new TrackMoves(dlg, parent, track));
    dlg->show();
}

void OpenHexDialog(QWidget* parent) {
    auto* dlg = new QDialog(parent);
    dlg->setAttribute(Qt::WA_DeleteOnClose);
    dlg->setWindowTitle("Transfer ASCII Coded Hex as Binary...");
    auto* hex = new QLineEdit(dlg);
    hex->setMaxLength(255);
    auto* send = new QPushButton("Send Binary", dlg);
    auto* close = new QPushButton("Close", dlg);
    auto* grid = new QGridLayout(dlg);
    grid->addWidget(new QLabel("ASCII Coded Hex:", dlg), 0, 0);
    grid->addWidget(hex, 0, 1, 1, 2);
    grid->addWidget(send, 1, 1);
    grid->addWidget(close, 1, 2);
    // Sends the field as typed on each click, without clearing it.
    QObject::connect(send, &QPushButton::clicked, dlg, [hex] { SendHexText(hex->text().toStdString()); });
    QObject::connect(close, &QPushButton::clicked, dlg, &QDialog::close);
    GreyWhileOpen(dlg, {CMD_XFER_BINARY});
    dlg->show();
}

}  // namespace

OXEL_DIALOG("Raw File Transfer...", OpenRawDialog);
OXEL_DIALOG("Send text...", OpenTextDialog);
OXEL_DIALOG("Transfer ASCII Coded Hex as Binary...", OpenHexDialog);
