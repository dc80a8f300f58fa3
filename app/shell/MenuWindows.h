// The application menu's small windows: the new-version window and the download-folder settings window.
#pragma once

#include "updater/QVUpdaterWindowController.h"
#include "views/QVSetWindowController.h"
