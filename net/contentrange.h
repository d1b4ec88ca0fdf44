#ifndef CONTENTRANGE_H
#define CONTENTRANGE_H

#include <QByteArray>
#include <QtGlobal>

// A Content-Range header of a 206 answer: "bytes FIRST-LAST/TOTAL", TOTAL
// possibly "*" (then total is -1).
struct ContentRange
{
    qint64 first = 0;
    qint64 last = 0;
    qint64 total = -1;
};

// False for anything that is not a well-formed, self-consistent byte range.
bool parseContentRange(const QByteArray &value, ContentRange *range);

#endif // CONTENTRANGE_H
