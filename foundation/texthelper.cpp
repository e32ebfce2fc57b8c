/*
 * Implements the TextHelper functions: date stamps for file names, Cyrillic-to-Latin
 * transliteration through a lookup table, splitting and joining of lists, round trips of points,
 * rectangles and key-value maps through delimited text, edit distance, path pieces, clock-style
 * times and trimming. Each function reads only its arguments and returns a new value. The one
 * shared piece is the transliteration table, which is built on first use and only read afterwards.
 */
#include "texthelper.h"

#include <QHash>
#include <QRandomGenerator>

#include <algorithm>
#include <array>
#include <cmath>

namespace TextHelper {

QString DateTimeFileString(QDateTime dateTime, bool withMs)
{
    if (!dateTime.isValid())
        dateTime = QDateTime::currentDateTime();
    // Only dots and a hyphen separate the fields, with no colon or slash, so the text can stand
    // inside a file name.
    return dateTime.toString(withMs ? QStringLiteral("yyyy.MM.dd-hh.mm.ss.zzz")
                                    : QStringLiteral("yyyy.MM.dd-hh.mm.ss"));
}

namespace {

const QHash<QChar, QString>& translitTable()
{
    // A function-local static is initialised once, even when first calls come from several threads
    // at the same time, so later calls only read the finished table.
    static const QHash<QChar, QString> table = [] {
        // Lower-case letters а..я in code-point order, then ё.
        static const char* const lower[] = {
            "a", "b", "v", "g", "d", "e", "zh", "z", "i", "y", "k", "l", "m", "n", "o", "p",
            "r", "s", "t", "u", "f", "h", "ts", "ch", "sh", "sch", "", "y", "", "e", "yu", "ya"};
        QHash<QChar, QString> t;
        // The lower and upper Cyrillic blocks run in parallel, so one list serves both. For
        // example, i = 24 maps U+0448 to "sh" and U+0428 to "Sh"; only the first letter is
        // capitalised. Empty entries stay empty in both cases, so those letters are dropped.
        for (int i = 0; i < 32; ++i) {
            const QString latin = QString::fromLatin1(lower[i]);
            t.insert(QChar(char16_t(0x0430 + i)), latin);
            QString upper = latin;
            if (!upper.isEmpty())
                upper[0] = upper[0].toUpper();
            t.insert(QChar(char16_t(0x0410 + i)), upper);
        }
        // ё and Ё lie outside the runs filled by the loop, so they are added on their own.
        t.insert(QChar(char16_t(0x0451)), QStringLiteral("e"));
        t.insert(QChar(char16_t(0x0401)), QStringLiteral("E"));
        return t;
    }();
    return table;
}

} // namespace

QString translit(QString text)
{
    // No Latin replacement holds a Cyrillic letter, so one left-to-right pass
    // gives the same text as applying the table letter by letter.
    const auto& table = translitTable();
    QString out;
    // This is a lower bound only, because one letter can become up to three.
    out.reserve(text.size());
    for (const QChar c : std::as_const(text)) {
        const auto it = table.constFind(c);
        if (it == table.constEnd())
            out.append(c);
        else
            out.append(*it);
    }
    return out;
}

QString join(const QList<QString>& items, QString separator, QString prefix, QString suffix)
{
    QString out;
    for (qsizetype i = 0; i < items.size(); ++i) {
        if (i > 0)
            out += separator;
        // Prefix and suffix wrap every item, and the separator goes only between items. For
        // example, [a, b] with ", ", "[" and "]" gives "[a], [b]". An empty list gives an empty
        // text.
        out += prefix + items.at(i) + suffix;
    }
    return out;
}

QList<QString> splitAndTrim(QString text, QString separator)
{
    QList<QString> out;
    // The whole text is trimmed first, then each piece, and pieces left empty are dropped. For
    // example, " a ; ;b " split on ";" gives [a, b].
    const QStringList parts = text.trimmed().split(separator, Qt::KeepEmptyParts, Qt::CaseSensitive);
    for (const QString& p : parts) {
        const QString t = p.trimmed();
        if (!t.isEmpty())
            out.append(t);
    }
    return out;
}

QList<QString> multisplit(QList<QString> texts, QList<QString> separators, Qt::SplitBehavior behavior)
{
    // Separators are applied in order, and each one splits every piece left by the one before. For
    // example, "a,b;c" with [",", ";"] gives [a, b, c]. With KeepEmptyParts, empty pieces survive
    // each step.
    for (const QString& sep : std::as_const(separators)) {
        QList<QString> next;
        for (const QString& t : std::as_const(texts))
            next.append(t.split(sep, behavior, Qt::CaseSensitive));
        texts = next;
    }
    return texts;
}

QList<QString> multisplit(QString text, QList<QString> separators, Qt::SplitBehavior behavior)
{
    return multisplit(QList<QString>{text}, separators, behavior);
}

QList<QString> reverse(QList<QString> items)
{
    std::reverse(items.begin(), items.end());
    return items;
}

QString randomString(QList<QString> items)
{
    if (items.isEmpty())
        return QString();
    if (items.size() == 1)
        return items.first();
    // bounded(n) gives an index from 0 to n - 1.
    return items.at(QRandomGenerator::global()->bounded(items.size()));
}

bool stringContainsListItem(QString text, QList<QString> items, Qt::CaseSensitivity cs)
{
    // An empty text never matches, even against an empty item. A non-empty text would contain an
    // empty item.
    if (text.isEmpty())
        return false;
    for (const QString& item : std::as_const(items)) {
        if (text.contains(item, cs))
            return true;
    }
    return false;
}

Qt::SplitBehavior SkipEmptyParts() { return Qt::SkipEmptyParts; }
Qt::SplitBehavior KeepEmptyParts() { return Qt::KeepEmptyParts; }

QMap<QString, QVariant> ParseTextValueMap(QString text, QString itemSeparator, QString keyValueSeparator)
{
    QMap<QString, QVariant> map;
    const QStringList items = text.trimmed().split(itemSeparator, Qt::SkipEmptyParts, Qt::CaseSensitive);
    for (const QString& item : items) {
        // Both splits skip empty parts, so an item counts only with exactly two non-empty sides;
        // "a=" and "a=b=c" are skipped. Only the value is trimmed: "x=1; y = 2" gives key " y "
        // with value "2". A repeated key keeps its last value.
        const QStringList kv = item.split(keyValueSeparator, Qt::SkipEmptyParts, Qt::CaseSensitive);
        if (kv.size() != 2)
            continue;
        map.insert(kv.at(0), kv.at(1).trimmed());
    }
    return map;
}

QString StringifyTextValueMap(QMap<QString, QVariant> map, QString itemSeparator, QString keyValueSeparator)
{
    QString out;
    for (auto it = map.constBegin(); it != map.constEnd(); ++it)
        out += it.key() + keyValueSeparator + it.value().toString() + itemSeparator;
    return out;
}

QString QListPointsToString(const QList<QPoint>& points)
{
    QString out;
    for (const QPoint& p : points)
        out += QString::number(p.x()) + QLatin1Char(',') + QString::number(p.y()) + QLatin1Char(';');
    return out;
}

QList<QPoint> QListPointsFromString(QString text)
{
    QList<QPoint> out;
    // Fewer than three characters cannot hold "x,y". For example, "1,2;bad;3,4;" gives (1,2) and
    // (3,4): "bad" splits into a single part and is skipped. A number that does not parse is read
    // as 0.
    if (text.size() < 3)
        return out;
    const QStringList parts = text.split(QLatin1Char(';'), Qt::SkipEmptyParts);
    for (const QString& part : parts) {
        if (part.size() < 3)
            continue;
        const QStringList xy = part.split(QLatin1Char(','), Qt::SkipEmptyParts);
        if (xy.size() != 2)
            continue;
        out.append(QPoint(xy.at(0).toInt(), xy.at(1).toInt()));
    }
    return out;
}

QString QRectToString(QRect rect)
{
    return QStringLiteral("%1;%2;%3;%4").arg(rect.x()).arg(rect.y()).arg(rect.width()).arg(rect.height());
}

QRect QRectFromString(QString text)
{
    // "0;0;0;0" is the shortest text with four fields. Any shorter text, or one without exactly
    // four fields, gives a null rectangle.
    if (text.size() < 7)
        return QRect();
    const QStringList parts = text.split(QLatin1Char(';'), Qt::SkipEmptyParts);
    if (parts.size() != 4)
        return QRect();
    return QRect(parts.at(0).toInt(), parts.at(1).toInt(), parts.at(2).toInt(), parts.at(3).toInt());
}

QString toJsonString(QJsonObject object, QJsonDocument::JsonFormat format)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(format));
}

QString printLikeTable(QMap<QString, QString> map, QString separator)
{
    if (map.isEmpty())
        return QString();
    qsizetype longest = 0;
    for (auto it = map.constBegin(); it != map.constEnd(); ++it)
        longest = std::max(longest, it.key().size());
    QString out;
    for (auto it = map.constBegin(); it != map.constEnd(); ++it) {
        // Values start at column longest + 2 whatever the key. For example, with keys "a" and
        // "abc" and separator ":", "a" gets 3 spaces and "abc" gets 1, so both values begin at the
        // fifth character.
        const qsizetype pad = std::max<qsizetype>(0, longest + 2 - it.key().size() - separator.size());
        out += it.key() + separator + QString(pad, QLatin1Char(' ')) + it.value() + QStringLiteral("\r\n");
    }
    // This removes the final line break, and also any blanks at the very start or end.
    return out.trimmed();
}

int LevenshteinDistance(QString a, QString b)
{
    // The length of the other text is returned here in full, without the 99-unit cap.
    if (a.isEmpty())
        return int(b.size());
    if (b.isEmpty())
        return int(a.size());
    // Only the first 99 code units take part; two rows of the table suffice.
    constexpr int Limit = 99;
    const int n = int(std::min<qsizetype>(a.size(), Limit));
    const int m = int(std::min<qsizetype>(b.size(), Limit));
    std::array<int, Limit + 1> prev{};
    std::array<int, Limit + 1> cur{};
    for (int j = 0; j <= m; ++j)
        prev[j] = j;
    for (int i = 1; i <= n; ++i) {
        cur[0] = i;
        for (int j = 1; j <= m; ++j) {
            const int cost = a.at(i - 1) == b.at(j - 1) ? 0 : 1;
            // This takes the cheapest of substitution or match, deletion and insertion. For
            // example, "kitten" and "sitting" give 3. Texts that differ only after their 99th code
            // unit give 0.
            cur[j] = std::min(prev[j - 1] + cost, std::min(prev[j], cur[j - 1]) + 1);
        }
        prev = cur;
    }
    return prev[m];
}

namespace {
QString normaliseForDistance(QString s)
{
    // Drops . ! , ? and -, replaces each double space with one, lower-cases and trims. For
    // example, "Hello, World!" and "hello world" end up equal.
    for (const QChar c : {QLatin1Char('.'), QLatin1Char('!'), QLatin1Char(','), QLatin1Char('?'), QLatin1Char('-')})
        s.remove(c);
    s.replace(QStringLiteral("  "), QStringLiteral(" "));
    return s.toLower().trimmed();
}
} // namespace

int LevenshteinDistanceNoMarksAndCases(QString a, QString b)
{
    return LevenshteinDistance(normaliseForDistance(a), normaliseForDistance(b));
}

QString FileName(QString path)
{
    // Whichever separator comes last wins. For example, "C:\dir/a.txt" gives "a.txt". With neither
    // separator found, both indexes are -1 and the whole path is returned.
    const qsizetype cut = std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
    return path.mid(cut + 1);
}

QString FileExtension(QString path)
{
    const QString name = FileName(path);
    // Only the file name is searched, so a dot in a folder name is ignored. "a.tar.gz" gives "gz",
    // and a name without a dot gives a null text.
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? QString() : name.mid(dot + 1);
}

QString TimeToText(double seconds, bool withMs)
{
    if (std::isnan(seconds))
        seconds = 0.0;
    if (seconds < 0.0)
        return QLatin1Char('-') + TimeToText(-seconds, withMs);
    // Beyond this the text is meaningless anyway; the cap keeps the integer
    // conversions below defined.
    constexpr double MaxSeconds = 1e12;
    // The cap also applies to infinity.
    seconds = std::min(seconds, MaxSeconds);
    const qint64 whole = qint64(seconds);
    // A hair of tolerance so that 1.001 s (stored as 1.000999...) gives 001 ms.
    const qint64 ms = std::min<qint64>(999, qint64((seconds - double(whole)) * 1000.0 + 1e-6));
    const qint64 minutes = whole / 60;
    QString text = QStringLiteral("%1:%2")
                       .arg(minutes % 60, 2, 10, QLatin1Char('0'))
                       .arg(whole % 60, 2, 10, QLatin1Char('0'));
    if (withMs)
        text += QStringLiteral(".%1").arg(ms, 3, 10, QLatin1Char('0'));
    // For example, 3725.5 s gives "02:05.500" with 62 minutes, and then the prefix "01:". Hours do
    // not wrap into days and widen beyond two digits.
    if (minutes / 60 >= 1)
        text.prepend(QStringLiteral("%1:").arg(minutes / 60, 2, 10, QLatin1Char('0')));
    return text;
}

QString trim(QString text, QChar c)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    // A text made only of c gives an empty text.
    while (begin < end && text.at(begin) == c)
        ++begin;
    while (end > begin && text.at(end - 1) == c)
        --end;
    return text.mid(begin, end - begin);
}

QString trim(QString text, QString s)
{
    // Without this check, startsWith of an empty text would always be true and the loops would
    // never end.
    if (s.isEmpty())
        return text;
    // Repeated copies are removed: "--a--" trimmed of "-" gives "a".
    while (text.startsWith(s))
        text.remove(0, s.size());
    while (text.endsWith(s))
        text.chop(s.size());
    return text;
}

QString russianAgeSuffix(int years)
{
    // Taking the absolute value in 64 bits keeps the most negative int from overflowing. Examples:
    // 1 and 21 give "год"; 3 gives "года"; 11, 13 and 112 give "лет", because of their last two
    // digits.
    const qint64 a = std::abs(qint64(years));
    const qint64 last = a % 10;
    const qint64 lastTwo = a > 10 ? a % 100 : 0;
    if (last == 1 && lastTwo != 11)
        return QStringLiteral("год");
    if (last >= 2 && last <= 4 && !(lastTwo >= 11 && lastTwo <= 14))
        return QStringLiteral("года");
    return QStringLiteral("лет");
}

bool isLoneSurrogateAt(QStringView text, qsizetype i)
{
    // i must be a valid index. A high half counts as lone at the end of the text or when no low
    // half follows it; a low half counts as lone at the start or when no high half comes before
    // it.
    const QChar c = text.at(i);
    if (c.isHighSurrogate())
        return i + 1 == text.size() || !text.at(i + 1).isLowSurrogate();
    if (c.isLowSurrogate())
        return i == 0 || !text.at(i - 1).isHighSurrogate();
    return false;
}

} // namespace TextHelper

QString boolify(bool value)
{
    return value ? QStringLiteral("1") : QStringLiteral("0");
}
