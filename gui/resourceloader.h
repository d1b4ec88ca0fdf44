/*
 * Declares the icon, pixmap and translation path helpers and the system language lookup.
 */
#ifndef RESOURCELOADER_H
#define RESOURCELOADER_H

#include <QIcon>
#include <QPixmap>
#include <QString>

QIcon loadIcon(const QString &name);
QPixmap loadPixmap(const QString &name);
QString translationFilePath(const QString &language);
QString systemLanguage();

#endif // RESOURCELOADER_H
