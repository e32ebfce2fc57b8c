/*
 * Builds command groups, either empty or with a name, a description and child groups.
 */
#include "htwscommandcategory.h"

HTWSCommandCategory::HTWSCommandCategory(QObject* parent)
    : QObject(parent)
{
}

// Children are only stored as given; their QObject parents stay unchanged here.
HTWSCommandCategory::HTWSCommandCategory(QString name, QString description,
                                         QList<HTWSCommandCategory*> children, QObject* parent)
    : QObject(parent)
    , name(std::move(name))
    , description(std::move(description))
    , children(std::move(children))
{
}
