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

QString signatureSuffix()
{
    return QStringLiteral(".sig");
}

QUrl documentUrl(const QString &serverHost, const QString &path)
{
    const QString url = QStringLiteral("http://") + serverHost + path;
    return QUrl::fromEncoded(url.toUtf8(), QUrl::TolerantMode);
}

bool isProbeText(const QString &firstLine)
{
    return firstLine.contains(QLatin1String("test"));
}

bool isProbeFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return false;
    QTextStream stream(&file);
    return !stream.atEnd() && isProbeText(stream.readLine());
}

} // namespace ReleaseFormat
