#ifndef SYSTEMINFO_H
#define SYSTEMINFO_H

#include <QDir>
#include <QString>

QString windowsVersionName();
// The enumerator name of a Windows version value; empty for other values.
QString windowsVersionNameOf(int windowsVersion);
QString localIpAddress();
QDir applicationSubDir(const QString &name);
bool isSchemaStatement(const QString &sql);
QString fileNameOfPath(const QString &path);
QString md5Hex(const QString &text);

#endif // SYSTEMINFO_H
