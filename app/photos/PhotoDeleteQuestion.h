// The question before a photo is deleted, the same in the viewer (ZRNewPhotoWidget) and the pager
// (ZRPhotoShowController): the device moves what it deletes into its recycle bin, and the question says so.
#pragma once

#include "appkit/PlainWidgets.h"

appkit::ConfirmSheet photoDeleteQuestion();
