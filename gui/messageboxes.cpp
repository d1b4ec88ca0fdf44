/*
 * Two modal message boxes that block in exec until dismissed: an information box whose one added
 * button is both default and escape, and a warning box with a standard Yes button.
 */
#include "gui/messageboxes.h"

#include <QMessageBox>
#include <QPushButton>

void showInformationBox(QWidget *parent, const QString &title, const QString &text)
{
    QMessageBox box(QMessageBox::Information, title, text, QMessageBox::NoButton, parent);
    QPushButton *button = box.addButton(QStringLiteral("知道了"), QMessageBox::AcceptRole);
    box.setDefaultButton(button);
    box.setEscapeButton(button);
    box.exec();
}

void showWarningBox(QWidget *parent, const QString &title, const QString &text)
{
    QMessageBox box(QMessageBox::Warning, title, text, QMessageBox::Yes, parent);
    box.exec();
}
