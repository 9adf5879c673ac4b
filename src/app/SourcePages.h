#pragma once
// Connects the main window to the source pages that open the module picker: the iTunes
// backups page behind the iTunes page button, and the picker opener that the pages and
// the busy window use (OpenModulePicker). Called once after the main window is made.
// User-interface thread only.

class TMainForm;

void InstallSourcePages(TMainForm *mainForm);
