// "XMODEM Transfer..." and "YMODEM Transfer...": file, target command and the
// running transfer's packet counter, total, state and progress bar.
#include <QCheckBox>
#include <QDialog>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include "config/configrecord.h"
#include "faces/desktop/qt_ui.h"
#include "platform/ui.h"
#include "util/cmdids.h"
#include "util/utils.h"
#include "xfer/xmodem.h"

namespace {

// A YMODEM batch brings its own names: the field gives the folder, or a file
// in the folder meant.
std::string BatchFolder(const std::string& field) {
    // An empty field or an existing directory is returned unchanged. Otherwise the text is cut at
    // its last slash: "/a/b/f.bin" gives "/a/b", "/f.bin" (slash at 0) gives "/", and "f.bin" with
    // no slash gives an empty string.
    if (field.empty() || QFileInfo(QString::fromStdString(field)).isDir()) return field;
    size_t slash = field.find_last_of('/');
    return slash == std::string::npos ? std::string() : field.substr(0, slash ? slash : 1);
}

// One builder serves both protocols. Every widget is created in both modes so the lambdas can
// refer to them, but YMODEM leaves the XMODEM-only ones out of the layout and hides them.
void OpenTransferDialog(QWidget* parent, bool ymodem) {
    auto* dlg = new QDialog(parent);
    dlg->setAttribute(Qt::WA_DeleteOnClose);
    dlg->setWindowTitle(ymodem ? "YMODEM Transfer..." : "XMODEM Transfer...");
    auto* file = new QLineEdit(QString::fromUtf8(g_cfg.XMODEM_FILE), dlg);
    auto* browse = new QPushButton("Browse", dlg);
    auto* cmd = new QLineEdit(QString::fromUtf8(g_cfg.XMODEM_CMD), dlg);
    auto* rcvSize = new QLineEdit(dlg);
    auto* autosize = new QCheckBox("Xamo auto-send size", dlg);
    autosize->setChecked(g_cfg.XMODEM_AUTOSIZE);
    auto* delay = new QCheckBox("Enable delay between chars", dlg);
    delay->setChecked(XmodemDelay());
    auto* send = new QPushButton("Send", dlg);
    auto* send1k = new QPushButton("Send1k", dlg);
    auto* recv = new QPushButton("Recv", dlg);
    auto* recvCrc = new QPushButton("RecvCrc", dlg);
    auto* pktcnt = new QLabel("Pktcnt: 00000", dlg);
    auto* pkttot = new QLabel("PktTot:  -----", dlg);
    auto* state = new QLabel("State: IDLE", dlg);
    auto* bar = new QProgressBar(dlg);
    auto* cancel = new QPushButton("Cancel", dlg);
    auto* close = new QPushButton("Close", dlg);
    // Starts disabled; the timer enables Cancel only while a transfer runs.
    cancel->setEnabled(false);

    // Rows are counted with `row`, so the two XMODEM-only rows push every later row down by two.
    auto* grid = new QGridLayout(dlg);
    grid->addWidget(new QLabel("File:", dlg), 0, 0);
    grid->addWidget(file, 0, 1);
    grid->addWidget(browse, 0, 2);
    grid->addWidget(new QLabel("Cmd:", dlg), 1, 0);
    grid->addWidget(cmd, 1, 1, 1, 2);
    int row = 2;
    if (!ymodem) {
        grid->addWidget(new QLabel("RcvSize:", dlg), row, 0);
        grid->addWidget(rcvSize, row++, 1);
        grid->addWidget(autosize, row++, 1);
    }
    grid->addWidget(delay, row++, 1);
    auto* buttons = new QHBoxLayout();
    buttons->addWidget(send);
    if (!ymodem) buttons->addWidget(send1k);
    buttons->addWidget(recv);
    if (!ymodem) buttons->addWidget(recvCrc);
    grid->addLayout(buttons, row++, 0, 1, 3);
    auto* progress = new QHBoxLayout();
    progress->addWidget(pktcnt);
    progress->addWidget(pkttot);
    progress->addWidget(state);
    grid->addLayout(progress, row++, 0, 1, 3);
    grid->addWidget(bar, row++, 0, 1, 3);
    auto* ends = new QHBoxLayout();
    ends->addStretch();
    ends->addWidget(cancel);
    ends->addWidget(close);
    grid->addLayout(ends, row, 0, 1, 3);
    // These widgets are children of dlg but were not added to the layout in YMODEM mode. Hiding
    // them keeps them from showing as loose widgets when the dialog opens.
    if (ymodem) {
        rcvSize->hide();
        autosize->hide();
        send1k->hide();
        recvCrc->hide();
        recv->setToolTip("Receives a batch: each file under the name the sender gives, into the folder "
                         "File: names (or the folder of the file it names)");
    }

    QObject::connect(browse, &QPushButton::clicked, dlg, [dlg, file, ymodem] {
        QString name = QFileDialog::getOpenFileName(dlg, ymodem ? "Ymodem file:" : "Xmodem file:", file->text());
        if (!name.isEmpty()) file->setText(name);
    });
    // sizeOrCrc is the packet size for sends and a CRC flag for receives. The shared transfer
    // settings are set again on every start: auto-size is forced off for YMODEM and the retry
    // limit is 10.
    auto start = [=](bool isSend, int sizeOrCrc) {
        g_cfg.XMODEM_AUTOSIZE = ymodem ? 0 : autosize->isChecked();
        XmodemSetDelay(delay->isChecked());
        XmodemSetYmodem(ymodem);
        XmodemSetRetryLimit(10);
        std::string c = cmd->text().toStdString(), f = file->text().toStdString();
        if (isSend) {
            XmodemSetPacketSize(sizeOrCrc);
            XmodemStartSend(c.c_str(), f.c_str());
        } else if (ymodem) {
            // The YMODEM flag set just above is cleared again before a batch receive. That receive
            // goes through YmodemStartRecv with the folder from BatchFolder, not the raw File:
            // text.
            XmodemSetYmodem(false);
            YmodemStartRecv(c.c_str(), BatchFolder(f).c_str());
        } else {
            auto n = ParseSigned(rcvSize->text().toStdString().c_str());
            // An empty or unparsable RcvSize makes no XmodemSetExpectedSize call here.
            if (!rcvSize->text().isEmpty() && n) XmodemSetExpectedSize(*n);
            XmodemSetCrcReceive(sizeOrCrc == 1);
            XmodemStartRecv(c.c_str(), f.c_str());
        }
    };
    // Send uses 128-byte packets for XMODEM and 1024 for YMODEM, and Send1k always uses 1024. Recv
    // passes 0 and RecvCrc passes 1, and only 1 turns on CRC receive.
    QObject::connect(send, &QPushButton::clicked, dlg, [=] { start(true, ymodem ? 1024 : 128); });
    QObject::connect(send1k, &QPushButton::clicked, dlg, [=] { start(true, 1024); });
    QObject::connect(recv, &QPushButton::clicked, dlg, [=] { start(false, 0); });
    QObject::connect(recvCrc, &QPushButton::clicked, dlg, [=] { start(false, 1); });
    QObject::connect(cancel, &QPushButton::clicked, dlg, [] { XmodemCancel(); });
    // Close calls XmodemAbort, while the Cancel button calls XmodemCancel.
    QObject::connect(close, &QPushButton::clicked, dlg, [dlg] {
        XmodemAbort();
        dlg->close();
    });

    // Progress follows the transfer thread's counters.
    auto* timer = new QTimer(dlg);
    // Runs every 200 ms. A negative total prints dashes. A range of (0, 0) for a total that is not
    // positive turns the bar into a busy indicator. Packets are clamped to the total, so 105
    // packets of 100 shows a full bar rather than an out-of-range value.
    QObject::connect(timer, &QTimer::timeout, dlg, [=] {
        XmodemProgress p = XmodemStatus();
        pktcnt->setText(QString::asprintf("Pktcnt: %05ld", p.packets));
        pkttot->setText(p.total >= 0 ? QString::asprintf("PktTot:  %05ld", p.total) : QString("PktTot:  -----"));
        state->setText(QString("State: ") + XmodemStateName(p.state));
        bar->setRange(0, p.total > 0 ? static_cast<int>(p.total) : 0);
        if (p.total > 0) bar->setValue(static_cast<int>(std::min(p.packets, p.total)));
        for (auto* b : {send, send1k, recv, recvCrc}) b->setEnabled(!p.running);
        cancel->setEnabled(p.running);
    });
    timer->start(200);
    // Both the XMODEM and the file-transfer menu commands are disabled while either dialog exists,
    // and re-enabled when it is destroyed.
    ui().MenuEnable(CMD_XMODEM, false);
    ui().MenuEnable(CMD_XFER_FILE, false);
    QObject::connect(dlg, &QObject::destroyed, [] {
        ui().MenuEnable(CMD_XMODEM, true);
        ui().MenuEnable(CMD_XFER_FILE, true);
    });
    dlg->show();
}

void OpenXmodemDialog(QWidget* parent) { OpenTransferDialog(parent, false); }
void OpenYmodemDialog(QWidget* parent) { OpenTransferDialog(parent, true); }

}  // namespace

OXEL_DIALOG("XMODEM Transfer...", OpenXmodemDialog);
OXEL_DIALOG("YMODEM Transfer...", OpenYmodemDialog);
