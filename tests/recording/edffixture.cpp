#include "edffixture.h"

#include <QFile>

namespace {

const int kWidths[10] = {16, 80, 8, 8, 8, 8, 8, 80, 8, 32};

QByteArray padded(QByteArray text, int width)
{
    text = text.left(width);
    return text + QByteArray(width - text.size(), ' ');
}

} // namespace

int EdfFixture::recordSize() const
{
    const int width = bdf ? 3 : 2;
    int size = plus ? annotationSamples * width : 0;
    for (int s : samplesPerRecord)
        size += s * width;
    return size;
}

int EdfFixture::fieldOffset(int fieldIndex, int signal) const
{
    int offset = 256;
    for (int f = 0; f < fieldIndex; ++f)
        offset += kWidths[f] * signalCount();
    return offset + kWidths[fieldIndex] * signal;
}

QByteArray EdfFixture::build() const
{
    const int n = signalCount();
    const int width = bdf ? 3 : 2;
    QByteArray h;
    h += bdf ? QByteArray("\xFF" "BIOSEMI", 8) : QByteArray("0       ");
    h += padded(patient, 80);
    h += padded(recording, 80);
    h += padded(startDate, 8);
    h += padded(startTime, 8);
    h += padded(QByteArray::number(headerSize()), 8);
    h += padded(plus ? (bdf ? "BDF+C" : "EDF+C") : "", 44);
    h += padded(QByteArray::number(records), 8);
    h += padded(duration, 8);
    h += padded(QByteArray::number(n), 4);
    const QByteArray annotationLabel = bdf ? "BDF Annotations " : "EDF Annotations ";
    QList<QList<QByteArray>> fields(10);
    for (int s = 0; s < n; ++s) {
        const bool annotation = plus && s == n - 1;
        fields[0] << (annotation ? annotationLabel : padded(labels.at(s).toLatin1(), 16));
        fields[1] << padded("", 80);
        fields[2] << padded(annotation ? "" : "uV", 8);
        fields[3] << padded(annotation ? "-1" : QByteArray::number(physMin, 'g', 8), 8);
        fields[4] << padded(annotation ? "1" : QByteArray::number(physMax, 'g', 8), 8);
        fields[5] << padded(bdf ? "-8388608" : "-32768", 8);
        fields[6] << padded(bdf ? "8388607" : "32767", 8);
        fields[7] << padded("", 80);
        fields[8] << padded(QByteArray::number(annotation ? annotationSamples : samplesPerRecord.at(s)), 8);
        fields[9] << padded("", 32);
    }
    for (const QList<QByteArray>& f : fields)
        for (const QByteArray& b : f)
            h += b;

    QByteArray data;
    for (int r = 0; r < records; ++r) {
        for (int s = 0; s < labels.size(); ++s) {
            for (int i = 0; i < samplesPerRecord.at(s); ++i) {
                const int index = r * samplesPerRecord.at(s) + i;
                const int v = digital ? digital(s, index) : index % 100 - 50;
                data += char(v & 0xFF);
                data += char((v >> 8) & 0xFF);
                if (width == 3)
                    data += char((v >> 16) & 0xFF);
            }
        }
        if (plus) {
            const int step = duration.toInt() > 0 ? duration.toInt() : 1;
            QByteArray tal = "+" + QByteArray::number(r * step);
            if (r == 0 && startOffset != "0")
                tal = "+" + startOffset;
            else if (startOffset != "0")
                tal = "+" + QByteArray::number(r * step) + startOffset.mid(1);
            tal += "\x14\x14";
            tal += '\0';
            if (r < tals.size())
                tal += tals.at(r);
            tal = tal.left(annotationSamples * width);
            data += tal + QByteArray(annotationSamples * width - tal.size(), '\0');
        }
    }
    return h + data;
}

QByteArray tal(const QByteArray& onset, const QByteArray& duration, const QList<QByteArray>& texts)
{
    QByteArray t = onset;
    if (!duration.isEmpty())
        t += '\x15' + duration;
    t += '\x14';
    for (const QByteArray& text : texts)
        t += text + '\x14';
    t += '\0';
    return t;
}

bool writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

QByteArray readBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QStringList channelLabels(int n)
{
    QStringList list;
    for (int i = 0; i < n; ++i)
        list << QStringLiteral("Ch%1").arg(i);
    return list;
}
