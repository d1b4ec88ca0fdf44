/*
 * Keeps the updater's persistent state in the platform settings store under one fixed organization
 * and application name. Every accessor opens its own QSettings, so the object caches nothing, and
 * a value written by one process is read by the next. The singleton from instance() holds no state
 * of its own. Writes that guard against replay, rollback or repeated installs call sync at once,
 * while setVersion and setLatestIssued leave flushing to QSettings.
 */
#include "settings/preferences.h"

#include <QRandomGenerator>
#include <QSettings>

#include <algorithm>

namespace {
QString organization() { return QStringLiteral("zuruved.com"); }
QString application() { return QStringLiteral("zorode"); }
const char kVersionKey[] = "version";
const char kDefaultVersion[] = "1.0.0";
const char kBlockedKey[] = "blocked";
const char kNotBeforeKey[] = "notBefore";
const char kReportUrlKey[] = "reportUrl";

// A sequence a kiosk has verified; -1 before the first. Flushed at once: a
// replay after a power cut must still be refused.
qint64 readSequence(const QString &key)
{
    // A missing or non-numeric value fails toLongLong and reads as -1.
    bool ok = false;
    const qint64 sequence = QSettings(organization(), application()).value(key).toLongLong(&ok);
    return ok ? sequence : -1;
}

void writeSequence(const QString &key, qint64 sequence)
{
    QSettings settings(organization(), application());
    settings.setValue(key, sequence);
    settings.sync();
}

QString blockEntry(const QString &version, const QString &manifestSha256)
{
    // Each entry is "version hash", with the version before the first space, which is the part
    // hasBlocked matches on.
    return version + QLatin1Char(' ') + manifestSha256;
}
} // namespace

Preferences *Preferences::s_instance = nullptr;

Preferences::Preferences(QObject *parent)
    : QObject(parent)
{
}

Preferences::~Preferences() = default;

Preferences *Preferences::instance()
{
    // Created on first use without a parent; destroyInstance deletes it and clears the pointer, so
    // a later call makes a new one.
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
    // Without a stored value, the installed version reads as "1.0.0".
    return settings.value(QLatin1String(kVersionKey), QVariant(QLatin1String(kDefaultVersion))).toString();
}

void Preferences::setVersion(const QString &version)
{
    QSettings settings(organization(), application());
    settings.setValue(QLatin1String(kVersionKey), QVariant(version));
}

bool Preferences::isBlocked(const QString &version, const QString &manifestSha256)
{
    QSettings settings(organization(), application());
    return settings.value(QLatin1String(kBlockedKey)).toStringList().contains(blockEntry(version, manifestSha256));
}

qint64 Preferences::verifiedSequence()
{
    return readSequence(QStringLiteral("sequence"));
}

void Preferences::setVerifiedSequence(qint64 sequence)
{
    writeSequence(QStringLiteral("sequence"), sequence);
}

QDateTime Preferences::latestIssued()
{
    QSettings settings(organization(), application());
    return QDateTime::fromString(settings.value(QStringLiteral("issued")).toString(), Qt::ISODate);
}

void Preferences::setLatestIssued(const QDateTime &issued)
{
    QSettings settings(organization(), application());
    settings.setValue(QStringLiteral("issued"), issued.toUTC().toString(Qt::ISODate));
}

qint64 Preferences::keysSequence()
{
    return readSequence(QStringLiteral("keysSequence"));
}

void Preferences::setKeysSequence(qint64 sequence)
{
    writeSequence(QStringLiteral("keysSequence"), sequence);
}

QByteArray Preferences::rolloutSeed()
{
    QSettings settings(organization(), application());
    QByteArray seed = QByteArray::fromHex(settings.value(QStringLiteral("rolloutSeed")).toString().toLatin1());
    // A missing seed, or text that does not decode to exactly 16 bytes, is replaced by 16 fresh
    // bytes from the system generator, filled as four 32-bit words. The new seed is stored as hex
    // and synced at once so the kiosk keeps its place.
    if (seed.size() != 16) {
        seed.resize(16);
        QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(seed.data()), 4);
        settings.setValue(QStringLiteral("rolloutSeed"), QString::fromLatin1(seed.toHex()));
        settings.sync();
    }
    return seed;
}

bool Preferences::hasBlocked(const QString &version)
{
    QSettings settings(organization(), application());
    const QStringList blocked = settings.value(QLatin1String(kBlockedKey)).toStringList();
    return std::any_of(blocked.cbegin(), blocked.cend(), [&version](const QString &entry) {
        // Matches any entry for this version, whatever its manifest hash.
        return entry.section(QLatin1Char(' '), 0, 0) == version;
    });
}

void Preferences::block(const QString &version, const QString &manifestSha256)
{
    QSettings settings(organization(), application());
    QStringList blocked = settings.value(QLatin1String(kBlockedKey)).toStringList();
    // An entry already present is not added a second time.
    if (!blocked.contains(blockEntry(version, manifestSha256)))
        blocked << blockEntry(version, manifestSha256);
    settings.setValue(QLatin1String(kBlockedKey), blocked);
    settings.sync();
}

QDateTime Preferences::notBefore()
{
    QSettings settings(organization(), application());
    // Read with milliseconds to match how setNotBefore writes the value; a missing or unparsable
    // value gives an invalid time.
    return QDateTime::fromString(settings.value(QLatin1String(kNotBeforeKey)).toString(), Qt::ISODateWithMs);
}

// Kept as ISO 8601 text: the same in an INI file and in the registry.
void Preferences::setNotBefore(const QDateTime &time)
{
    QSettings settings(organization(), application());
    settings.setValue(QLatin1String(kNotBeforeKey), time.toUTC().toString(Qt::ISODateWithMs));
    settings.sync();
}

QString Preferences::reportUrl()
{
    QSettings settings(organization(), application());
    return settings.value(QLatin1String(kReportUrlKey)).toString();
}

void Preferences::setReportUrl(const QString &url)
{
    QSettings settings(organization(), application());
    // An empty url removes the key, so reportUrl reads empty again instead of a stored empty text.
    if (url.isEmpty())
        settings.remove(QLatin1String(kReportUrlKey));
    else
        settings.setValue(QLatin1String(kReportUrlKey), url);
    settings.sync();
}
