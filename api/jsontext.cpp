#include "jsontext.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace {

constexpr char Base64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// "00".."99": two digits per division.
constexpr std::array<char, 200> DigitPairs = [] {
    std::array<char, 200> pairs{};
    for (int i = 0; i < 100; ++i) {
        pairs[size_t(2 * i)] = char('0' + i / 10);
        pairs[size_t(2 * i + 1)] = char('0' + i % 10);
    }
    return pairs;
}();

// Two Base64 characters for each 12 bits: half the table look-ups of the
// plain form.
const std::array<std::array<char, 2>, 4096>& base64Pairs()
{
    static const std::array<std::array<char, 2>, 4096> pairs = [] {
        std::array<std::array<char, 2>, 4096> table{};
        for (int i = 0; i < 4096; ++i)
            table[size_t(i)] = {Base64Alphabet[i >> 6], Base64Alphabet[i & 63]};
        return table;
    }();
    return pairs;
}

char* writeUnsigned(char* p, std::uint64_t v)
{
    char buffer[24];
    char* const end = buffer + sizeof buffer;
    char* b = end;
    while (v >= 100) {
        const std::uint64_t pair = v % 100;
        v /= 100;
        b -= 2;
        std::memcpy(b, DigitPairs.data() + 2 * pair, 2);
    }
    if (v >= 10) {
        b -= 2;
        std::memcpy(b, DigitPairs.data() + 2 * v, 2);
    } else {
        *--b = char('0' + v);
    }
    std::memcpy(p, b, size_t(end - b));
    return p + (end - b);
}

// whole / 100 as the object model writes that double. Below 10^15 hundredths
// the number has at most 15 significant digits, so its shortest round-trip
// form is exactly those digits: an integral value is written as an integer,
// any other in decimal form without trailing zeros.
char* writeHundredthsOf(char* p, std::int64_t whole)
{
    std::uint64_t magnitude = std::uint64_t(whole);
    if (whole < 0) {
        *p++ = '-';
        magnitude = std::uint64_t(0) - magnitude;
    }
    p = writeUnsigned(p, magnitude / 100);
    const unsigned fraction = unsigned(magnitude % 100);
    if (fraction != 0) {
        *p++ = '.';
        *p++ = char('0' + fraction / 10);
        if (fraction % 10 != 0)
            *p++ = char('0' + fraction % 10);
    }
    return p;
}

// The most one number takes (a value past the fast path, written by the
// object model, is at most "-1.7976931348623157e+308").
constexpr qsizetype MaxNumberChars = 26;

char* writeHundredths(char* p, float value)
{
    if (!std::isfinite(value)) {
        std::memcpy(p, "null", 4);
        return p + 4;
    }
    // The same steps as hundredthsTowardZero: the hundredfold in single
    // precision while that resolves fractions, the exact double product above.
    const float scaled = value * 100.0f;
    if (std::fabs(scaled) < 8388608.0f)
        return writeHundredthsOf(p, std::int64_t(std::int32_t(scaled)));
    const double whole = std::trunc(double(value) * 100.0);
    if (std::fabs(whole) < 1e15)
        return writeHundredthsOf(p, std::int64_t(whole));
    const QByteArray text = JsonText::value(QJsonValue(whole / 100.0 + 0.0));
    std::memcpy(p, text.constData(), size_t(text.size()));
    return p + text.size();
}

// Makes room for `extra` more bytes past size(), growing by half at least so
// that a long run of appends copies the text a bounded number of times.
char* roomFor(QByteArray& out, qsizetype extra)
{
    const qsizetype size = out.size();
    if (out.capacity() < size + extra)
        out.reserve(std::max(size + extra, out.capacity() + out.capacity() / 2));
    out.resize(size + extra);
    return out.data() + size;
}

} // namespace

namespace JsonText {

void appendHundredths(QByteArray& out, float value)
{
    char* const start = roomFor(out, MaxNumberChars);
    char* const end = writeHundredths(start, value);
    out.resize(out.size() - MaxNumberChars + (end - start));
}

qsizetype channelDataSizeHint(const QList<QList<float>>& channels)
{
    qsizetype values = 0;
    for (const QList<float>& channel : channels)
        values += channel.size();
    // Typical samples take 6 to 8 characters with the comma.
    return values * 7 + channels.size() * 3 + 2;
}

void appendChannelData(QByteArray& out, const QList<QList<float>>& channels)
{
    out.append('[');
    for (qsizetype c = 0; c < channels.size(); ++c) {
        const QList<float>& channel = channels.at(c);
        // Written in runs so that the worst case of a run always fits.
        constexpr qsizetype Run = 4096;
        char* p = roomFor(out, 2);
        if (c)
            *p++ = ',';
        *p++ = '[';
        out.resize(p - out.constData());
        for (qsizetype i = 0; i < channel.size(); i += Run) {
            const qsizetype n = std::min(Run, channel.size() - i);
            char* const start = roomFor(out, n * (MaxNumberChars + 1));
            char* q = start;
            const float* v = channel.constData() + i;
            for (qsizetype k = 0; k < n; ++k) {
                if (i + k)
                    *q++ = ',';
                q = writeHundredths(q, v[k]);
            }
            out.resize(out.size() - n * (MaxNumberChars + 1) + (q - start));
        }
        out.append(']');
    }
    out.append(']');
}

void appendBase64String(QByteArray& out, const char* data, qsizetype size)
{
    out.append('"');
    appendBase64Chars(out, data, size);
    out.append('"');
}

void appendBase64Chars(QByteArray& out, const char* data, qsizetype size)
{
    const auto& pairs = base64Pairs();
    char* p = roomFor(out, base64StringSize(size) - 2);
    const auto* in = reinterpret_cast<const unsigned char*>(data);
    const qsizetype whole = size - size % 3;
    for (qsizetype i = 0; i < whole; i += 3) {
        const std::uint32_t bits = (std::uint32_t(in[i]) << 16) | (std::uint32_t(in[i + 1]) << 8) | in[i + 2];
        std::memcpy(p, pairs[bits >> 12].data(), 2);
        std::memcpy(p + 2, pairs[bits & 0xfff].data(), 2);
        p += 4;
    }
    if (size % 3 == 1) {
        const std::uint32_t bits = std::uint32_t(in[whole]) << 16;
        std::memcpy(p, pairs[bits >> 12].data(), 2);
        p[2] = '=';
        p[3] = '=';
    } else if (size % 3 == 2) {
        const std::uint32_t bits = (std::uint32_t(in[whole]) << 16) | (std::uint32_t(in[whole + 1]) << 8);
        std::memcpy(p, pairs[bits >> 12].data(), 2);
        p[2] = Base64Alphabet[(bits >> 6) & 63];
        p[3] = '=';
    }
}

QByteArray value(const QJsonValue& value)
{
    const QByteArray wrapped = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    return wrapped.mid(1, wrapped.size() - 2);
}

QJsonValue parse(const QByteArray& text)
{
    QByteArray wrapped;
    wrapped.reserve(text.size() + 2);
    wrapped.append('[').append(text).append(']');
    return QJsonDocument::fromJson(wrapped).array().at(0);
}

QByteArray text(const ValueWriter& write, qsizetype sizeHint)
{
    QByteArray out;
    out.reserve(sizeHint);
    write(out);
    return out;
}

QByteArray object(const QJsonObject& object, const QList<RawMember>& raw, bool indented)
{
    if (indented) {
        QJsonObject whole = object;
        for (const RawMember& member : raw)
            whole.insert(member.key, parse(text(member.write, member.sizeHint)));
        return QJsonDocument(whole).toJson(QJsonDocument::Indented);
    }
    // The raw keys take their places among the others in the object's own order.
    QJsonObject keys = object;
    qsizetype rawBytes = 0;
    for (const RawMember& member : raw) {
        keys.insert(member.key, QJsonValue());
        rawBytes += member.sizeHint;
    }
    QByteArray out;
    out.reserve(rawBytes + 64 * keys.size() + 2);
    out.append('{');
    for (auto it = keys.constBegin(); it != keys.constEnd(); ++it) {
        if (it != keys.constBegin())
            out.append(',');
        const QString key = it.key();
        out.append(value(QJsonValue(key))).append(':');
        const auto member =
            std::find_if(raw.cbegin(), raw.cend(), [&key](const RawMember& m) { return m.key == key; });
        if (member != raw.cend())
            member->write(out);
        else
            out.append(value(it.value()));
    }
    out.append('}');
    return out;
}

} // namespace JsonText
