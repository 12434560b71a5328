// Update checks. The program announces its update feed and may ask for a
// check; on this platform updates come from the system's package manager, so
// a check only says so. Nothing is ever fetched, downloaded or run.
#pragma once

#include <QString>
#include <functional>

// Records the feed's address (8-bit text).
void updaterSetAppcastUrl(const char* url);

// The address recorded last; empty before the first call.
QString updaterAppcastUrl();

// Starts the updater. Automatic checks are not made here.
void updaterInit();

// True after updaterInit.
bool updaterIsInitialized();

// Tells the user where updates come from: an information box with the
// window that has the focus as parent, or the presenter set for tests.
void updaterCheckWithUi();

// Replaces the information box: the presenter gets the title and the text.
// An empty function restores the box.
void updaterSetPresenter(std::function<void(const QString& title, const QString& text)> presenter);
