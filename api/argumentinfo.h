#pragma once

#include <QString>

// One documented argument or result key of a command.
struct ArgumentInfo
{
    ArgumentInfo(QString name, QString description)
        : name(std::move(name))
        , description(std::move(description))
    {
    }

    QString name;
    QString description;
};
