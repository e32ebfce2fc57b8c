/*
 * Declares Montage, which owns its channels and deletes them itself. Copy construction is deleted,
 * but assignment from an object or a pointer deep-copies the channels. toJson, fromJson and
 * getType are virtual so that subclasses can change the stored form, and protected getData gives
 * them the owned list itself.
 */
#pragma once

#include "amplifierchannel.h"

#include <QColor>
#include <QJsonObject>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

// The channel list of a stored recording: a name and file name, an owned list of
// channels in channel order and the recording's sample frequency.
// Used by one thread at a time (that of the reader or writer that owns it).
class Montage
{
public:
    enum Montage_Type { Montage_Default = 0 };

    // Filled by makeChannelDataList, which sets only name.
    struct ChannelData {
        QString name;
        QColor color;
        QString text;
    };

    Montage() = default;
    explicit Montage(const QList<AmplifierChannel*>& channels);
    explicit Montage(const QJsonObject& json);
    explicit Montage(const QString& text);
    Montage(Montage&& other) noexcept;
    // No copy construction, so that a copy cannot share and later double-delete the owned
    // channels; copies are made only through assignment.
    Montage(const Montage&) = delete;
    // Returns void, so assignments cannot be chained.
    void operator=(const Montage& other);
    void operator=(const Montage* other);
    virtual ~Montage();

    virtual QJsonObject toJson() const;
    virtual void fromJson(const QJsonObject& json);
    virtual int getType() const { return Montage_Default; }

    void push_back(AmplifierChannel* channel);
    void insert(int position, AmplifierChannel* channel);
    // Returns null for an out-of-range index.
    AmplifierChannel* operator[](int i) const;
    int size() const { return static_cast<int>(channels.size()); }
    bool empty() const { return channels.isEmpty(); }
    void clearChannel();
    void removeChannel(int i);
    AmplifierChannel* erase(int i);
    void resize(unsigned int n);
    void copyChannels(QList<AmplifierChannel*>& out) const;

    QString getMontageName() const { return montageName; }
    void setMontageName(const QString& name) { montageName = name; }
    QString getMontageFileName() const { return fileName; }
    float getCurrentSampleFreq() const { return currentSampleFreq; }
    void setCurrentSampleFreq(float f);
    QStringList getChannelNames() const;
    int getIndexByName(const QString& name) const;
    QSet<int> getECGChannel() const;
    void rebuildMontageChannelList();
    void makeChannelDataList(QList<ChannelData>& out) const;

protected:
    // Entries that a subclass puts into this list become owned and are deleted by the destructor.
    QList<AmplifierChannel*>& getData() { return channels; }
    void createChannelFilterList();
    void removeChannelFilterList();
    void makeNewListFromFile(const QString& text);

private:
    QString fileName;
    QString montageName;
    QList<AmplifierChannel*> channels;
    // Stays 0 until setCurrentSampleFreq is called; assignment does not copy it.
    float currentSampleFreq = 0.0f;
};
