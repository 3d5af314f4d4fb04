// The plot pane: a dock at the console's right that appears with the first
// plotted sample and follows the series live (Qt Charts).
#pragma once

#include <QString>

class QMainWindow;

void AttachPlotPane(QMainWindow* window);
// For the pane's buttons and the test hook: the points a series shows (-1
// when the pane has no such series), pausing, and the two exports (false
// with nothing written on failure); the picture as PNG or SVG.
int PlotPaneShownPoints(QMainWindow* window, const QString& series);
void PlotPaneSetPaused(QMainWindow* window, bool paused);
bool PlotPaneExportCsv(QMainWindow* window, const QString& path, QString* err);
bool PlotPaneExportPng(QMainWindow* window, const QString& path);
bool PlotPaneExportSvg(QMainWindow* window, const QString& path);
// View -> Plot (shows or hides the pane), after the menus are built.
void AddPlotPaneMenu(QMainWindow* window);
// The "Plot Rules" dialog: up to four rules, kept in PLOT_RULE_1 .. _4.
void PlotPaneEditRules(QMainWindow* window);
