#ifndef RESUMERECORD_H
#define RESUMERECORD_H

#include <QList>
#include <QSet>
#include <QString>

class QUrl;

// The sidecar of a file cut short: which of its parts are complete, for
// which address, size and validator (the record's SHA-256, else the
// server's ETag or Last-Modified). Read back only while all of these still
// match; replaced whole or not at all.
class ResumeRecord
{
public:
    // A sidecar lists at most a few thousand part numbers.
    static constexpr qint64 kMaxSidecarSize = 1 << 20;

    // What a sidecar vouches for.
    struct Kept {
        bool ok = false;
        QString reason;          // why nothing is kept
        QList<int> parts;        // in the order recorded, each within the file
    };

    ResumeRecord() = default;
    // Without a path nothing is recorded; without a validator nothing is
    // recorded until one is set.
    ResumeRecord(const QString &path, const QString &validator);

    bool isSet() const { return !m_path.isEmpty(); }
    bool canRecord() const { return isSet() && !m_validator.isEmpty(); }
    QString validator() const { return m_validator; }
    void setValidator(const QString &validator);

    // The parts the sidecar records for these bytes, of the partCount the
    // file has.
    Kept read(const QUrl &url, qint64 fileSize, int partCount) const;
    // Records parts as complete; their bytes must be on the disk already.
    bool write(const QUrl &url, qint64 fileSize, const QSet<int> &parts, QString *reason = nullptr) const;
    void remove() const;

private:
    QString m_path;
    QString m_validator;
};

#endif // RESUMERECORD_H
