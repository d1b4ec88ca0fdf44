/*
 * Names the server paths of a release's documents and builds their URLs from a server setting. It
 * also recognises the probe file by its first line.
 */
#include "release/releaseformat.h"

#include <QFile>
#include <QTextStream>

namespace ReleaseFormat {

QString versionDocumentPath()
{
    return QStringLiteral("/zorode/version.json");
}

QString manifestPath()
{
    return QStringLiteral("/zorode/files.json");
}

QString keysPath()
{
    return QStringLiteral("/zorode/keys.json");
}

QString signatureSuffix()
{
    return QStringLiteral(".sig");
}

QUrl documentUrl(const QString &server, const QString &path)
{
    QString base = server.contains(QLatin1String("://")) ? server : QStringLiteral("http://") + server;
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    return QUrl::fromEncoded((base + path).toUtf8(), QUrl::TolerantMode);
}

bool isProbeText(const QString &firstLine)
{
    // The match is case-sensitive and may fall anywhere in the line, so "latest" also counts.
    return firstLine.contains(QLatin1String("test"));
}

bool isProbeFile(const QString &path)
{
    QFile file(path);
    // A file that cannot be opened, or an empty one, is never the probe file.
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return false;
    QTextStream stream(&file);
    return !stream.atEnd() && isProbeText(stream.readLine());
}

} // namespace ReleaseFormat
