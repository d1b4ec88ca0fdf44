#ifndef CAPPEDFILE_H
#define CAPPEDFILE_H

#include <QIODevice>
#include <QtGlobal>

class QFile;

// The files the updater keeps beside itself (the log, the outcome history)
// grow by appends for as long as the kiosk runs; each starts afresh once it
// has grown past this size, so that neither fills the disk.
constexpr qint64 kCappedFileMaxSize = 1048576;

// Opens file (its name set) with mode, which should include Append, after
// removing it when it is past maxSize.
bool openCappedFile(QFile *file, QIODevice::OpenMode mode, qint64 maxSize = kCappedFileMaxSize);

#endif // CAPPEDFILE_H
