#include "settings/preferences.h"

#include <QSettings>

namespace {
QString organization() { return QStringLiteral("zuruved.com"); }
QString application() { return QStringLiteral("zorode"); }
const char kVersionKey[] = "version";
const char kDefaultVersion[] = "1.0.0";
} // namespace

Preferences *Preferences::s_instance = nullptr;

Preferences::Preferences(QObject *parent)
    : QObject(parent)
{
}

Preferences::~Preferences() = default;

Preferences *Preferences::instance()
{
    if (!s_instance)
        s_instance = new Preferences(nullptr);
    return s_instance;
}

void Preferences::destroyInstance()
{
    delete s_instance;
    s_instance = nullptr;
}

QString Preferences::getVersion()
{
    QSettings settings(organization(), application());
    return settings.value(QLatin1String(kVersionKey), QVariant(QLatin1String(kDefaultVersion))).toString();
}

void Preferences::setVersion(const QString &version)
{
    QSettings settings(organization(), application());
    settings.setValue(QLatin1String(kVersionKey), QVariant(version));
}
