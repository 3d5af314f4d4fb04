// Config -> Configuration...: "Oxel Configuration (SVN: 1437)..." — choose a
// configuration file of a directory, or set up the serial, telnet or PuTTY
// backend; OK loads the file or applies the backend.
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>
#include <string>

#include "app/oxel.h"
#include "backend/backend.h"
#include "backend/comport.h"
#include "backend/netserial.h"
#include "config/configfile.h"
#include "config/configrecord.h"
#include "faces/desktop/portbox.h"
#include "faces/desktop/qt_ui.h"
#include "platform/ui.h"

namespace {

// Only shown in the window title, formatted into "(SVN: %1)".
constexpr int kBuild = 1437;
// Cap on list entries: with more than 256 matching files, FillFiles shows the first 256 in name
// order and drops the rest.
constexpr int kMaxFiles = 256;
// Preset rates for the editable Rate box. A rate that is not listed can still be typed, and the
// stored BAUDRATE is pre-selected by its text, so an unlisted stored rate appears as typed text.
const int kRates[] = {110, 300, 600, 1200, 2400, 4800, 9600, 14400, 19200, 38400, 57600, 115200, 128000, 230400, 256000, 460800, 921600};

// The current configuration path when it is a directory (a directory named
// at start lands in LAST_CFG_FILE), else the program's config directory.
QString ConfigDirectory() {
    // The current path is tried before LAST_CFG_FILE. The first that is non-empty and names an
    // existing directory wins, so a path naming a .ct file falls through to the next candidate.
    for (const std::string& path : {ConfigCurrentPath(), std::string(g_cfg.LAST_CFG_FILE)}) {
        QFileInfo fi(QString::fromStdString(path));
        if (!path.empty() && fi.isDir()) return fi.absoluteFilePath();
    }
    return QString::fromStdString(InstallDir() + "/config");
}

// Clears the list first, so it can be called again on the same widget.
void FillFiles(QListWidget* list, const QString& dir) {
    list->clear();
    // Only plain files matching *.ct, sorted by name; subdirectories are skipped.
    QStringList names = QDir(dir).entryList({"*.ct"}, QDir::Files, QDir::Name);
    for (int i = 0; i < names.size() && i < kMaxFiles; ++i) {
        QString shown = names[i];
        // Drops the last three characters, the ".ct" suffix, so "board.ct" is shown as "board".
        shown.chop(3);
        auto* item = new QListWidgetItem(shown, list);
        // The full path goes in UserRole. The OK handler reads it back from the current item, so
        // the shown text never has to be turned back into a path.
        item->setData(Qt::UserRole, QDir(dir).filePath(names[i]));
    }
}

// Returns 0 and leaves LAST_CFG_FILE untouched when ConfigLoad fails. Otherwise it records the
// path and refreshes the status and the layout.
int LoadChosen(const QString& path) {
    const std::string p = path.toStdString();
    if (!ConfigLoad(p.c_str())) return 0;
    // Records ConfigCurrentPath() as the loader left it, not the string passed in.
    CFG_SET_STRING(g_cfg.LAST_CFG_FILE, ConfigCurrentPath().c_str());
    ui().StatusRefresh();
    ui().Relayout();
    return 1;
}

// Runs modally and returns false on Cancel. It returns true once OK or Browse has accepted the
// dialog, even if applying the backend afterwards fails.
bool RunConfig(QWidget* parent) {
    QDialog dlg(parent);
    dlg.setWindowTitle(QString("Oxel Configuration (SVN: %1)...").arg(kBuild));
    auto* outer = new QVBoxLayout(&dlg);

    // Choices.
    auto* choice = new QButtonGroup(&dlg);
    auto* serial = new QRadioButton("Serial", &dlg);
    auto* telnet = new QRadioButton("Telnet", &dlg);
    auto* putty = new QRadioButton("PuTTY", &dlg);
    auto* directory = new QRadioButton("Directory", &dlg);
    // The ids are read back by checkedId(): 0 is Directory, 1 Serial, 2 Telnet and 4 PuTTY. Both
    // the OK handler and the code after exec() rely on these numbers.
    choice->addButton(serial, 1);
    choice->addButton(telnet, 2);
    choice->addButton(putty, 4);
    // Directory is never checked at start; picking a list entry or pressing Browse checks it.
    choice->addButton(directory, 0);
    auto* choices = new QHBoxLayout;
    for (QRadioButton* r : {serial, telnet, putty, directory}) choices->addWidget(r);
    choices->addStretch(1);
    outer->addLayout(choices);
    (g_cfg.BACKEND == BACKEND_TELNET ? telnet : g_cfg.BACKEND == BACKEND_PLINK ? putty : serial)->setChecked(true);

    // Files part.
    auto* files = new QGroupBox("Configuration files", &dlg);
    auto* fl = new QVBoxLayout(files);
    // Computed once: the list is filled only here and never refilled, and Browse starts in this
    // directory.
    const QString dir = ConfigDirectory();
    auto* dirLabel = new QLabel(dir, files);
    dirLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    fl->addWidget(dirLabel);
    auto* list = new QListWidget(files);
    FillFiles(list, dir);
    fl->addWidget(list);
    auto* browse = new QPushButton("Browse", files);
    fl->addWidget(browse, 0, Qt::AlignRight);

    // Serial part.
    auto* ser = new QGroupBox("Serial", &dlg);
    auto* sg = new QFormLayout(ser);
    auto* port = new QComboBox(ser);
    port->setObjectName("port");
    port->setToolTip("The serial port, the loop-back and test ports, a device path typed here "
                     "(/dev/ttyUSB0, /dev/serial/by-id/..., a pty), or a network port typed as\n"
                     "rfc2217://host:port or socket://host:port");
    // Captures the combo pointer, so PortScan can repopulate the same box after a rescan.
    auto fillPorts = [port] { FillPorts(port); };
    fillPorts();
    auto* scan = new QPushButton("PortScan", ser);
    auto* portRow = new QHBoxLayout;
    portRow->addWidget(port, 1);
    portRow->addWidget(scan);
    sg->addRow("Port:", portRow);
    auto* rate = new QComboBox(ser);
    rate->setObjectName("rate");
    rate->setEditable(true);
    for (int r : kRates) rate->addItem(QString::number(r));
    rate->setCurrentText(QString::number(g_cfg.BAUDRATE));
    sg->addRow("Rate:", rate);
    auto* bits = new QComboBox(ser);
    bits->addItems({"5", "6", "7", "8"});
    bits->setCurrentText(QString::number(g_cfg.BYTESIZE));
    sg->addRow("Data bits:", bits);
    auto* parity = new QComboBox(ser);
    // The display order differs from the numeric values. The item data is what goes into PARITY,
    // so Odd saves 1 and Even saves 2.
    const struct { const char* name; int value; } parities[] = {{"None", 0}, {"Even", 2}, {"Odd", 1}, {"Mark", 3}, {"Space", 4}};
    for (const auto& p : parities) parity->addItem(p.name, p.value);
    // findData returns -1 for a stored PARITY outside 0..4, which std::max turns into index 0,
    // None.
    parity->setCurrentIndex(std::max(0, parity->findData(static_cast<int>(g_cfg.PARITY))));
    sg->addRow("Parity:", parity);
    auto* stop = new QComboBox(ser);
    stop->addItems({"1", "1.5", "2"});
    // STOPBITS is stored as the combo index: 0 is "1", 1 is "1.5" and 2 is "2". A stored value
    // above 2 shows as "2".
    stop->setCurrentIndex(std::min<int>(g_cfg.STOPBITS, 2));
    sg->addRow("Stop bits:", stop);
    auto* dtrdsr = new QCheckBox("DTR/DSR", ser);
    auto* rtscts = new QCheckBox("RTS/CTS", ser);
    auto* xon = new QCheckBox("XON/XOFF", ser);
    auto* dtrset = new QCheckBox("DTRSET", ser);
    auto* rtsset = new QCheckBox("RTSSET", ser);
    // FLOWCTRL bits: 0x01 DTR/DSR, 0x02 RTS/CTS, 0x04 XON/XOFF, 0x08 DTRSET and 0x10 RTSSET. The
    // same mapping rebuilds the byte after OK, so DTR/DSR plus XON/XOFF saves 0x05.
    dtrdsr->setChecked(g_cfg.FLOWCTRL & 0x01);
    rtscts->setChecked(g_cfg.FLOWCTRL & 0x02);
    xon->setChecked(g_cfg.FLOWCTRL & 0x04);
    dtrset->setChecked(g_cfg.FLOWCTRL & 0x08);
    rtsset->setChecked(g_cfg.FLOWCTRL & 0x10);
    // Disables each box of a pair while the other is checked. The two trailing calls set the
    // starting state, since toggled fires only on later changes.
    auto exclude = [](QCheckBox* a, QCheckBox* b) {
        QObject::connect(a, &QCheckBox::toggled, b, [b](bool on) { b->setEnabled(!on); });
        QObject::connect(b, &QCheckBox::toggled, a, [a](bool on) { a->setEnabled(!on); });
        b->setEnabled(!a->isChecked());
        a->setEnabled(!b->isChecked());
    };
    // DTR/DSR is paired with DTRSET and RTS/CTS with RTSSET, so only one box of each pair can be
    // checked at a time.
    exclude(dtrdsr, dtrset);
    exclude(rtscts, rtsset);
    auto* flow = new QGridLayout;
    flow->addWidget(dtrdsr, 0, 0);
    flow->addWidget(rtscts, 0, 1);
    flow->addWidget(xon, 0, 2);
    flow->addWidget(dtrset, 1, 0);
    flow->addWidget(rtsset, 1, 1);
    sg->addRow("Flow:", flow);
    auto* altOn = new QCheckBox("Enabled", ser);
    // An empty field stands for COMPORTALT 0, which also leaves Enabled unchecked.
    auto* alt = new QLineEdit(g_cfg.COMPORTALT ? QString::number(g_cfg.COMPORTALT) : QString(), ser);
    auto* pass = new QCheckBox("Passthrough", ser);
    altOn->setChecked(g_cfg.COMPORTALT != 0);
    pass->setChecked(g_cfg.COMPORT_PASSTHROUGH != 0);
    // The alternate port text and Passthrough can be edited only while Enabled is checked.
    alt->setEnabled(altOn->isChecked());
    pass->setEnabled(altOn->isChecked());
    QObject::connect(altOn, &QCheckBox::toggled, &dlg, [alt, pass](bool on) {
        alt->setEnabled(on);
        pass->setEnabled(on);
    });
    // Writes COMPORT_PASSTHROUGH as soon as the box is toggled, not on OK, and switches the choice
    // to Serial.
    QObject::connect(pass, &QCheckBox::toggled, &dlg, [serial](bool on) {
        g_cfg.COMPORT_PASSTHROUGH = on ? 1 : 0;
        serial->setChecked(true);
    });
    auto* altRow = new QHBoxLayout;
    altRow->addWidget(altOn);
    altRow->addWidget(alt, 1);
    altRow->addWidget(pass);
    sg->addRow("Alternate port:", altRow);

    // Telnet and PuTTY parts.
    auto* net = new QGroupBox("Telnet / PuTTY", &dlg);
    auto* ng = new QFormLayout(net);
    auto* sysname = new QLineEdit(QString::fromUtf8(g_cfg.BACKENT_TELNET_SYS), net);
    sysname->setMaxLength(64);
    ng->addRow("Sysname:", sysname);
    auto* tport = new QSpinBox(net);
    // The box allows 0, but the OK handler refuses port 0 for Telnet.
    tport->setRange(0, 65535);
    tport->setValue(g_cfg.BACKEND_TELNET_PORT);
    ng->addRow("Port:", tport);
    auto* restart = new QCheckBox("AutoRestart", net);
    restart->setChecked(g_cfg.BACKEND_TELNET_AUTORESTART != 0);
    ng->addRow("", restart);
    auto* plink = new QLineEdit(QString::fromUtf8(g_cfg.BACKENT_PLINK_ARGS), net);
    plink->setMaxLength(64);
    ng->addRow("Plink args:", plink);

    auto* middle = new QHBoxLayout;
    middle->addWidget(files, 1);
    auto* right = new QVBoxLayout;
    right->addWidget(ser);
    right->addWidget(net);
    middle->addLayout(right, 2);
    outer->addLayout(middle);
    auto* bb = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dlg);
    outer->addWidget(bb);

    // Set only by Browse, or by OK with Directory chosen and a list entry current. Whether it is
    // empty after exec() decides if a file is loaded.
    QString chosenFile;
    // A single click only selects Directory; the file is read from the current item when OK is
    // pressed.
    QObject::connect(list, &QListWidget::itemClicked, &dlg, [directory] { directory->setChecked(true); });
    // Checks Directory and clicks OK, so the accepted handler takes the double-clicked item as
    // current and closes the dialog.
    QObject::connect(list, &QListWidget::itemDoubleClicked, &dlg, [&](QListWidgetItem*) {
        directory->setChecked(true);
        bb->button(QDialogButtonBox::Ok)->click();
    });
    // Asks for a rescan and then refills the combo; FillPorts decides what the box lists.
    QObject::connect(scan, &QPushButton::clicked, &dlg, [fillPorts] {
        ComRequestRescan();
        fillPorts();
    });
    // When a file is picked, Browse checks Directory and accepts directly, bypassing the OK
    // checks. Cancelling the file dialog leaves this dialog open.
    QObject::connect(browse, &QPushButton::clicked, &dlg, [&] {
        directory->setChecked(true);
        QString f = QFileDialog::getOpenFileName(&dlg, "Oxel Config Files:", dir, "Oxel Config Files (*.CT *.ct)");
        if (f.isEmpty()) return;
        chosenFile = f;
        dlg.accept();
    });
    QObject::connect(bb, &QDialogButtonBox::rejected, &dlg, &QDialog::reject);
    // Returning without dlg.accept() keeps the dialog open, so the field named in the warning can
    // be corrected.
    QObject::connect(bb, &QDialogButtonBox::accepted, &dlg, [&] {
        const int kind = choice->checkedId();
        // Directory with no current item still accepts; chosenFile stays empty and nothing is
        // loaded.
        if (kind == 0) {
            if (list->currentItem()) chosenFile = list->currentItem()->data(Qt::UserRole).toString();
            dlg.accept();
            return;
        }
        // Serial (id 1) has no check here; its values are applied after exec() as they stand.
        if (kind == 2 && sysname->text().trimmed().isEmpty()) {
            QMessageBox::warning(&dlg, "Telnet Backend", "System name must be specified");
            return;
        }
        if (kind == 2 && tport->value() == 0) {
            QMessageBox::warning(&dlg, "Telnet Backend", "Invalid port number");
            return;
        }
        if (kind == 4 && plink->text().trimmed().isEmpty()) {
            QMessageBox::warning(&dlg, "PuTTY Link Backend", "Plink args must be specified");
            return;
        }
        dlg.accept();
    });
    if (dlg.exec() != QDialog::Accepted) return false;

    // A chosen file or the Directory choice takes priority: none of the serial, telnet or PuTTY
    // fields are stored in that case.
    if (choice->checkedId() == 0 || !chosenFile.isEmpty()) {
        if (!chosenFile.isEmpty()) LoadChosen(chosenFile);
        return true;
    }
    // A change of backend or port closes the old connection with its own settings.
    const int newBackend = choice->checkedId() == 2 ? 2 : choice->checkedId() == 4 ? 4 : 1;
    // A typed network port's URL, else the listed or typed device.
    const std::string typed = port->currentText().trimmed().toStdString();
    const std::string newUrl = NetSerialIsUrl(typed) ? typed : std::string();
    // PortOfEntry is asked only when the text is not a URL; a negative result keeps the stored
    // COMPORT.
    const int typedPort = newUrl.empty() ? PortOfEntry(typed) : -1;
    const int newPort = typedPort >= 0 ? typedPort : static_cast<int>(g_cfg.COMPORT);
    const bool wasUp = BackendConnected();
    // The URL in use now, empty when the current port is not a URL, so switching between a URL and
    // a device counts as a change.
    const std::string oldUrl = ComUsesUrl() ? ComMainDevice() : std::string();
    // Must be computed before g_cfg is overwritten, since it compares against the old values.
    const bool change = newBackend != g_cfg.BACKEND || newPort != g_cfg.COMPORT || newUrl != oldUrl;
    if (wasUp && change) CloseConnection();
    g_cfg.COMPORT = newPort;
    CFG_SET_STRING(g_cfg.COMPORT_URL, newUrl.c_str());
    const int r = rate->currentText().toInt();
    // Non-numeric or zero text gives toInt 0, so the previous BAUDRATE is kept.
    if (r > 0) g_cfg.BAUDRATE = r;
    g_cfg.BYTESIZE = static_cast<uint8_t>(bits->currentText().toInt());
    g_cfg.PARITY = static_cast<uint8_t>(parity->currentData().toInt());
    g_cfg.STOPBITS = static_cast<uint8_t>(stop->currentIndex());
    uint8_t fc = 0;
    if (dtrdsr->isChecked()) fc |= 0x01;
    if (rtscts->isChecked()) fc |= 0x02;
    if (xon->isChecked()) fc |= 0x04;
    if (dtrset->isChecked()) fc |= 0x08;
    if (rtsset->isChecked()) fc |= 0x10;
    g_cfg.FLOWCTRL = fc;
    // DTR_STATE and RTS_STATE mirror the DTRSET and RTSSET boxes, alongside their bits in
    // FLOWCTRL.
    g_cfg.DTR_STATE = dtrset->isChecked() ? 1 : 0;
    g_cfg.RTS_STATE = rtsset->isChecked() ? 1 : 0;
    g_cfg.BACKEND = newBackend;
    // Text that does not parse gives 0, which stores the alternate port as off even with Enabled
    // checked.
    g_cfg.COMPORTALT = altOn->isChecked() ? alt->text().toInt() : 0;
    // Telnet and PuTTY fields are stored only for their own backend; the other backend's fields
    // keep their previous values.
    if (g_cfg.BACKEND == BACKEND_TELNET) {
        CFG_SET_STRING(g_cfg.BACKENT_TELNET_SYS, sysname->text().trimmed().toStdString().c_str());
        g_cfg.BACKEND_TELNET_PORT = static_cast<uint16_t>(tport->value());
        g_cfg.BACKEND_TELNET_AUTORESTART = restart->isChecked() ? 1 : 0;
    } else if (g_cfg.BACKEND == BACKEND_PLINK) {
        CFG_SET_STRING(g_cfg.BACKENT_PLINK_ARGS, plink->text().trimmed().toStdString().c_str());
    }
    ConfigSetSessionOnlyBackend(false);
    // A port that is open takes the new settings; another backend reconnects.
    if (wasUp) {
        // With no change, only the COM backend re-applies its settings to the open port; Telnet or
        // PuTTY counts as success. Nothing is opened when no connection was up before.
        const bool ok = change ? OpenConnection() != 0 : (g_cfg.BACKEND != BACKEND_COM || ApplyCommSettings() != 0);
        // The warning does not undo the stored settings, and RunConfig still returns true.
        if (!ok) QMessageBox::warning(parent, "Oxel Configuration", "Configuration failed!");
    }
    ui().StatusRefresh();
    return true;
}

// Drops RunConfig's bool, so the same dialog is registered both through OXEL_DIALOG and through
// OXEL_MODAL_DIALOG.
void OpenConfig(QWidget* parent) { RunConfig(parent); }

}  // namespace

OXEL_DIALOG("Oxel Configuration", OpenConfig);
OXEL_MODAL_DIALOG("Oxel Configuration", RunConfig);
