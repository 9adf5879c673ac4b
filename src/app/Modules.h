#pragma once
// The modules of the module picker: the ten buttons (by their position in the server's
// module switch text), what a button press shows, and the table of data-window factories
// through which each data window registers itself (Modules.cpp).

#include <QHash>
#include <QString>
#include <array>
#include <functional>
#include <optional>

class QWidget;

enum class ModuleButtonState { Hidden, Disabled, Enabled };

struct ModuleDef {
    QString button;      // objectName of the button
    int tag;             // the button's Tag: its index in the table
    QString hint;        // tooltip text
    QString picture;     // skin picture name
    QString window;      // instance name of the data window ("" for none)
    ModuleButtonState defaultState;
};

constexpr int kModuleCount = 10;

// The ten module buttons, top to bottom (digit i of the switch text is entry i - 1).
const std::array<ModuleDef, kModuleCount> &ModuleDefs();

// Button states for a module switch text: digit "0" hides a button, "1" shows it
// disabled, "6" shows it enabled; any other character, and digits past the end of the
// text, leave the button in its default state.
std::array<ModuleButtonState, kModuleCount> ModuleButtonStates(const QString &moduleSwitch);

// What a press of the button with the given Tag does: the main window's new title, the
// colour of the picker's system-button panel (a Windows colour value) and the data window
// to show. notesSearchVisible: the notes window exists and shows its search panel.
// No value for the buttons that show nothing (attachments, photos).
struct ModuleAction {
    QString title;
    int sysPanelColor;
    QString window;
};
std::optional<ModuleAction> ModuleClickAction(int tag, bool notesSearchVisible);

// Data windows register here: instance name -> a function that creates the window,
// owned by owner. A module whose window has no entry shows nothing.
using DataWindowFactory = std::function<QWidget *(QWidget *owner)>;
using DataWindowFactories = QHash<QString, DataWindowFactory>;
DataWindowFactories RegisteredDataWindows();
