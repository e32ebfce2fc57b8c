#pragma once

#include <QObject>
#include <QString>
#include <QVariant>

class AbstractMetaDescriptor;

// What the rest of the system holds of a settings object: the change
// announcement and access by name. Lives on the main thread.
class AbstractSettings : public QObject
{
    Q_OBJECT
public:
    explicit AbstractSettings(QObject* parent = nullptr);
    ~AbstractSettings() override;

public slots:
    virtual AbstractMetaDescriptor* metaDescriptor() = 0;
    virtual QVariant getValue(QString name);
    virtual bool setValue(QString name, QVariant value) = 0;

signals:
    void propertyChanged(QString name);
};
