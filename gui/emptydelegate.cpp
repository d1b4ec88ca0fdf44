/*
 * Item delegate whose createEditor returns null, so no editor opens.
 */
#include "gui/emptydelegate.h"

EmptyDelegate::EmptyDelegate(QObject *parent)
    : QItemDelegate(parent)
{
}

QWidget *EmptyDelegate::createEditor(QWidget *, const QStyleOptionViewItem &, const QModelIndex &) const
{
    return nullptr;
}
