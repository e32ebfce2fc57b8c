#include "repeatedanswers.h"

#include "jsontext.h"

#include <QJsonDocument>

#include <cstring>

namespace {

QByteArray written(QJsonObject answer, bool ok, const QString& time)
{
    answer.insert(QStringLiteral("result"), ok);
    answer.insert(QStringLiteral("time"), time);
    return QJsonDocument(answer).toJson(QJsonDocument::Compact);
}

// Whether QJsonDocument writes this string's characters as they are (ASCII, nothing escaped).
bool writtenAsIs(const QString& text)
{
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u < 0x20 || u >= 0x7f || u == u'"' || u == u'\\')
            return false;
    }
    return true;
}

} // namespace

bool RepeatedAnswers::split(Entry& entry)
{
    QJsonObject withResult = entry.answer;
    withResult.insert(QStringLiteral("result"), entry.ok);
    qsizetype mark = -1;
    const QByteArray text = JsonText::object(
        withResult, {JsonText::RawMember{QStringLiteral("time"), [&mark](QByteArray& out) { mark = out.size(); }}});
    if (mark <= 0)
        return false;
    entry.before = text.first(mark);
    entry.after = text.sliced(mark);
    // Compared once with the object model's own text: what is kept is always its very bytes.
    static const QString probe = QStringLiteral("2000.01.01-00.00.00.000");
    const QByteArray expected = written(entry.answer, entry.ok, probe);
    if (expected != entry.before + '"' + probe.toLatin1() + '"' + entry.after) {
        entry.before.clear();
        entry.after.clear();
        return false;
    }
    return true;
}

QByteArray RepeatedAnswers::text(const void* source, const QJsonObject& answer, bool ok, const QString& time)
{
    if (!source || !writtenAsIs(time))
        return written(answer, ok, time);
    const auto it = m_entries.find(source);
    // The same object as last time compares at once; another one only as far
    // as the kept, short answer goes.
    if (it != m_entries.end() && it->ok == ok && it->answer == answer) {
        // Split only once an answer repeats: most answers never do.
        if (!it->seenTwice) {
            it->seenTwice = true;
            split(*it);
        }
        if (!it->before.isEmpty()) {
            QByteArray out(it->before.size() + time.size() + 2 + it->after.size(), Qt::Uninitialized);
            char* to = out.data();
            std::memcpy(to, it->before.constData(), size_t(it->before.size()));
            to += it->before.size();
            *to++ = '"';
            for (const QChar c : time)
                *to++ = char(c.unicode());
            *to++ = '"';
            std::memcpy(to, it->after.constData(), size_t(it->after.size()));
            return out;
        }
        return written(answer, ok, time);
    }
    QByteArray text = written(answer, ok, time);
    if (text.size() <= MaxKeptBytes) {
        Entry& entry = it != m_entries.end() ? *it : m_entries[source];
        entry = Entry();
        entry.answer = answer;
        entry.ok = ok;
    } else if (it != m_entries.end()) {
        m_entries.erase(it);
    }
    return text;
}
