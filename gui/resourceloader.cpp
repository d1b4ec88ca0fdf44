/*
 * Maps short names to paths in the Qt resource system: icons and pixmaps under :/icons, and
 * translations under :/ts as updater_<code>.qm with zh turned into zh_cn. systemLanguage gives the
 * locale name's first two letters, e.g. zh from zh_CN.
 */
#include "gui/resourceloader.h"

#include <QDir>
#include <QLocale>

namespace {
QString iconPath(const QString &name)
{
    return QStringLiteral(":/icons") + QDir::separator() + name;
}
} // namespace

QIcon loadIcon(const QString &name)
{
    return QIcon(iconPath(name));
}

QPixmap loadPixmap(const QString &name)
{
    return QPixmap(iconPath(name));
}

QString translationFilePath(const QString &language)
{
    const QString code = language == QLatin1String("zh") ? QStringLiteral("zh_cn") : language;
    return QStringLiteral("%1/updater_%2.qm").arg(QStringLiteral(":/ts"), code);
}

QString systemLanguage()
{
    return QLocale::system().name().left(2);
}
