#ifndef SETTINGSSCOPE_H
#define SETTINGSSCOPE_H

#include <QString>
#include <QVariant>

// The stored version as one test sees it: the tests' own settings store
// (UPDATER_TEST_MAIN points it at a scratch place) is cleared when the scope
// begins and when it ends, and the Preferences instance is let go of, so that
// every test starts at the default version.
class SettingsScope
{
public:
    SettingsScope();
    ~SettingsScope();
    SettingsScope(const SettingsScope &) = delete;
    SettingsScope &operator=(const SettingsScope &) = delete;

    // What the store holds, read past the program's own cache.
    static QString storedVersion();
    static void setStoredVersion(const QString &version);
    // Any other key of the store, as a test prepares it.
    static void setValue(const QString &key, const QVariant &value);
    static QVariant value(const QString &key);
};

#endif // SETTINGSSCOPE_H
