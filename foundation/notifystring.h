#pragma once

#include <QObject>
#include <QString>

// A text with a change signal, emitted on every set (also when unchanged).
class NotifyString : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString Value READ getValue WRITE setValue NOTIFY changedValue)
    Q_CLASSINFO("ValueEditable", "true")

public:
    explicit NotifyString(QString value = QString(), QObject* parent = nullptr);

    QString getValue() const { return m_value; }
    void setValue(QString value);

signals:
    void changedValue(QString value);

private:
    QString m_value;
};
