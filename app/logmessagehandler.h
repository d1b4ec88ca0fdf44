#ifndef LOGMESSAGEHANDLER_H
#define LOGMESSAGEHANDLER_H

#include <QDateTime>
#include <QString>
#include <QtGlobal>

// Appends every message of the process to "updatelog.log" beside the
// executable. Installed with qInstallMessageHandler.
void logMessageHandler(QtMsgType type, const QMessageLogContext &context, const QString &message);

// One record without the trailing empty line, as the handler writes it.
QString formatLogRecord(QtMsgType type, const QMessageLogContext &context,
                        const QString &message, const QDateTime &when);

// Where the handler writes; empty when no application object was ever seen.
QString logFilePath();

#endif // LOGMESSAGEHANDLER_H
