/*
 * Holds one recording channel's settings and moves them between three forms: a JSON object (toJson
 * and the QJsonObject constructor), a ';'-separated key=value line (makeTextView and
 * parseStringData) and per-column table text (getTextValue). Filter cutoffs set through setLPF,
 * setHPF and setBSF also grow that filter's sorted list of offered values, so the getCurrentIndex
 * methods can point into the lists that getLPFValues and its kin return. The nested Filters value
 * owns the filter objects that createFilters builds, and copying a channel copies only the
 * numbers, never those objects. A list of group numbers shared by all channels is filled once.
 */
#include "amplifierchannel.h"

#include <QJsonValue>

#include <algorithm>

#include "butterworthfilter.h"
#include "notchfilter.h"

namespace {

// Texts of the ChannelType values 0..7 in enum order; getTextType and setTextChannelType both
// index this table with a bound of 8.
const char* const kTypeTexts[8] = {"EEG", "ECG", "EMG", "EOG", "Resp", "GSR", "PPG", "Temp"};

// A function-local static exists before its first use from any constructor, whatever the order in
// which static objects are made.
QStringList& groupRangeStorage()
{
    static QStringList range;
    return range;
}

// 'g' with 6 significant digits gives 0.5f as "0.5" and 50 as "50", so whole cutoffs show without
// a point.
QStringList formatValues(const QList<float>& values)
{
    QStringList out;
    out.reserve(values.size());
    for (float v : values)
        out << QString::number(v, 'g', 6);
    return out;
}

// The comparison is exact on floats; a value not in the list gives 0, which in the default lists
// is the entry 0.
unsigned indexOf(const QList<float>& values, float value)
{
    const qsizetype i = values.indexOf(value);
    return i < 0 ? 0u : static_cast<unsigned>(i);
}

} // namespace

// Copies the settings and the offered values but not filterObjects, so the new value starts with
// no filter objects.
AmplifierChannel::Filters::Filters(const Filters& other)
    : lpf(other.lpf), hpf(other.hpf), bsf(other.bsf), sampleFreq(other.sampleFreq), lpfValues(other.lpfValues),
      hpfValues(other.hpfValues), bsfValues(other.bsfValues)
{
}

AmplifierChannel::Filters& AmplifierChannel::Filters::operator=(const Filters& other)
{
    if (this == &other)
        return *this;
    // Each filter object has exactly one owning channel: the target drops its own.
    removeFilters();
    // As in the copy constructor, filterObjects stays empty after assignment, and createFilters
    // has to run again to get objects.
    lpf = other.lpf;
    hpf = other.hpf;
    bsf = other.bsf;
    sampleFreq = other.sampleFreq;
    lpfValues = other.lpfValues;
    hpfValues = other.hpfValues;
    bsfValues = other.bsfValues;
    return *this;
}

AmplifierChannel::Filters::~Filters()
{
    removeFilters();
}

void AmplifierChannel::Filters::createFilters()
{
    // Returns at once while any object exists, so changed cutoffs or a changed sampleFreq take
    // effect only after removeFilters. Objects are appended as low-pass, high-pass, then notch,
    // and a cutoff of 0 leaves its filter out: lpf 40, hpf 0 and bsf 50 give two objects.
    if (!filterObjects.isEmpty())
        return;
    if (lpf > 0)
        filterObjects << new ButterworthFilter(AbstractFilter::LowPass, 4, sampleFreq, lpf, lpf, nullptr);
    if (hpf > 0)
        filterObjects << new ButterworthFilter(AbstractFilter::HighPass, 4, sampleFreq, hpf, hpf, nullptr);
    if (bsf > 0)
        filterObjects << new NotchFilter(sampleFreq, bsf, 3.0f, nullptr);
}

void AmplifierChannel::Filters::removeFilters()
{
    // Clearing after the delete lets a later createFilters build anew and keeps the destructor
    // from deleting the same objects twice.
    qDeleteAll(filterObjects);
    filterObjects.clear();
}

AmplifierChannel::AmplifierChannel()
{
    // Every constructor fills the shared group list, so groupRange is ready once any channel
    // exists.
    fillGroupRange();
}

AmplifierChannel::AmplifierChannel(unsigned int index_, float scale_, ChannelType type_)
    : index(static_cast<int>(index_)), type(type_), scale(scale_)
{
    fillGroupRange();
}

AmplifierChannel::AmplifierChannel(const AmplifierChannel* other)
    : AmplifierChannel(*other)
{
}

// filters goes through the Filters copy constructor, so the new channel gets the numbers and lists
// but no filter objects.
AmplifierChannel::AmplifierChannel(const AmplifierChannel& other)
    : index(other.index), name(other.name), type(other.type), scale(other.scale), filters(other.filters),
      groups(other.groups)
{
    fillGroupRange();
}

AmplifierChannel::AmplifierChannel(const QJsonObject& json)
{
    fillGroupRange();
    // Missing keys read as 0: index 0, type EEG, scale 0, groups 0 and cutoffs 0. sampleFreq and
    // the value lists keep their defaults, so a loaded cutoff that is not in its list reports
    // index 0.
    index = json.value("index").toInt();
    name = json.value("name").toString();
    // The number is cast without a range check; getTextType returns an empty text for values
    // outside 0..7.
    type = static_cast<ChannelType>(json.value("type").toInt());
    scale = static_cast<float>(json.value("scale").toDouble());
    groups.group1 = static_cast<unsigned>(json.value("G1").toInt());
    groups.group2 = static_cast<unsigned>(json.value("G2").toInt());
    const QJsonObject f = json.value("filters").toObject();
    filters.lpf = static_cast<float>(f.value("LPF").toDouble());
    filters.hpf = static_cast<float>(f.value("HPF").toDouble());
    filters.bsf = static_cast<float>(f.value("BSF").toDouble());
}

AmplifierChannel::AmplifierChannel(const QString& text)
{
    fillGroupRange();
    parseStringData(text);
}

AmplifierChannel& AmplifierChannel::operator=(const AmplifierChannel& other)
{
    if (this == &other)
        return *this;
    index = other.index;
    name = other.name;
    type = other.type;
    scale = other.scale;
    filters = other.filters;
    groups = other.groups;
    return *this;
}

AmplifierChannel::~AmplifierChannel() = default;

void AmplifierChannel::addFilterValue(QList<float>& values, float value)
{
    // Keeps each list unique and ascending. Adding 45 to {0,20,30,40,50,60,70} gives
    // {0,20,30,40,45,50,60,70}, and getCurrentIndexLPF then returns 4.
    if (values.contains(value))
        return;
    values.append(value);
    std::sort(values.begin(), values.end());
}

void AmplifierChannel::setLPF(float value)
{
    filters.lpf = value;
    addFilterValue(filters.lpfValues, value);
}

void AmplifierChannel::setHPF(float value)
{
    filters.hpf = value;
    addFilterValue(filters.hpfValues, value);
}

void AmplifierChannel::setBSF(float value)
{
    filters.bsf = value;
    addFilterValue(filters.bsfValues, value);
}

unsigned AmplifierChannel::getCurrentIndexLPF() const { return indexOf(filters.lpfValues, filters.lpf); }
unsigned AmplifierChannel::getCurrentIndexHPF() const { return indexOf(filters.hpfValues, filters.hpf); }
unsigned AmplifierChannel::getCurrentIndexBSF() const { return indexOf(filters.bsfValues, filters.bsf); }
QStringList AmplifierChannel::getLPFValues() const { return formatValues(filters.lpfValues); }
QStringList AmplifierChannel::getHPFValues() const { return formatValues(filters.hpfValues); }
QStringList AmplifierChannel::getBSFValues() const { return formatValues(filters.bsfValues); }

void AmplifierChannel::getGroupValue(unsigned int& g1, unsigned int& g2) const
{
    g1 = groups.group1;
    g2 = groups.group2;
}

void AmplifierChannel::setFilterData(const Filters& value)
{
    // Copies only the three cutoffs. This channel's value lists, sampleFreq and filter objects
    // stay as they are, and unlike setLPF this does not extend the lists.
    filters.lpf = value.lpf;
    filters.hpf = value.hpf;
    filters.bsf = value.bsf;
}

QString AmplifierChannel::getTextType() const
{
    const int t = static_cast<int>(type);
    return (t >= 0 && t < 8) ? QString::fromLatin1(kTypeTexts[t]) : QString();
}

void AmplifierChannel::setTextChannelType(const QString& text)
{
    // Starts from EEG, so a text that matches no entry leaves the type EEG; the match is exact and
    // case-sensitive.
    type = ChannelType::EEG;
    for (int t = 0; t < 8; ++t) {
        if (text == QLatin1String(kTypeTexts[t]))
            type = static_cast<ChannelType>(t);
    }
}

QString AmplifierChannel::getTextFilterView() const
{
    // %f writes six decimals, for example "HP:0.500000;LP:40.000000;BS:50.000000;".
    return QString::asprintf("HP:%f;LP:%f;BS:%f;", double(filters.hpf), double(filters.lpf), double(filters.bsf));
}

QString AmplifierChannel::getTextValue(int column) const
{
    // Column order is number, type, name, group 1, group 2, scale, then high-pass before low-pass
    // and notch; any other column gives an empty text.
    switch (column) {
    case 0: return QString::number(index);
    case 1: return getTextType();
    case 2: return name;
    case 3: return QString::number(groups.group1);
    case 4: return QString::number(groups.group2);
    case 5: return QString::number(scale, 'g', 6);
    case 6: return QString::number(filters.hpf, 'g', 6);
    case 7: return QString::number(filters.lpf, 'g', 6);
    case 8: return QString::number(filters.bsf, 'g', 6);
    default: return QString();
    }
}

QByteArray AmplifierChannel::makeTextView() const
{
    // Plain concatenation: the name is user text, and arg() would substitute any %1..%9 it holds.
    const QString text = QStringLiteral("index=") + QString::number(index) + QStringLiteral(";name=") + name
                         + QStringLiteral(";type=") + getTextType() + QStringLiteral(";g1=")
                         + QString::number(groups.group1) + QStringLiteral(";g2=") + QString::number(groups.group2)
                         + QStringLiteral(";scale=") + QString::number(scale, 'g', 6) + QStringLiteral(";LPF=")
                         + QString::number(filters.lpf, 'g', 6) + QStringLiteral(";HPF=")
                         + QString::number(filters.hpf, 'g', 6) + QStringLiteral(";BSO=")
                         + QString::number(filters.bsf, 'g', 6) + QLatin1Char('\n');
    // The keys come out in the positions setCurrentValue reads them: index, name, type, g1, g2,
    // scale, LPF, HPF, then the notch cutoff. The trailing newline ends up in the last value and
    // is removed by the trim there.
    return text.toUtf8();
}

void AmplifierChannel::parseStringData(const QString& text)
{
    // Fields are taken by their position in the line, not by their key, because the text before
    // '=' is never read. A line of fewer than 7 parts changes nothing, and a part without '=' is
    // skipped but still uses up its position.
    const QStringList parts = text.split(QLatin1Char(';'), Qt::KeepEmptyParts);
    if (parts.size() < 7)
        return;
    for (int i = 0; i < parts.size(); ++i) {
        const QStringList pieces = parts.at(i).split(QLatin1Char('='), Qt::KeepEmptyParts);
        if (pieces.size() >= 2)
            setCurrentValue(i, pieces.at(1));
    }
}

void AmplifierChannel::setCurrentValue(int position, const QString& text)
{
    // Numbers are trimmed, but the name (1) and the type (2) take the raw text, so spaces around a
    // name are kept and a type with spaces falls back to EEG. toInt, toUInt and toFloat give 0 for
    // text that is not a number.
    const QString value = text.trimmed();
    switch (position) {
    case 0: index = value.toInt(); break;
    case 1: name = text; break;
    case 2: setTextChannelType(text); break;
    case 3: groups.group1 = value.toUInt(); break;
    case 4: groups.group2 = value.toUInt(); break;
    case 5: scale = value.toFloat(); break;
    case 6: filters.lpf = value.toFloat(); break;
    case 7: filters.hpf = value.toFloat(); break;
    case 8: filters.bsf = value.toFloat(); break;
    default: break;
    }
}

QJsonObject AmplifierChannel::toJson() const
{
    // Writes the same keys that the QJsonObject constructor reads; the value lists and sampleFreq
    // are not stored.
    QJsonObject f;
    f.insert("LPF", double(filters.lpf));
    f.insert("HPF", double(filters.hpf));
    f.insert("BSF", double(filters.bsf));
    QJsonObject json;
    json.insert("index", index);
    json.insert("name", name);
    json.insert("type", static_cast<int>(type));
    json.insert("scale", double(scale));
    json.insert("G1", static_cast<int>(groups.group1));
    json.insert("G2", static_cast<int>(groups.group2));
    json.insert("filters", f);
    return json;
}

void AmplifierChannel::fillGroupRange()
{
    // A function-local static is initialised once, even when first calls happen at the same time,
    // so the list is filled a single time with the 137 texts "0" to "136".
    static const bool filled = [] {
        QStringList& range = groupRangeStorage();
        for (int i = 0; i <= 136; ++i)
            range << QString::number(i);
        return true;
    }();
    (void)filled;
}

QStringList AmplifierChannel::groupRange()
{
    // Returns the shared list by value; the fill call makes it ready even before any channel has
    // been made.
    fillGroupRange();
    return groupRangeStorage();
}
