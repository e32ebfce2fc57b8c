#include "recordlabelsmodel.h"

#include "ovsettings.h"

#include <QMetaEnum>

RecordLabelsModel::RecordLabelsModel(OvSettings* settings, QString settingName, QObject* parent)
    : QObject(parent), m_settings(settings), m_settingName(std::move(settingName)), m_count(LabelCount)
{
    load();
}

RecordLabel RecordLabelsModel::defaultLabel(int position, int count)
{
    const int digit = position == count - 1 ? 0 : position + 1;
    return {Qt::Key_0 + digit, QString()};
}

void RecordLabelsModel::load()
{
    if (!m_settings || m_settingName.isEmpty())
        return;
    m_labels.clear();
    for (int i = 0; i < m_count; ++i)
        m_labels.append(defaultLabel(i, m_count));

    const QString text = m_settings->getValue(m_settingName).toString().trimmed();
    if (text.isEmpty())
        return;
    const QMetaEnum keys = QMetaEnum::fromType<Qt::Key>();
    const QStringList lines = text.split(QLatin1Char('\n'), Qt::KeepEmptyParts);
    for (int i = 0; i < std::min(int(lines.size()), m_count); ++i) {
        const QStringList parts = lines.at(i).trimmed().split(QLatin1Char(';'), Qt::KeepEmptyParts);
        bool known = false;
        const int key = keys.keyToValue(parts.at(0).toLatin1().constData(), &known);
        m_labels[i] = {known ? key : int(Qt::Key_unknown), parts.value(1)};
    }
}
