#pragma once

#include <QList>
#include <QObject>
#include <QString>

// A named group of commands. Commands may carry one; nothing groups them yet.
// Lives on the main thread.
class HTWSCommandCategory : public QObject
{
    Q_OBJECT
public:
    explicit HTWSCommandCategory(QObject* parent = nullptr);
    HTWSCommandCategory(QString name, QString description, QList<HTWSCommandCategory*> children,
                        QObject* parent = nullptr);

    QString name;
    QString description;
    QList<HTWSCommandCategory*> children;
};
