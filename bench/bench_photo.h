// The photo benchmarks' picture and their baseline: a camera-like 12 MP JPEG, and curl plus a plain
// QImageReader decode, which shares none of the app's code.
#pragma once

#include <QBuffer>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QRandomGenerator>

#include "bench_proc.h"

namespace benchphoto {

// A 4000 x 3000 photo with fine detail (noise over gradients), so that it compresses like a camera's;
// `tint` shifts the red ramp so that photos of one folder differ.
inline QByteArray bigJpeg(int seed, int tint = 0) {
    QImage img(4000, 3000, QImage::Format_RGB32);
    QRandomGenerator rng(static_cast<quint32>(seed));
    for (int y = 0; y < img.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(img.scanLine(y));
        for (int x = 0; x < img.width(); ++x) {
            const int n = int(rng.bounded(48));
            line[x] = qRgb((x * 200 / 4000 + n + tint) & 0xff, (y * 200 / 3000 + n) & 0xff,
                           ((x + y) / 40 + n) & 0xff);
        }
    }
    QByteArray out;
    QBuffer b(&out);
    b.open(QIODevice::WriteOnly);
    img.save(&b, "JPG", 92);
    return out;
}

struct PlainRun {
    double ms = 0;
    bool ok = false;
};

// curl fetches `url` into `file` (skipped for a hit: the file is there), then QImageReader decodes it.
inline PlainRun plainRun(const QString &url, const QString &file, bool hit) {
    PlainRun r;
    QElapsedTimer t;
    t.start();
    if (!hit) {
        QFile::remove(file);
        const benchproc::Sample s =
            benchproc::spawn_tool({"curl", "-s", "-f", "-o", file.toStdString(), url.toStdString()});
        if (s.rc != 0) return r;
    }
    QImageReader reader(file);
    reader.setAllocationLimit(0);
    const QImage img = reader.read();
    r.ms = double(t.nsecsElapsed()) / 1e6;
    r.ok = !img.isNull();
    return r;
}

}  // namespace benchphoto
