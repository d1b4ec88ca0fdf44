#ifndef FILERECORD_H
#define FILERECORD_H

#include <QHash>
#include <QJsonObject>
#include <QMetaType>
#include <QString>

// What the manifest's optional "files" object says of one file: its size
// in bytes and its SHA-256 as 64 lowercase hex digits.
struct FileRecord
{
    qint64 size = -1;
    QString sha256;

    bool isValid() const { return size >= 0; }
    bool operator==(const FileRecord &other) const { return size == other.size && sha256 == other.sha256; }
    bool operator!=(const FileRecord &other) const { return !(*this == other); }
    QJsonObject toJson() const;

    // The records by name as the manifest spells them. A manifest without
    // "files" has none (true); one whose "files" is not an object of
    // well-formed records is refused (false, with the reason).
    static bool readAll(const QJsonObject &manifest, QHash<QString, FileRecord> *records, QString *reason = nullptr);
    static bool isSha256Hex(const QString &text);
};
Q_DECLARE_METATYPE(FileRecord)

#endif // FILERECORD_H
