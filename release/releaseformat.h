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
// The release keys the root vouches for, beside the documents.
QString keysPath();                // "/zorode/keys.json"
// A document's signature lies at the document's path with this appended.
QString signatureSuffix();         // ".sig"

// The server's URL with path appended. server is a URL
// ("https://host[:port]", "http://...") used as it is, or a bare
// host[:port], which means http.
QUrl documentUrl(const QString &server, const QString &path);

// The probe file is a release's own: its first line contains "test".
bool isProbeText(const QString &firstLine);
// Reads only the first line of the file at path.
bool isProbeFile(const QString &path);

} // namespace ReleaseFormat

#endif // RELEASEFORMAT_H
