// The question before a photo is deleted, the same in the viewer (ZRNewPhotoWidget) and the pager
// (ZRPhotoShowController): the device moves what it deletes from the user's spaces into its recycle bin, and
// the question says so; of the hidden space it says only that the photo is deleted there.
#pragma once

#include "appkit/PlainWidgets.h"

// `name`: the photo's, which the question names.
appkit::ConfirmSheet photoDeleteQuestion(bool hiddenSpace, const QString &name);
