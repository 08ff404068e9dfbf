#pragma once

class QCoreApplication;

// Installs the window's own catalogue and Qt's (the buttons of message boxes,
// the edit boxes' context menus) for the language the program's texts use:
// none in the C locale. Called after the application exists, and again
// (replacing the earlier ones) when the language changed.
void InstallTranslations(QCoreApplication& app);
