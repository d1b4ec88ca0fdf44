#ifndef SERVERHOST_H
#define SERVERHOST_H

#include <QString>

// The update server's host (optionally host:port), fixed at build time.
inline QString defaultServerHost()
{
    return QStringLiteral(UPDATER_SERVER_HOST);
}

#endif // SERVERHOST_H
