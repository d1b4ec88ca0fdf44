#ifndef FILEUTIL_H
#define FILEUTIL_H

#include <QDir>
#include <QFileInfo>
#include <QString>
#include <QStringList>

// Directory tree operations. Symbolic links are never followed by a walk: a
// link is removed or passed over as the link itself.
void deleteFileOrDir(QFileInfo info);
QStringList readLines(QString path);
QStringList collectLines(QString path);
bool deleteDirectory(QString path);
void removeEmptyDirectories(QDir dir);
void collectFilePaths(QDir dir, QStringList &files);
bool writeLines(QString path, QStringList lines);
QString suffixWildcard(QString fileName);

// Directory copy operations.
bool copyFileToDirectory(QString filePath, QString dirPath, bool overwrite);
bool copyDirectory(QDir from, QDir to, bool overwrite);
bool copyDirectoryStructure(QDir from, QDir to);

#endif // FILEUTIL_H
