/*
 * Keeps a recording's channels as a list of AmplifierChannel pointers that the Montage owns and
 * deletes. The list can come from a given list, from a JSON object or from text with one channel
 * per line. Assignment deep-copies the channels through AmplifierChannel's pointer constructor,
 * while the move constructor takes the source's list and leaves the source empty.
 * setCurrentSampleFreq and the filter-list methods reach through each channel to its filter, and
 * the destructor removes those filters before it deletes the channels.
 */
#include "montage.h"

#include <QJsonArray>

// The pointers are taken over, not copied: the destructor deletes them, so the caller must not
// delete them as well.
Montage::Montage(const QList<AmplifierChannel*>& list)
    : channels(list)
{
}

Montage::Montage(const QJsonObject& json)
{
    fromJson(json);
}

Montage::Montage(const QString& text)
{
    makeNewListFromFile(text);
}

Montage::Montage(Montage&& other) noexcept
    : fileName(std::move(other.fileName)), montageName(std::move(other.montageName)),
      channels(std::move(other.channels)), currentSampleFreq(other.currentSampleFreq)
{
    // The source is emptied so that its destructor finds no channel that this Montage now owns.
    other.fileName.clear();
    other.montageName.clear();
    other.channels.clear();
    other.currentSampleFreq = 0.0f;
}

void Montage::operator=(const Montage& other)
{
    // Without this check, copyChannels would delete the source's own channels before copying them,
    // because both lists are the same.
    if (this == &other)
        return;
    fileName = other.fileName;
    montageName = other.montageName;
    other.copyChannels(channels);
}

void Montage::operator=(const Montage* other)
{
    // A null pointer leaves this Montage unchanged.
    if (other)
        *this = *other;
}

Montage::~Montage()
{
    // The filters are removed while the channels still exist, because removal goes through each
    // channel.
    removeChannelFilterList();
    clearChannel();
}

void Montage::push_back(AmplifierChannel* channel)
{
    channels.append(channel);
}

void Montage::insert(int position, AmplifierChannel* channel)
{
    // Out-of-range positions are clamped: -3 inserts at the front, and any position past the end
    // appends.
    channels.insert(qBound(0, position, size()), channel);
}

AmplifierChannel* Montage::operator[](int i) const
{
    return (i >= 0 && i < size()) ? channels.at(i) : nullptr;
}

void Montage::clearChannel()
{
    qDeleteAll(channels);
    channels.clear();
}

void Montage::removeChannel(int i)
{
    if (i < 0 || i >= size())
        return;
    // The channel is deleted, unlike with erase().
    delete channels.takeAt(i);
}

AmplifierChannel* Montage::erase(int i)
{
    if (i < 0 || i >= size())
        return nullptr;
    // The removed channel is not deleted here. The result is the channel that moved into position
    // i, or null when i was the last position.
    channels.removeAt(i);
    return i < size() ? channels.at(i) : nullptr;
}

void Montage::resize(unsigned int n)
{
    // Shrinking deletes the dropped channels from the end. Growing appends null slots, which only
    // setCurrentSampleFreq and the filter-list methods skip.
    while (static_cast<unsigned>(channels.size()) > n)
        delete channels.takeLast();
    while (static_cast<unsigned>(channels.size()) < n)
        channels.append(nullptr);
}

void Montage::copyChannels(QList<AmplifierChannel*>& out) const
{
    // Whatever out already holds is deleted first, so out must hold only pointers that may be
    // deleted.
    qDeleteAll(out);
    out.clear();
    out.reserve(channels.size());
    for (const AmplifierChannel* c : channels)
        out.append(new AmplifierChannel(c));
}

void Montage::setCurrentSampleFreq(float f)
{
    // The rate is pushed into every channel's filter; null slots are skipped.
    currentSampleFreq = f;
    for (AmplifierChannel* c : channels) {
        if (c)
            c->getFilterRef().sampleFreq = f;
    }
}

QStringList Montage::getChannelNames() const
{
    QStringList names;
    names.reserve(channels.size());
    for (const AmplifierChannel* c : channels)
        names << c->getName();
    return names;
}

int Montage::getIndexByName(const QString& name) const
{
    // With duplicate names, the lowest position wins; -1 means no channel has that name.
    for (int i = 0; i < size(); ++i) {
        if (channels.at(i)->getName() == name)
            return i;
    }
    return -1;
}

QSet<int> Montage::getECGChannel() const
{
    QSet<int> result;
    for (int i = 0; i < size(); ++i) {
        // Positions are reported 1-based: ECG channels at list positions 0 and 2 give {1, 3}.
        if (channels.at(i)->getChannelType() == ChannelType::ECG)
            result.insert(i + 1);
    }
    return result;
}

void Montage::rebuildMontageChannelList()
{
    // Each channel's index is set to its 1-based position, for example after an insert or erase;
    // only indexes that differ are rewritten.
    for (int p = 0; p < size(); ++p) {
        if (channels.at(p)->getIndex() != p + 1)
            channels.at(p)->setIndex(p + 1);
    }
}

void Montage::makeChannelDataList(QList<ChannelData>& out) const
{
    // Only names are set. Entries that already existed keep their color and text, and new entries
    // are default-constructed.
    out.resize(channels.size());
    for (int i = 0; i < size(); ++i)
        out[i].name = channels.at(i)->getName();
}

void Montage::createChannelFilterList()
{
    for (AmplifierChannel* c : channels) {
        if (c)
            c->getFilterRef().createFilters();
    }
}

void Montage::removeChannelFilterList()
{
    for (AmplifierChannel* c : channels) {
        if (c)
            c->getFilterRef().removeFilters();
    }
}

QJsonObject Montage::toJson() const
{
    QJsonArray list;
    for (const AmplifierChannel* c : channels)
        list.append(c->toJson());
    QJsonObject json;
    json.insert("chan_list", list);
    json.insert("file_name", fileName);
    json.insert("name", montageName);
    return json;
}

void Montage::fromJson(const QJsonObject& json)
{
    // Missing keys leave the current values unchanged, and chan_list is appended to the existing
    // channels without clearing them. The name "Fronto" gives the file name "Fronto.xml"; any name
    // that already contains ".xml" is used as the file name unchanged.
    if (json.contains("name")) {
        montageName = json.value("name").toString();
        fileName = montageName.contains(QLatin1String(".xml")) ? montageName : montageName + QLatin1String(".xml");
    }
    if (json.contains("chan_list")) {
        const QJsonArray list = json.value("chan_list").toArray();
        for (const QJsonValue& v : list)
            channels.append(new AmplifierChannel(v.toObject()));
    }
}

void Montage::makeNewListFromFile(const QString& text)
{
    clearChannel();
    // The text is split only at '\n', and empty lines make no channel.
    const QStringList lines = text.split(QLatin1Char('\n'), Qt::KeepEmptyParts);
    for (const QString& line : lines) {
        if (!line.isEmpty())
            channels.append(new AmplifierChannel(line));
    }
}
