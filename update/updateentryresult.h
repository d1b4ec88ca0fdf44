#ifndef UPDATEENTRYRESULT_H
#define UPDATEENTRYRESULT_H

#include <QMetaType>
#include <QString>

// How one entry of the run ended: a deletion planned, or a file staged.
struct UpdateEntryResult
{
    enum Action { Probe, Delete, Update };
    int index = -1;              // position among the run's rows; -1 for the probe
    QString name;                // as the manifest gave it
    Action action = Update;
    bool ok = false;
    QString reason;              // empty on success
    qint64 bytesReceived = 0;    // what its transfers brought in (the first entry of a file carries it)
};
Q_DECLARE_METATYPE(UpdateEntryResult)

#endif // UPDATEENTRYRESULT_H
