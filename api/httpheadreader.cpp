#include "httpheadreader.h"

#include <algorithm>

namespace {

bool allDigits(QByteArrayView text)
{
    return !text.isEmpty() && text.size() <= 18 &&
           std::all_of(text.cbegin(), text.cend(), [](char c) { return c >= '0' && c <= '9'; });
}

char asciiLower(char c)
{
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

// Whether text is word in ASCII letters of either case (word in lower case).
bool isWord(QByteArrayView text, QByteArrayView word)
{
    if (text.size() != word.size())
        return false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (asciiLower(text[i]) != word[i])
            return false;
    }
    return true;
}

// Whether a comma-separated header value lists token (in lower case).
bool hasToken(QByteArrayView headerValue, QByteArrayView token)
{
    qsizetype start = 0;
    while (start <= headerValue.size()) {
        qsizetype comma = headerValue.indexOf(',', start);
        if (comma < 0)
            comma = headerValue.size();
        if (isWord(headerValue.sliced(start, comma - start).trimmed(), token))
            return true;
        start = comma + 1;
    }
    return false;
}

// The header's own bytes, valid while the header is: the filter reads them
// during its call and keeps none.
QByteArray borrowed(QByteArrayView view)
{
    return QByteArray::fromRawData(view.data(), view.size());
}

// A field's value, borrowed; a second occurrence is noted (the last one is kept).
void setOnce(QByteArray& field, QByteArrayView value, bool* repeated)
{
    if (!field.isNull())
        *repeated = true;
    field = QByteArray::fromRawData(value.data() ? value.data() : "", value.size());
}

} // namespace

bool HttpHeadReader::read(QByteArrayView header, qint64 maxBodyBytes, Fields* fields, Framing* framing,
                          HttpReply* refusal)
{
    // Read in place, line by line ("\n" ends a line; each field is trimmed of
    // the "\r" and blanks around it): a request's header costs no copies.
    qsizetype lineEnd = header.indexOf('\n');
    if (lineEnd < 0)
        lineEnd = header.size();
    // The request line's first three words, split at single spaces.
    const QByteArrayView requestLine = header.first(lineEnd).trimmed();
    QByteArrayView words[3];
    for (qsizetype w = 0, start = 0; w < 3 && start <= requestLine.size(); ++w) {
        qsizetype space = requestLine.indexOf(' ', start);
        if (space < 0)
            space = requestLine.size();
        words[w] = requestLine.sliced(start, space - start);
        start = space + 1;
    }
    const QByteArrayView method = words[0];
    const QByteArrayView version = words[2];

    Fields& head = *fields;
    head = Fields();
    head.target = borrowed(words[1]);
    QByteArrayView contentLength;
    bool hasContentLength = false;
    QByteArray connection;
    int transferEncodings = 0;
    bool chunked = false;
    bool upgrade = false;
    for (qsizetype start = lineEnd + 1; start <= header.size();) {
        qsizetype next = header.indexOf('\n', start);
        if (next < 0)
            next = header.size();
        const QByteArrayView line = header.sliced(start, next - start);
        start = next + 1;
        // A folded line continues the previous field: parsers disagree on
        // what it means (RFC 9112 section 5.2 lets a server refuse it).
        if (line.startsWith(' ') || line.startsWith('\t')) {
            *refusal = HttpReply::refusal(400, QStringLiteral("Folded header lines are not accepted"));
            return false;
        }
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0)
            continue;
        const QByteArrayView name = line.first(colon).trimmed();
        const QByteArrayView value = line.sliced(colon + 1).trimmed();
        if (isWord(name, "content-length")) {
            if (!allDigits(value) || (hasContentLength && contentLength != value)) {
                *refusal = HttpReply::refusal(400, QStringLiteral("Invalid Content-Length"));
                return false;
            }
            contentLength = value;
            hasContentLength = true;
        } else if (isWord(name, "transfer-encoding")) {
            ++transferEncodings;
            chunked = isWord(value, "chunked");
            // Anything else, "gzip, chunked" or "xchunked" included, is a
            // framing Qt's parser may read differently from this guard.
            if (!chunked || transferEncodings > 1) {
                *refusal = HttpReply::refusal(400, QStringLiteral("Unsupported Transfer-Encoding"));
                return false;
            }
        } else if (isWord(name, "upgrade")) {
            upgrade = true;
        } else if (isWord(name, "connection")) {
            connection += ',';
            connection += value;
        } else if (isWord(name, "host")) {
            setOnce(head.host, value, &head.repeated);
        } else if (isWord(name, "origin")) {
            setOnce(head.origin, value, &head.repeated);
        } else if (isWord(name, "authorization")) {
            setOnce(head.authorization, value, &head.repeated);
        } else if (isWord(name, "sec-fetch-site")) {
            setOnce(head.fetchSite, value, &head.repeated);
        } else if (isWord(name, "referer")) {
            setOnce(head.referer, value, &head.repeated);
        }
    }
    if (isWord(method, "connect") || (upgrade && hasToken(connection, "upgrade"))) {
        *refusal = HttpReply::refusal(400, QStringLiteral("WebSocket connections use the WebSocket port"));
        return false;
    }
    if (chunked) {
        framing->bodyExpected = -1;
    } else {
        framing->bodyExpected = hasContentLength ? contentLength.toLongLong() : 0;
        if (framing->bodyExpected > maxBodyBytes) {
            *refusal = HttpReply::refusal(413, QStringLiteral("Request body too large"));
            return false;
        }
    }
    if (isWord(version, "http/1.0"))
        framing->closeAfterReply = !hasToken(connection, "keep-alive");
    else
        framing->closeAfterReply = hasToken(connection, "close");
    return true;
}

qsizetype HttpHeadReader::findEnd(const QByteArray& header, qsizetype from)
{
    // A plain scan: a header is short, and a general search's set-up costs more.
    const char* data = header.constData();
    for (qsizetype i = from; i + 3 < header.size(); ++i) {
        if (data[i + 3] == '\n' && data[i] == '\r' && data[i + 1] == '\n' && data[i + 2] == '\r')
            return i;
    }
    return -1;
}

bool HttpHeadReader::holdsWholeRequest(QByteArrayView start)
{
    const qsizetype headerEnd = start.indexOf("\r\n\r\n");
    if (headerEnd < 0)
        return false;
    const QByteArray header = start.first(headerEnd + 2).toByteArray().toLower();
    if (header.contains("\ntransfer-encoding:"))
        return false;
    const qsizetype length = header.indexOf("\ncontent-length:");
    if (length < 0)
        return true;
    const qsizetype lineEnd = header.indexOf('\n', length + 1);
    const qint64 body = header.mid(length + 16, lineEnd - length - 16).trimmed().toLongLong();
    return start.size() - (headerEnd + 4) >= body;
}

void HttpHeadReader::reuse(QByteArray& header)
{
    if (header.capacity() > 2048)
        header.clear();
    else
        header.resize(0);
}
