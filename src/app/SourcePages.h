#pragma once
// Connects the main window to its source pages: the device page (made while the main
// window is built, so its factory goes to the main window's constructor), the iTunes
// backups page behind the iTunes page button, the picker opener that the pages and the
// busy window use (OpenModulePicker), and the busy window's reach into the device page.
// User-interface thread only.

#include "app/MainForm.h"
#include "device/MainPageForm1.h"

// The page factories for the main window's constructor. device: how the device page
// reaches phones (empty: the libimobiledevice binding).
TMainForm::PageFactories SourcePageFactories(TMainPageForm1::DeviceFactory device = {});

// Called once after the main window is made.
void InstallSourcePages(TMainForm *mainForm);
