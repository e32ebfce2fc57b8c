#pragma once

#include <QMap>
#include <QMetaEnum>
#include <QObject>
#include <QString>
#include <QVariant>

// Run-time record of one Qt property of one object, enriched with the
// attributes its class declares in class-info entries named after the
// property ("HPFMinimum", "LanguageDefault"). Lives on the thread of the
// described object.
class AbstractMetaDescription : public QObject
{
    Q_OBJECT
public:
    explicit AbstractMetaDescription(QObject* parent = nullptr);
    ~AbstractMetaDescription() override;

    virtual QMetaEnum enumerator() const = 0;
    virtual bool isEnumType() const = 0;

    QString name;
    QString typeName;
    int typeId = 0;
    QString displayName;
    QString defaultValue;
    double minimum = 0;
    double maximum = 0;
    double step = 0;
    bool hasMinimum = false;
    bool hasMaximum = false;
    bool hasStep = false;
    bool hasDefault = false;
    bool defaultAllowed = true;
    bool readOnly = false;
    bool editable = false;
    bool visible = false;
    // Holds an account secret or a key: never served or written by the command
    // API and left out of every export (only the settings file keeps it).
    bool secret = false;
    // Readable, but not written from outside (command API, clients).
    bool writeProtected = false;
    QString category;
    QString prefix;
    QString suffix;
    QString icon;
    QString specialType;
    QString pickOption;
    QString pickExtensions;
    bool hasSpecialType = false;
    QMap<QString, QString> visibleBound;
    QMap<QString, QString> attributes;
    int priority = 2147483647;

public slots:
    virtual bool setValue(const QVariant& value) = 0;
    virtual QVariant getValue() = 0;
    virtual void setDefault() = 0;
    virtual void valueChangedSlot() = 0;
    virtual bool setTextValue(QString value) = 0;

signals:
    void valueChanged(QVariant value);
};
