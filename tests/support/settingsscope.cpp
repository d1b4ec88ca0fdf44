/*
 * Each member opens a fresh QSettings on the same organization and application names, so reads and
 * writes go straight to the store and not through Preferences. The constructor and destructor both
 * drop the Preferences instance and then clear the whole store.
 */
#include "support/settingsscope.h"

#include "settings/preferences.h"

#include <QSettings>

SettingsScope::SettingsScope()
{
    // The instance is dropped before the clear, so the next Preferences::instance() starts from
    // the emptied store.
    Preferences::destroyInstance();
    QSettings(QStringLiteral("zuruved.com"), QStringLiteral("zorode")).clear();
}

// Nothing is left for the next suite either: on Windows every suite of a
// run shares one scratch registry.
SettingsScope::~SettingsScope()
{
    Preferences::destroyInstance();
    QSettings(QStringLiteral("zuruved.com"), QStringLiteral("zorode")).clear();
}

QString SettingsScope::storedVersion()
{
    return QSettings(QStringLiteral("zuruved.com"), QStringLiteral("zorode")).value(QStringLiteral("version")).toString();
}

void SettingsScope::setStoredVersion(const QString &version)
{
    QSettings(QStringLiteral("zuruved.com"), QStringLiteral("zorode")).setValue(QStringLiteral("version"), version);
}

void SettingsScope::setValue(const QString &key, const QVariant &value)
{
    QSettings(QStringLiteral("zuruved.com"), QStringLiteral("zorode")).setValue(key, value);
}

QVariant SettingsScope::value(const QString &key)
{
    return QSettings(QStringLiteral("zuruved.com"), QStringLiteral("zorode")).value(key);
}
