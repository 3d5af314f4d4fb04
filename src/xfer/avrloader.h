// The AVR boot-loader download: programs and verifies an AVR's flash through
// the optiboot boot loader (STK500 version 1) over the backend, from an
// Intel HEX file. Runs on the script thread; the backend reader fills the
// loader's input ring through the received-data path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Reset pulse before the first command.
enum : unsigned { AVR_RESET_DTR = 1, AVR_RESET_RTS = 2 };

// Prints the boot loader's version ("MAJ.MIN: %d.%d"). 1 on success.
int AvrVersion(unsigned reset, bool delay);
// Downloads (verify false) or verifies the HEX file page by page. 1 when
// every page succeeded, 0 when the file was refused or a page failed.
int AvrDownload(const std::string& path, unsigned reset, bool delay, int pageSize, int verbosity, bool verify);

// The load-address command for a page at byteAddr: the boot loader takes
// word addresses, low byte first.
std::string AvrLoadAddressCmd(uint16_t byteAddr);

// Pages done of the running download or verify, -1 when none runs (the
// status bar).
long AvrPageCount();

// Registers the AVRLOADER script command.
void AvrLoaderInit();

// True while a download owns the line; the received-data path then hands
// every block to AvrLoaderBytes (under its lock: it only copies).
bool AvrLoaderActive();
void AvrLoaderBytes(const char* data, size_t len);
