// The application menu's small windows: the new-version window and the download-folder settings window.
#pragma once

#include "settings/QVSetWindowController.h"
#include "updater/QVUpdaterWindowController.h"
