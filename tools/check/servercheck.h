#ifndef SERVERCHECK_H
#define SERVERCHECK_H

#include "release/releasekey.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

// An operator's check of a served release, before any kiosk meets it: the
// documents and signatures fetched and judged as the updater does, then
// every listed file fetched through the updater's own transport (HEAD and
// ranged parts, the specified form first), its size and SHA-256 checked
// against the manifest's record. Says, per file, how the updater would get
// it and why, and whether an update would go through.
class ServerCheck
{
public:
    struct Line {
        QString name;
        bool ok = false;
        QString answer;     // what the server answered
        QString updater;    // what the updater would do
        QString why;        // empty when all is well
    };
    struct Result {
        bool ok = false;    // an update from this server would go through
        QList<Line> documents;
        QList<Line> files;
        QString table() const;
    };

    // baseUrl: the update server as the updater is built with it,
    // http(s)://host[:port] or host[:port]. scratchDir: an empty folder the
    // files are fetched into.
    ServerCheck(const QString &baseUrl, const ReleaseKey &key, const QString &scratchDir);

    // Waits for every request in event loops of its own.
    Result run();

private:
    Line fetchDocument(const QString &path, QByteArray *body);
    Line checkFile(const QString &name, qint64 recordedSize, const QString &recordedSha256, const QUrl &url);

    QString m_baseUrl;
    ReleaseKey m_key;
    QString m_scratchDir;
};

#endif // SERVERCHECK_H
