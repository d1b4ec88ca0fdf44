#ifndef TESTFILES_H
#define TESTFILES_H

#include <QByteArray>
#include <QString>

// Reproducible content that differs at every offset.
QByteArray patternBytes(qint64 size, quint32 seed = 1);
bool writeFile(const QString &path, const QByteArray &content);
QByteArray readFile(const QString &path);

#endif // TESTFILES_H
