// The COM port dialogs: "COM Port Configuration..." (Config -> Backend -> COM
// Port and the tool bar's baud button) and the COM port control dialog
// (View -> ComPortControl).
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "backend/backend.h"
#include "backend/comport.h"
#include "backend/netserial.h"
#include "config/configrecord.h"
#include "platform/serial.h"
#include "faces/desktop/portbox.h"
#include "faces/desktop/qt_ui.h"

namespace {

// Reads g_cfg on each call, so the control dialog's timer picks up a change of the alt port or
// passthrough setting while it is open.
QString AltPortLine() {
    if (g_cfg.COMPORTALT == 0) return "Alt port disabled";
    return QString::asprintf("Alt port#: %d, passthrough %sabled", g_cfg.COMPORTALT.get(),
                             g_cfg.COMPORT_PASSTHROUGH ? "en" : "dis");
}

// Parity list order and the PARITY value of each entry.
const char* const kParityNames[] = {"None", "Even", "Odd", "Mark", "Space"};
// Display order and stored value differ: "Even" stores 2 and "Odd" stores 1. A PARITY that matches
// no entry leaves the first item, "None", selected.
const int kParityValues[] = {0, 2, 1, 3, 4};

void OpenComPortConfig(QWidget* parent) {
    auto* dlg = new QDialog(parent);
    dlg->setAttribute(Qt::WA_DeleteOnClose);
    dlg->setWindowTitle("COM Port Configuration...");
    auto* form = new QFormLayout;

    // Editable so a device path or a network URL can be typed instead of picking a scanned port;
    // PortScan refills the same list.
    auto* port = new QComboBox(dlg);
    port->setObjectName("port");
    port->setEditable(true);
    port->setToolTip("A port of the list, a device path such as /dev/ttyUSB0, or a network port:\n"
                     "rfc2217://host:port or socket://host:port");
    auto* scan = new QPushButton("PortScan", dlg);
    auto* portRow = new QHBoxLayout;
    portRow->addWidget(port, 1);
    portRow->addWidget(scan);
    form->addRow("Port:", portRow);
    FillPorts(port);
    QObject::connect(scan, &QPushButton::clicked, dlg, [port] { FillPorts(port); });

    auto* rate = new QComboBox(dlg);
    rate->setObjectName("rate");
    // The combo index, not the table index, is recorded, because userOnly rows are skipped;
    // rate->count() before addItem is the index the new item gets.
    int rateRow = -1;
    for (size_t i = 0; i < kBaudRateRows; ++i) {
        if (BaudRateTable[i].userOnly) continue;
        if (BaudRateTable[i].rate == g_cfg.BAUDRATE) rateRow = rate->count();
        rate->addItem(BaudRateTable[i].label, BaudRateTable[i].rate);
    }
    auto* user = new QCheckBox("User defined: ", dlg);
    auto* userRate = new QLineEdit(dlg);
    userRate->setValidator(new QIntValidator(1, 100000000, userRate));
    // A configured rate missing from the list, or the USRDEFBAUD flag, selects the user-defined
    // field; the list then stays at its first entry.
    if (rateRow < 0 || g_cfg.USRDEFBAUD) {
        user->setChecked(true);
        userRate->setText(QString::number(g_cfg.BAUDRATE));
    } else {
        rate->setCurrentIndex(rateRow);
    }
    auto* rateLine = new QHBoxLayout;
    rateLine->addWidget(rate);
    rateLine->addWidget(user);
    rateLine->addWidget(userRate);
    form->addRow("Baud rate:", rateLine);

    auto* bits = new QComboBox(dlg);
    for (int b = 5; b <= 8; ++b) bits->addItem(QString::number(b), b);
    // Items start at 5 data bits, so BYTESIZE 8 maps to index 3; values outside 5 to 8 show the
    // nearest end.
    bits->setCurrentIndex(std::clamp<int>(g_cfg.BYTESIZE, 5, 8) - 5);
    form->addRow("Data bits:", bits);

    auto* parity = new QComboBox(dlg);
    for (int i = 0; i < 5; ++i) {
        parity->addItem(kParityNames[i], kParityValues[i]);
        if (kParityValues[i] == g_cfg.PARITY) parity->setCurrentIndex(i);
    }
    form->addRow("Parity:", parity);

    auto* stop = new QComboBox(dlg);
    stop->addItems({"1", "1.5", "2"});
    // STOPBITS is used directly as the index: 0 is "1", 1 is "1.5", 2 is "2", and anything larger
    // shows "2".
    stop->setCurrentIndex(std::min<int>(g_cfg.STOPBITS, 2));
    form->addRow("Stop bits:", stop);

    auto* dtrDsr = new QCheckBox("DTR/DSR", dlg);
    auto* rtsCts = new QCheckBox("RTS/CTS", dlg);
    auto* xonXoff = new QCheckBox("XON/XOFF", dlg);
    dtrDsr->setChecked(g_cfg.FLOWCTRL & 0x01);
    rtsCts->setChecked(g_cfg.FLOWCTRL & 0x02);
    xonXoff->setChecked(g_cfg.FLOWCTRL & 0x04);
    // A line set up as a plain output cannot also be a handshake.
    if (g_cfg.FLOWCTRL & 0x08) {
        dtrDsr->setChecked(false);
        dtrDsr->setEnabled(false);
    }
    // Bit 0x10 blocks RTS/CTS the same way bit 0x08 blocks DTR/DSR.
    if (g_cfg.FLOWCTRL & 0x10) {
        rtsCts->setChecked(false);
        rtsCts->setEnabled(false);
    }
    auto* flow = new QHBoxLayout;
    flow->addWidget(dtrDsr);
    flow->addWidget(rtsCts);
    flow->addWidget(xonXoff);
    form->addRow("Flow control:", flow);

    auto* brk = new QPushButton("Send Break", dlg);
    auto* dtr = new QPushButton("DTR Toggle", dlg);
    // Send Break and DTR Toggle act on the line at once, independent of Ok or Cancel.
    QObject::connect(brk, &QPushButton::clicked, dlg, [] { SendBreak(); });
    QObject::connect(dtr, &QPushButton::clicked, dlg, [] { ToggleDtr(); });
    auto* lineButtons = new QHBoxLayout;
    lineButtons->addWidget(brk);
    lineButtons->addWidget(dtr);
    form->addRow(lineButtons);
    auto* autoReconnect = new QCheckBox("Reconnect at once when the device comes back", dlg);
    autoReconnect->setChecked(g_cfg.COMPORT_AUTORECONNECT != 0);
    form->addRow(autoReconnect);
    form->addRow(new QLabel(AltPortLine(), dlg));

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dlg);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dlg, &QDialog::reject);
    // All widget values are read into c before accept, so ComPortConfigure does not depend on the
    // widgets once the dialog has closed.
    QObject::connect(buttons, &QDialogButtonBox::accepted, dlg, [=] {
        ComPortChoice c;
        const std::string entry = port->currentText().trimmed().toStdString();
        // A URL keeps the current COMPORT number beside it; a typed entry that PortOfEntry cannot
        // resolve becomes port 0.
        if (NetSerialIsUrl(entry)) {
            c.url = entry;
            c.port = g_cfg.COMPORT;
        } else {
            c.port = PortOfEntry(entry);
            if (c.port < 0) c.port = 0;
        }
        c.rate = rate->currentData().toInt();
        c.userDefined = user->isChecked();
        c.userRate = userRate->text().toInt();
        c.dataBits = bits->currentData().toInt();
        c.parity = parity->currentData().toInt();
        c.stopBits = stop->currentIndex();
        // c.flow carries only bits 0x01, 0x02 and 0x04 from the three boxes.
        c.flow = (dtrDsr->isChecked() ? 0x01 : 0) | (rtsCts->isChecked() ? 0x02 : 0) |
                 (xonXoff->isChecked() ? 0x04 : 0);
        // The reconnect flag goes straight into g_cfg rather than through ComPortChoice.
        g_cfg.COMPORT_AUTORECONNECT = autoReconnect->isChecked() ? 1 : 0;
        dlg->accept();
        ComPortConfigure(c);
    });
    auto* top = new QVBoxLayout(dlg);
    top->addLayout(form);
    top->addWidget(buttons);
    dlg->show();
}
OXEL_DIALOG("COM Port Configuration...", OpenComPortConfig);

// The control dialog: the line actions of the tool bar, the line levels and
// the connection state, kept current while it is open.
void OpenComPortControl(QWidget* parent) {
    auto* dlg = new QDialog(parent);
    dlg->setAttribute(Qt::WA_DeleteOnClose);
    dlg->setWindowTitle("COM Port Control");
    auto* grid = new QGridLayout(dlg);
    auto* state = new QLabel(dlg);
    auto* lines = new QLabel(dlg);
    grid->addWidget(state, 0, 0, 1, 3);
    grid->addWidget(lines, 1, 0, 1, 3);
    struct Action { const char* text; void (*run)(); };
    // Plain function pointers allow a static table; the lambdas convert only because they capture
    // nothing.
    static const Action kActions[] = {
        {"Disconnect", [] { if (BackendConnected()) CloseConnection(); }},
        {"Reconnect", BackendReconnectCommand},
        {"Next baud rate", [] { CycleBaudRate(); }},
        {"DTR Toggle", [] { ToggleDtr(); }},
        {"RTS Toggle", [] { ToggleRts(); }},
        {"Send Break", [] { SendBreak(); }},
    };
    int i = 0;
    for (const auto& a : kActions) {
        auto* b = new QPushButton(a.text, dlg);
        // Three buttons per row starting at row 2: i = 4 lands in row 3, column 1, below the two
        // status labels and above the configuration button in row 4.
        grid->addWidget(b, 2 + i / 3, i % 3);
        QObject::connect(b, &QPushButton::clicked, dlg, [run = a.run] { run(); });
        ++i;
    }
    auto* config = new QPushButton("COM Port Configuration...", dlg);
    grid->addWidget(config, 4, 0, 1, 3);
    // The configuration dialog gets the control dialog's parent, so it stays open if the control
    // dialog is closed first.
    QObject::connect(config, &QPushButton::clicked, dlg, [dlg] { OpenComPortConfig(dlg->parentWidget()); });
    auto refresh = [state, lines] {
        state->setText(QString::fromStdString(BackendStatusText()) + "    " + AltPortLine());
        lines->setText(QString("DTR %1   RTS %2").arg(DtrOn() ? "on" : "off", RtsOn() ? "on" : "off"));
    };
    // Filled once here so the labels are not blank for the first 500 ms before the timer fires.
    refresh();
    // The timer is a child of dlg, so polling stops when the dialog is closed and deleted.
    auto* timer = new QTimer(dlg);
    QObject::connect(timer, &QTimer::timeout, dlg, refresh);
    timer->start(500);
    dlg->show();
}
OXEL_DIALOG("COM Port Control", OpenComPortControl);

}  // namespace
