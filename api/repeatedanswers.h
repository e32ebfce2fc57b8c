#pragma once

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QString>

// The compact JSON text of command answers that come back unchanged. Clients
// poll some commands many times a second, and their commands hand out the
// same answer object each time; only "time" differs between the replies. The
// text of such an answer is kept around the place of "time", so a repeated
// answer costs one copy instead of a walk through the object model.
//
// The text is exactly what QJsonDocument writes for the answer with "result"
// and "time" inserted. An answer is known again by being equal to the last
// one of its command (the same shared object compares at once); only short
// answers are kept, so a comparison never costs more than a short text.
//
// Main thread (not thread-safe).
class RepeatedAnswers
{
public:
    // Answers with a longer text are written anew each time.
    static constexpr qsizetype MaxKeptBytes = 4096;

    // The text of `answer` plus "result": ok and "time": time. `source`
    // names where the answer came from (one entry each); null keeps nothing.
    QByteArray text(const void* source, const QJsonObject& answer, bool ok, const QString& time);

private:
    struct Entry
    {
        QJsonObject answer;
        bool ok = false;
        bool seenTwice = false;
        // The text before and after the time's quoted value.
        QByteArray before;
        QByteArray after;
    };

    // Splits an entry's text around "time"; false when it cannot be kept.
    static bool split(Entry& entry);

    QHash<const void*, Entry> m_entries;
};
