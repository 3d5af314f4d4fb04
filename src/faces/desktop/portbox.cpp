/*
 * Fills the shared port combo box and turns a chosen entry back into a port number. Entries come
 * in this order: a network device in use, the numbered ports, then USB adapters by their by-id
 * paths with details after two blanks. PortOfEntry undoes that format by cutting a path at the
 * first two blanks.
 */
#include "faces/desktop/portbox.h"

#include <QComboBox>

#include "backend/comport.h"
#include "config/configrecord.h"
#include "platform/serial.h"

void FillPorts(QComboBox* box) {
    box->setEditable(true);
    box->clear();
    int select = 0;
    // A network port in use is shown first, as typed.
    if (ComUsesUrl()) box->addItem(QString::fromStdString(ComMainDevice()));
    for (const std::string& e : ComPortList()) {
        // count() before addItem is the index the entry is about to get.
        if (ComPortFromEntry(e) == g_cfg.COMPORT && !ComUsesUrl()) select = box->count();
        box->addItem(QString::fromStdString(e));
    }
    for (const SerialUsbAdapter& a : SerialByIdList()) {
        std::string text = a.byId;
        for (const std::string* f : {&a.product, &a.vendorProduct, &a.serial})
            if (!f->empty() && *f != ":") text += "  " + *f;
        box->addItem(QString::fromStdString(text));
    }
    box->setCurrentIndex(select);
}

int PortOfEntry(const std::string& entry) {
    if (entry.empty() || entry[0] != '/') return ComPortFromEntry(entry);
    // Example: "/dev/serial/by-id/usb-X  Product" looks up "/dev/serial/by-id/usb-X"; a typed path
    // without blanks is used whole.
    return ComPortForDevice(entry.substr(0, entry.find("  ")));
}
