#include "metadescriptor.h"

#include "metadescription.h"

#include <QMetaProperty>

MetaDescriptor::MetaDescriptor(QObject* parent)
    : AbstractMetaDescriptor(parent)
{
}

QString MetaDescriptor::getClassName()
{
    return object ? QString::fromLatin1(object->metaObject()->className()) : QString();
}

QMetaProperty* MetaDescriptor::getItem() const
{
    return m_item;
}

void MetaDescriptor::setItem(QMetaProperty* value)
{
    m_item = value;
    emit itemChanged(value);
}

void MetaDescriptor::set(QObject* obj)
{
    parse(obj);
}

void MetaDescriptor::parse(QObject* obj)
{
    object = obj;
    if (!obj)
        return;
    const QMetaObject* meta = obj->metaObject();
    for (int i = 0; i < meta->propertyCount(); ++i) {
        const QMetaProperty prop = meta->property(i);
        if (QString::fromLatin1(prop.name()).compare(QLatin1String("objectName"), Qt::CaseInsensitive) == 0)
            continue;
        if (!prop.isWritable())
            continue;
        auto* description = new MetaDescription(this);
        description->set(i, obj);
        append(description);
    }
}
