// The serial port list that the COM port and the start-up configuration
// dialogs share: numbered ports and USB adapters by their by-id names, and
// any device path typed into it.
#pragma once

#include <string>

class QComboBox;

// Fills an editable port list and selects the configured port (else the
// first entry).
void FillPorts(QComboBox* box);
// The port number of the chosen or typed entry: "COM3 (...)", NONE and the
// like, or a device path (up to the details after two blanks); -1 when none.
int PortOfEntry(const std::string& entry);
