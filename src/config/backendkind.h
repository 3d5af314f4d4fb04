// The values of BACKEND, the active connection's kind. Configuration files
// store them as these numbers.
#pragma once

enum : int { BACKEND_NONE = 0, BACKEND_COM = 1, BACKEND_TELNET = 2, BACKEND_MONCMD = 3, BACKEND_PLINK = 4 };
