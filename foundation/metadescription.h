#pragma once

#include "abstractmetadescription.h"
#include "settingconversion.h"

#include <QMetaProperty>

// Description of property `propertyIndex` of `object`, bound once by set().
// The object outlives its descriptions (they are children of its descriptor).
class MetaDescription : public AbstractMetaDescription
{
    Q_OBJECT
public:
    explicit MetaDescription(QObject* parent = nullptr);

    QMetaEnum enumerator() const override;
    bool isEnumType() const override;

    // The current value in the text form the settings files use: "true"/"false",
    // the shortest decimal that reads back to the same float or double, the key
    // name of an enumeration value.
    QString textValue();

    // Shortest text that reads back to the same value; used for every floating
    // value the settings publish.
    static QString numberText(const QVariant& value);
    static QString valueText(const QVariant& value, const QMetaEnum& enumerator);

    static bool parsePointOrSize(QString text, double& first, double& second);

    // Converts a value from outside (SettingConversion) and writes what it
    // gives; a refusal leaves the property as it was. The result says what
    // happened, for an answer or a console line.
    SettingConversion applyValue(const QVariant& given);

    int propertyIndex = -1;
    QObject* object = nullptr;

public slots:
    void set(int metapropertyindex, QObject* object);
    bool setValue(const QVariant& value) override;
    QVariant getValue() override;
    void setDefault() override;
    void valueChangedSlot() override;
    bool setTextValue(QString value) override;

private:
    int clindex(const QString& attribute) const;
    QString clinfo(const QString& attribute) const;
    QString stringForAlias(const QString& attribute) const;
    QMetaProperty metaprop() const;
    bool assignDouble(double& target, QString& text);
    void normaliseDefault(const QString& raw);
    void readConditions(const QString& text);
};
