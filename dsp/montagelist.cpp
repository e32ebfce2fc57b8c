/*
 * Reads and writes a montage as XML: a Montage element with optional frequency and title
 * attributes, and one empty Channel element per channel. Reading matches element and attribute
 * names without regard to case and accepts short and long spellings of the filter attributes, so
 * files written by saveAsString read back. Writing leaves out several attributes when they hold
 * the values tested in saveAsString. reload reads into a scratch list and copies it over only on
 * success, while the constructor and read append straight into their target; saving goes through
 * QSaveFile, so a failed write leaves any earlier file in place.
 */
#include "montagelist.h"

#include "fileutilities.h"

#include <QFile>
#include <QSaveFile>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <algorithm>
#include <cmath>

namespace {

// Six significant digits in the shorter of fixed or exponent form: 0.123456789 becomes "0.123457",
// 1e-7 becomes "1e-07".
QString num(double v)
{
    return QString::number(v, 'g', 6);
}

// An order as written in a file, kept within what the settings allow (also
// when it does not fit an int); text that is no number leaves the default.
void readFilterOrder(const QString& text, int* order)
{
    bool ok = false;
    const double v = text.trimmed().toDouble(&ok);
    // The clamp is done in double before the cast, so "1e12" becomes MaxFilterOrder instead of
    // overflowing an int; NaN is excluded because clamping it would still yield NaN.
    if (ok && !std::isnan(v))
        *order = int(std::clamp(v, double(MontageChannel::MinFilterOrder), double(MontageChannel::MaxFilterOrder)));
}

MontageChannel readChannel(const QXmlStreamAttributes& attributes)
{
    MontageChannel ch;
    for (const QXmlStreamAttribute& attr : attributes) {
        const QString key = attr.name().toString().toLower();
        const QString value = attr.value().toString();
        if (key == QLatin1String("name"))
            ch.name = value;
        else if (key == QLatin1String("color"))
            ch.color = value;
        else if (key == QLatin1String("g1"))
            ch.g1 = value.toInt();
        else if (key == QLatin1String("g2"))
            ch.g2 = value.toInt();
        else if (key == QLatin1String("ft") || key == QLatin1String("filtertype"))
            ch.filterType = value.toInt();
        else if (key == QLatin1String("lp") || key == QLatin1String("lpf"))
            ch.lp = value.toDouble();
        else if (key == QLatin1String("hp") || key == QLatin1String("hpf"))
            ch.hp = value.toDouble();
        else if (key == QLatin1String("bs") || key == QLatin1String("bsf"))
            ch.bs = value.toDouble();
        else if (key == QLatin1String("bs2") || key == QLatin1String("bsf2"))
            ch.bs2 = value.toDouble();
        else if (key == QLatin1String("lporder"))
            readFilterOrder(value, &ch.lpOrder);
        else if (key == QLatin1String("hporder"))
            readFilterOrder(value, &ch.hpOrder);
        else if (key == QLatin1String("offset"))
            ch.offset = value.toDouble();
        else if (key == QLatin1String("scale"))
            ch.scale = value.toDouble();
        else if (key == QLatin1String("visualscale"))
            ch.visualScale = value.toDouble();
    }
    return ch;
}

} // namespace

// With load set, the file's channels are appended to this object by read; a missing or unreadable
// file leaves an empty list that still keeps the path, so a later save creates the file.
MontageList::MontageList(QString path, bool load, QObject* parent)
    : QObject(parent), m_path(std::move(path))
{
    if (!m_path.isEmpty() && load)
        read(m_path, this);
}

MontageList* MontageList::read(const QString& path, MontageList* into)
{
    QFile file(path);
    // The open is checked before any list is created, so a null into never leaves a new object
    // behind.
    if (!file.open(QIODevice::ReadOnly))
        return nullptr;
    const QString text = QString::fromUtf8(file.readAll());
    MontageList* list = into ? into : new MontageList();

    QXmlStreamReader xml(text);
    while (!xml.atEnd()) {
        // Only start tags matter: text, end tags and comments are skipped, and a Channel is taken
        // wherever it appears. On malformed XML atEnd turns true, so the loop stops and whatever
        // was read so far is kept.
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        const QStringView element = xml.name();
        if (element.compare(QLatin1String("Channel"), Qt::CaseInsensitive) == 0) {
            MontageChannel ch = readChannel(xml.attributes());
            // A channel without a name is dropped.
            if (!ch.name.isEmpty())
                list->m_channels.append(ch);
        } else if (element.compare(QLatin1String("Montage"), Qt::CaseInsensitive) == 0) {
            for (const QXmlStreamAttribute& attr : xml.attributes()) {
                const QString key = attr.name().toString().toLower();
                // A frequency that does not parse becomes 0, which saveAsString then leaves out
                // because it writes only positive frequencies.
                if (key == QLatin1String("frequency"))
                    list->m_frequency = attr.value().toFloat();
                else if (key == QLatin1String("title"))
                    list->m_title = attr.value().toString();
            }
        }
    }
    return list;
}

bool MontageList::reload()
{
    // Title and frequency are seeded from the current values so a file lacking those attributes
    // keeps them, while the channels start empty and are replaced as a whole.
    MontageList fresh;
    fresh.m_title = m_title;
    fresh.m_frequency = m_frequency;
    if (!read(m_path, &fresh))
        return false;
    m_title = fresh.m_title;
    m_frequency = fresh.m_frequency;
    m_channels = fresh.m_channels;
    return true;
}

bool MontageList::save(const QString& path)
{
    if (!path.isEmpty())
        m_path = path;
    return saveAs(m_path);
}

bool MontageList::saveAs(const QString& path) const
{
    if (path.isEmpty())
        return false;
    // QSaveFile writes to a temporary file and replaces path only on commit; cancelWriting after a
    // short write discards the temporary file.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    const QByteArray data = saveAsString().toUtf8();
    if (file.write(data) != data.size()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

QString MontageList::saveAsString() const
{
    QString text;
    QXmlStreamWriter xml(&text);
    xml.setAutoFormatting(true);
    xml.writeStartDocument();
    xml.writeStartElement(QStringLiteral("Montage"));
    // The default -1, and any value up to 0, means unknown and is not written.
    if (m_frequency > 0)
        xml.writeAttribute(QStringLiteral("frequency"), num(m_frequency));
    if (!m_title.isEmpty())
        xml.writeAttribute(QStringLiteral("title"), m_title);
    for (const MontageChannel& ch : m_channels) {
        xml.writeEmptyElement(QStringLiteral("Channel"));
        xml.writeAttribute(QStringLiteral("name"), ch.name);
        // G1 is always written; G2 only when non-negative, so otherwise the reader's default
        // applies.
        xml.writeAttribute(QStringLiteral("G1"), QString::number(ch.g1));
        if (ch.g2 >= 0)
            xml.writeAttribute(QStringLiteral("G2"), QString::number(ch.g2));
        xml.writeAttribute(QStringLiteral("LP"), num(ch.lp));
        xml.writeAttribute(QStringLiteral("HP"), num(ch.hp));
        xml.writeAttribute(QStringLiteral("BS"), num(ch.bs));
        if (!ch.color.isEmpty())
            xml.writeAttribute(QStringLiteral("color"), ch.color);
        if (ch.offset != 0.0)
            xml.writeAttribute(QStringLiteral("offset"), num(ch.offset));
        if (ch.scale != 1.0)
            xml.writeAttribute(QStringLiteral("scale"), num(ch.scale));
        if (ch.visualScale != 1.0)
            xml.writeAttribute(QStringLiteral("visualScale"), num(ch.visualScale));
        // FT, BS2 and the two orders are written only when they differ from 1, 0 and 4; on
        // reading, an absent attribute leaves the MontageChannel default in place.
        if (ch.filterType != 1)
            xml.writeAttribute(QStringLiteral("FT"), QString::number(ch.filterType));
        // The second notch and the orders are part of the channel as much as the rest.
        if (ch.bs2 != 0.0)
            xml.writeAttribute(QStringLiteral("BS2"), num(ch.bs2));
        if (ch.lpOrder != 4)
            xml.writeAttribute(QStringLiteral("LPOrder"), QString::number(ch.lpOrder));
        if (ch.hpOrder != 4)
            xml.writeAttribute(QStringLiteral("HPOrder"), QString::number(ch.hpOrder));
    }
    xml.writeEndElement();
    xml.writeEndDocument();
    return text;
}

void MontageList::addChannel(const MontageChannel& channel)
{
    m_channels.append(channel);
}

void MontageList::removeChannel(int index)
{
    if (index >= 0 && index < m_channels.size())
        m_channels.removeAt(index);
}

// A direction above 0 swaps with the next channel, anything else with the previous one: index 2
// with direction 1 swaps 2 and 3, with 0 or -1 swaps 2 and 1. A move past either end does nothing.
void MontageList::moveChannel(int index, int direction)
{
    const int other = direction > 0 ? index + 1 : index - 1;
    const int count = int(m_channels.size());
    if (index < 0 || index >= count || other < 0 || other >= count)
        return;
    m_channels.swapItemsAt(index, other);
}

// "alpha" becomes "alpha.xml" and "Alpha.XML" is kept as it is; whether the result stays inside
// folder is decided by FileUtilities::resolveInside.
QString MontageList::filePathForName(const QString& folder, const QString& name, QString* error)
{
    QString fileName = name;
    if (!fileName.endsWith(QLatin1String(".xml"), Qt::CaseInsensitive))
        fileName += QLatin1String(".xml");
    return FileUtilities::resolveInside(folder, fileName, error);
}
