#pragma once

#include "montagechannel.h"

#include <QList>
#include <QObject>
#include <QString>

// A named, persistable montage: title, the sampling frequency it is meant for and
// its channels, with an XML file form. Used on the thread that owns it.
class MontageList : public QObject
{
    Q_OBJECT
public:
    explicit MontageList(QString path = QString(), bool load = true, QObject* parent = nullptr);

    // Appends the channels of the montage file at path to into (or to a new list
    // without parent, owned by the caller, when into is null) and returns it; null
    // when the file cannot be opened, and then nothing is created or changed.
    static MontageList* read(const QString& path, MontageList* into = nullptr);

    // Replaces the channels by those of the list's file (title and frequency are
    // taken from the file when it has them). False when the file cannot be opened;
    // the list is then left as it was.
    bool reload();
    // An empty path keeps the list's path; otherwise it becomes the list's path.
    bool save(const QString& path = QString());
    // Replaces the file atomically; false when it could not be written. The list's
    // path is not changed.
    bool saveAs(const QString& path) const;
    QString saveAsString() const;

    void addChannel(const MontageChannel& channel);
    void removeChannel(int index);
    void moveChannel(int index, int direction);

    void setChannels(const QList<MontageChannel>& channels) { m_channels = channels; }
    QList<MontageChannel> channels() const { return m_channels; }
    void setTitle(const QString& title) { m_title = title; }
    QString title() const { return m_title; }
    void setFrequency(float frequency) { m_frequency = frequency; }
    float frequency() const { return m_frequency; }
    QString path() const { return m_path; }

    // The file of a montage whose name comes from outside (a command or a setting):
    // "<name>.xml" (the extension added when missing) inside folder, or empty with
    // *error set when the name would lead out of the folder.
    static QString filePathForName(const QString& folder, const QString& name, QString* error = nullptr);

private:
    QString m_path;
    QString m_title;
    float m_frequency = -1.0f;
    QList<MontageChannel> m_channels;
};
