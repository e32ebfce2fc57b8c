#pragma once

#include <QByteArray>

class QJsonObject;
class QString;

// The bytes QJsonDocument(object).toJson(QJsonDocument::Compact) gives, made
// without the document for the common reply: a flat object whose keys and
// strings are printable ASCII. Anything else is left to QJsonDocument.
QByteArray compactJson(const QJsonObject& object);

// The same for a command's reply envelope: the bytes of `object` with
// "result" and "time" inserted (or replaced), without touching `object`.
// The last object written is remembered on this thread, so a command that
// hands out the same shared object again (an unchanged answer) costs a copy
// of its bytes.
QByteArray compactReply(const QJsonObject& object, bool result, const QString& time);
