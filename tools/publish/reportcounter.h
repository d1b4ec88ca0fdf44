#ifndef REPORTCOUNTER_H
#define REPORTCOUNTER_H

#include <QByteArray>
#include <QMap>
#include <QString>

// Counts the updaters' outcome reports in a web server's access log
// (nginx's default "combined" format): the GETs whose query carries event,
// outcome and id, each id once (a try repeated after a lost answer counts
// once), per offered version ("to") and outcome.
class ReportCounter
{
public:
    struct Counts {
        bool ok = false;
        QString reason;
        int reports = 0;           // distinct events counted
        int repeated = 0;          // lines of an id already counted
        QMap<QString, QMap<QString, int>> byVersion;   // version -> outcome -> events
        // Kiosks that rolled back of those that updated to version; -1 when none updated.
        double rolledBackShare(const QString &version) const;
        QString table() const;
    };

    static Counts countFile(const QString &accessLog);
    static Counts count(const QByteArray &log);
};

#endif // REPORTCOUNTER_H
