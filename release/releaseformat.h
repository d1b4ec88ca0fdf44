#ifndef RELEASEFORMAT_H
#define RELEASEFORMAT_H

#include <QString>
#include <QUrl>

// Where a release's documents lie on the update server, and the rules both
// the updater and updater-publish apply to them.
namespace ReleaseFormat {

// Paths on the update server.
QString versionDocumentPath();     // "/zorode/version.json"
QString manifestPath();            // "/zorode/files.json"
// A document's signature lies at the document's path with this appended.
QString signatureSuffix();         // ".sig"

// http://<host><path>, host as compiled in (optionally host:port).
QUrl documentUrl(const QString &serverHost, const QString &path);

// The probe file is a release's own: its first line contains "test".
bool isProbeText(const QString &firstLine);
// Reads only the first line of the file at path.
bool isProbeFile(const QString &path);

} // namespace ReleaseFormat

#endif // RELEASEFORMAT_H
