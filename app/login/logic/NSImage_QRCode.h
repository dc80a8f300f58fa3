// QR codes for the login window: `text` (UTF-8) at correction level H, drawn as a square of `size`
// pixels with sharp module edges (each pixel takes the module it falls in) and a two-module white margin.
#pragma once

#include <QImage>
#include <QString>

// A null image when the text cannot be encoded (too long for any version).
QImage qrImageForString(const QString &text, float size);
