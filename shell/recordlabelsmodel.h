#pragma once

#include <QList>
#include <QObject>
#include <QString>

class OvSettings;

// One record label: a keyboard key (a Qt::Key code) and its text.
struct RecordLabel
{
    int key = 0;
    QString text;

    bool operator==(const RecordLabel&) const = default;
};

// The ten record labels, read from a text setting: one "Key_X;text" line per
// label, in position order. Defaults: the keys 1..9 and 0 with empty texts.
// Loaded at construction; later changes of the setting are not followed.
// Main thread.
class RecordLabelsModel : public QObject
{
    Q_OBJECT

public:
    static constexpr int LabelCount = 10;

    // settings: not owned.
    RecordLabelsModel(OvSettings* settings, QString settingName, QObject* parent = nullptr);

    // Rebuilds the labels from the setting; without settings or a setting
    // name nothing changes.
    void load();

    QList<RecordLabel> labels() const { return m_labels; }
    int count() const { return m_count; }

    // The default label of a position: key 1 for the first, 0 for the last,
    // digit i + 1 in between.
    static RecordLabel defaultLabel(int position, int count = LabelCount);

private:
    QList<RecordLabel> m_labels;
    OvSettings* m_settings = nullptr;
    QString m_settingName;
    int m_count = LabelCount;
};
