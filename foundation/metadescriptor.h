#pragma once

#include "abstractmetadescriptor.h"

#include <QMetaProperty>

// Describes every writable property of one object except objectName, in
// property order (base class properties first).
class MetaDescriptor : public AbstractMetaDescriptor
{
    Q_OBJECT
    Q_PROPERTY(QMetaProperty* item READ getItem WRITE setItem NOTIFY itemChanged)
public:
    explicit MetaDescriptor(QObject* parent = nullptr);

    QString getClassName() override;
    QMetaProperty* getItem() const;
    void setItem(QMetaProperty* value);

    QObject* object = nullptr;

public slots:
    void set(QObject* object) override;

signals:
    void itemChanged(QMetaProperty* value);

protected:
    void parse(QObject* object);

private:
    QMetaProperty* m_item = nullptr;
};
