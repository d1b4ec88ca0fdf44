#ifndef MESSAGEBOXES_H
#define MESSAGEBOXES_H

#include <QString>

class QWidget;

// An information box with the single default button "知道了".
void showInformationBox(QWidget *parent, const QString &title, const QString &text);
// A warning box with the single standard Yes button and no default button.
void showWarningBox(QWidget *parent, const QString &title, const QString &text);

#endif // MESSAGEBOXES_H
