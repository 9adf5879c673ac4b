#pragma once
// Connects the main window's service and menu buttons to their pop-ups, and the menu's
// entries to the about window, the help page, the diagnostics packer and the
// debug-information window. Called once after the main window is made.
// User-interface thread only.

class TMainForm;

void InstallShellMenus(TMainForm *mainForm);
