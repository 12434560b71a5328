// A small availability kit over the source-manager layer: is a source manager
// there, which source is the default, and closing the manager again. The
// scanning dialog asks it once at start-up whether the Scan actions can work.
#pragma once

#include "twain_dsm.h"

// Non-zero when a source manager can be loaded; loaded once, the answer kept.
int TwainKitIsAvailable();

// Opens the source manager when it is not open and asks it for the default
// source. Returns the default source's identity (valid until the next call),
// or null when there is none or the manager cannot be opened; in the latter
// case the message handler, if one is set, is told "Unable to open Source
// Manager (TWAIN_32.DLL)" with the title "TWAIN Error". `owner` is the window
// the manager would attach its dialogs to; null is accepted.
const TW_IDENTITY* TwainKitDefaultSource(void* owner);

// Closes the source manager when it is open. Returns non-zero on success.
int TwainKitCloseManager(void* owner);

// Where the kit's error messages go: (text, title). Null (the default) keeps
// them silent, so a headless start never blocks on a message box.
typedef void (*TwainKitMessageHandler)(const char* text, const char* title);
void TwainKitSetMessageHandler(TwainKitMessageHandler handler);
