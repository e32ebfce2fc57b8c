#pragma once

#include <QByteArray>

class QJsonObject;

// The bytes QJsonDocument(object).toJson(QJsonDocument::Compact) gives, made
// without the document for the common reply: a flat object whose strings
// are printable ASCII. Anything else is left to QJsonDocument.
QByteArray compactJson(const QJsonObject& object);
