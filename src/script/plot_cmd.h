// The PLOT script command: plot rules added and removed by a script, the
// points cleared, and the points written to a CSV file.
#pragma once

// Installs PLOT in the runner's command table.
void PlotCmdInit();
