#pragma once

#include <QString>
#include <QtGlobal>

// A plain record of a program to start automatically.
struct AutorunHelper
{
    qint64 id = 0;
    QString name;
    QString path;
    QString arguments;
};
