#include "release/versiondocument.h"

#include "release/versioncompare.h"

#include <QStringList>

namespace {

QString versionKey()
{
    return QStringLiteral("version");
}

} // namespace

VersionDocument VersionDocument::fromJson(const QJsonObject &object)
{
    VersionDocument document;
    const QJsonValue value = object.value(versionKey());
    if (value.isString())
        document.version = value.toString();
    return document;
}

QJsonObject VersionDocument::toJson() const
{
    return QJsonObject{{versionKey(), version}};
}

bool VersionDocument::hasUsableVersion() const
{
    return !version.split(QLatin1Char('.'), Qt::SkipEmptyParts).isEmpty();
}

bool VersionDocument::isNewerThan(const QString &installed) const
{
    // Without a component the text compares as zeros, which a text component
    // such as "-1" would still rank below.
    return hasUsableVersion() && compareVersions(version, installed) > 0;
}
