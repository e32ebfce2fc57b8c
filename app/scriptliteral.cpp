#include "scriptliteral.h"

namespace {

constexpr char16_t Hex[] = u"0123456789abcdef";

void appendUnicodeEscape(QString& out, char16_t code)
{
    const QChar escape[6] = {u'\\', u'u', Hex[(code >> 12) & 0xf], Hex[(code >> 8) & 0xf], Hex[(code >> 4) & 0xf],
                             Hex[code & 0xf]};
    out.append(escape, 6);
}

bool needsEscape(char16_t c)
{
    return c < 0x20 || c == u'"' || c == u'\\' || c == 0x7f || c == 0x2028 || c == 0x2029 || (c >= 0xd800 && c <= 0xdfff);
}

} // namespace

QString ScriptLiteral::quote(const QString& text)
{
    const char16_t* data = reinterpret_cast<const char16_t*>(text.constData());
    const qsizetype size = text.size();

    QString out;
    // Replies are mostly plain JSON: one escape in sixteen characters is a
    // generous guess that avoids regrowing for them.
    out.reserve(size + size / 16 + 2);
    out.append(QLatin1Char('"'));

    qsizetype runStart = 0;
    for (qsizetype i = 0; i < size; ++i) {
        const char16_t c = data[i];
        if (!needsEscape(c))
            continue;
        // A surrogate pair is one character and passes unchanged.
        if (c >= 0xd800 && c <= 0xdbff && i + 1 < size && data[i + 1] >= 0xdc00 && data[i + 1] <= 0xdfff) {
            ++i;
            continue;
        }
        out.append(text.constData() + runStart, i - runStart);
        runStart = i + 1;
        switch (c) {
        case u'"':
            out.append(QLatin1String("\\\""));
            break;
        case u'\\':
            out.append(QLatin1String("\\\\"));
            break;
        case u'\n':
            out.append(QLatin1String("\\n"));
            break;
        case u'\r':
            out.append(QLatin1String("\\r"));
            break;
        case u'\t':
            out.append(QLatin1String("\\t"));
            break;
        default:
            appendUnicodeEscape(out, c);
            break;
        }
    }
    out.append(text.constData() + runStart, size - runStart);
    out.append(QLatin1Char('"'));
    return out;
}
